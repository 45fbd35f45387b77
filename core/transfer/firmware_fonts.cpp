/*
 * Uploads firmware and font files to the current device's controller, switches it to new firmware
 * and reads its font list. Firmware takes separate calls: prepareFirmware() takes the transfer
 * lock and parks it in prepared_, uploadFirmware() picks it up, streams the file and compares
 * checksums, and enableFirmware() is a request of its own. Font files are checked and turned into
 * upload items from their names, stored by setFontUpload() and sent in turn by uploadFonts(). The
 * parked lock and the font list are shared under mutex_; a stop request ends an upload without a
 * message.
 */
#include "core/transfer/firmware_fonts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <thread>

#include "core/codec/blocks.h"
#include "core/common/gbk.h"
#include "crc16.h"
#include "core/device/controller_fonts.h"
#include "core/oplog/logged_operation.h"
#include "core/site/ccust.h"
#include "core/transfer/transfer_link.h"
#include "core/transfer/transfer_state.h"
#include "core/transfer/transfer_text.h"
#include "core/transfer/transfer_view.h"

namespace glow {

namespace firmware_text {
QString tooLarge(const QString& path, qint64 size) {
    return QStringLiteral("内核文件%1有%2字节，超过上传缓冲区的%3字节，未上传")
        .arg(QDir::toNativeSeparators(path))
        .arg(size)
        .arg(kTransferBufferSize - 4);
}
}  // namespace firmware_text

namespace font_text {
QString noSizeChosen() {
    return QStringLiteral("请选择字库大小");
}
QString badSizeDigits(const QString& line) {
    return QStringLiteral("字库文件名%1的最后两位不是字库大小").arg(line);
}
QString tooLarge(const QString& path, qint64 size) {
    return QStringLiteral("字库文件%1有%2字节，超过上传缓冲区，未上传")
        .arg(QDir::toNativeSeparators(path))
        .arg(size);
}
QString batchQuestion(const QString& folder, const QStringList& lines) {
    QString text = QStringLiteral("是否对目录 [") + folder + QStringLiteral("] 下的字库\n");
    for (const QString& line : lines) text += line + QStringLiteral("\n");
    return text + QStringLiteral("进行批量上传");
}
// The name arrives as GBK bytes. A kind that is neither English nor Chinese gets the default word,
// so the entry is still listed.
QString entryName(const FontListEntry& entry) {
    QString text = fromGbk(QByteArray::fromStdString(entry.nameBytes()));
    switch (entry.kind) {
        case kFontEnglish:
            return text + QStringLiteral(" 英文");
        case kFontChinese:
            return text + QStringLiteral(" 中文");
        default:
            return text + QStringLiteral(" 缺省");
    }
}
// Glyphs are square, so one number gives both sides: 16 becomes "16*16".
QString entrySize(const FontListEntry& entry) {
    return QString::number(entry.size) + QStringLiteral("*") + QString::number(entry.size);
}
}  // namespace font_text

namespace {

bool twoDigits(const QByteArray& bytes) {
    // The length is tested first, so both indexes exist. The casts matter because std::isdigit is
    // undefined for negative values, and a GBK byte above 0x7F is negative where char is signed.
    return bytes.size() == 2 && std::isdigit(uint8_t(bytes[0])) && std::isdigit(uint8_t(bytes[1]));
}

// The stream a font file of `size` bytes needs, or 0 when the setting leaves no room.
size_t fontStreamSize(qint64 size, int32_t maxPacket) {
    // Must come before the subtraction: a setting smaller than the overhead would wrap around to a
    // huge size_t.
    if (!validMaxPacket(maxPacket)) return 0;
    // A setting that passes the general check can still leave a font packet no room; that case
    // gives 0 too, which checkFontFile() turns into the message about the setting.
    auto layout = fontLayout(size_t(size), size_t(maxPacket) - frame::kOverhead);
    return layout ? layout->streamSize : 0;
}

}  // namespace

std::optional<uint8_t> fontSizeFromItem(const QString& item) {
    // "16*16" gives 16. "8*8" gives no size, because its first two characters are "8*". Two digits
    // make at most 99, which fits the byte.
    const QByteArray digits = item.left(2).toLatin1();
    if (!twoDigits(digits)) return std::nullopt;
    return uint8_t(digits.toInt());
}

std::optional<FontUploadItem> batchItem(const QString& folder, const QString& line) {
    // The positions below count GBK bytes, where a Chinese character takes two. "HZKS汉字16" is 4 +
    // 4 + 2 = 10 bytes: name "HZKS", type Chinese, size 16 from bytes 8 and 9.
    const QByteArray bytes = toGbk(line);
    // A longer name passes here; the exact length of 10 is checkBatch()'s rule.
    if (bytes.size() < 10 || !twoDigits(bytes.mid(8, 2))) return std::nullopt;
    FontUploadItem item;
    item.path = folder + QStringLiteral("/") + line;
    item.name = bytes.left(4);
    // A name without the word for English counts as Chinese. checkBatch() has by then turned away
    // names that hold neither word.
    item.type = line.contains(QStringLiteral("英文")) ? kFontEnglish : kFontChinese;
    item.size = uint8_t(bytes.mid(8, 2).toInt());
    return item;
}

QString checkFontFile(const QString& path, int32_t maxPacket) {
    // QFileInfo gives size 0 for a missing file, so this check does not notice one. checkBatch()
    // tests isFile() and uploadFonts() opens the file before coming here.
    const qint64 size = QFileInfo(path).size();
    const size_t stream = fontStreamSize(size, maxPacket);
    // The minimum named is 2 above the one for firmware and programs, as the font layout needs
    // more room in a packet.
    if (stream == 0) return transfer_text::badMaxPacket(maxPacket, kMinMaxPacket + 2);
    if (stream > kTransferBufferSize) return font_text::tooLarge(path, size);
    return {};
}

QString checkBatch(const QString& folder, const QStringList& lines, int32_t maxPacket) {
    // The first bad file refuses the whole batch, so no upload starts with a list that is partly
    // unusable.
    for (const QString& line : lines) {
        const QString path = folder + QStringLiteral("/") + line;
        if (!QFileInfo(path).isFile()) return font_text::fileMissing();
        // Counted in GBK bytes, like the positions batchItem() cuts at; a count of characters
        // would be too small for names with Chinese text.
        if (toGbk(line).size() != 10) return font_text::badNameLength();
        if (!line.contains(QStringLiteral("汉字")) && !line.contains(QStringLiteral("英文")))
            return font_text::noTypeWord();
        // The length is known to be 10 here, so the digits are the one thing batchItem() can still
        // reject, and the message fits.
        if (!batchItem(folder, line)) return font_text::badSizeDigits(line);
        QString tooLarge = checkFontFile(path, maxPacket);
        if (!tooLarge.isEmpty()) return tooLarge;
    }
    return {};
}

FirmwareFonts::FirmwareFonts(DeskContext& context, TransferState& shared,
                             const std::atomic<bool>& stop)
    : context_(context), shared_(shared), stop_(stop) {}

bool FirmwareFonts::stopping() const {
    return stop_ || context_.state.exitFlag != 0;
}

bool FirmwareFonts::pause(int ms) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Sleeps in slices of at most 10 ms so that a stop is noticed soon: 25 ms takes about three
    // slices. With 0 the loop is skipped and just the stop check remains.
    while (std::chrono::steady_clock::now() < end) {
        if (stopping()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 10)));
    }
    return !stopping();
}

Route FirmwareFonts::route(uint16_t directWord) const {
    return context_.routes.route(context_.state.device, directWord);
}

bool FirmwareFonts::prepareFirmware(const QString& path, const Inform& inform) {
    LoggedOperation logged(context_.log, context_.site, context_.state.device,
                           oplog::op::kFirmwarePrepare);
    const qint64 size = QFileInfo(path).size();
    // Set before the checks, so that a refused attempt is logged with its file too.
    logged.setSummary(fileSummary(path, size));
    auto refuse = [&](const QString& text) {
        inform(text);
        logged.finish(oplog::kResultRefused, text);
        return false;
    };
    const int32_t maxPacket = context_.site.maxPacket;
    if (!validMaxPacket(maxPacket))
        return refuse(transfer_text::badMaxPacket(maxPacket, kMinMaxPacket));
    if (firmwareStreamSize(size_t(size)) > kTransferBufferSize)
        return refuse(firmware_text::tooLarge(path, size));
    // Local until the controller has accepted the prepare; the failure paths return without
    // parking a lock for the upload.
    DataLock transfer;
    if (const QString busy = lockTransfer(context_, context_.state.device, transfer);
        !busy.isEmpty())
        return refuse(busy);
    const Route r = route();
    if (const int32_t result = context_.routes.write(r, cmd::kFirmwarePrepare, {}); result != 0) {
        inform(firmware_text::prepareFailed());
        logged.finish(result, firmware_text::prepareFailed());
        dropLink(context_.routes, r);
        return false;
    }
    logged.finish(0, {});
    std::lock_guard lock(mutex_);
    // Keeps the transfer claimed between the prepare and the upload, so no other one can start in
    // the gap.
    prepared_ = std::move(transfer);
    return true;
}

QString FirmwareFonts::fileSummary(const QString& path, qint64 size) {
    // Takes the bare file name, without its folder.
    return QStringLiteral("文件 %1，%2字节").arg(QFileInfo(path).fileName()).arg(size);
}

bool FirmwareFonts::enableFirmware(const Inform& inform, const std::function<void()>& onEnabled) {
    LoggedOperation logged(context_.log, context_.site, context_.state.device,
                           oplog::op::kFirmwareEnable);
    // The controller restarts: never in the middle of another program's transfer.
    DataLock transfer;
    if (const QString busy = lockTransfer(context_, context_.state.device, transfer);
        !busy.isEmpty()) {
        inform(busy);
        logged.finish(oplog::kResultRefused, busy);
        return false;
    }
    const Route r = route();
    const int32_t result = context_.routes.write(r, cmd::kFirmwareEnable, {});
    const bool enabled = result == 0;
    // Runs before the message, so the caller's state is already up to date while the user is being
    // told.
    if (enabled && onEnabled) onEnabled();
    inform(enabled ? firmware_text::enableDone() : firmware_text::enableFailed());
    logged.finish(result, enabled ? firmware_text::enableDone() : firmware_text::enableFailed());
    // The controller restarts into the new firmware (or is in doubt): the
    // pollers bring it back.
    dropLink(context_.routes, r);
    return enabled;
}

std::optional<FontList> FirmwareFonts::readFonts(const Inform& inform) {
    LoggedOperation logged(context_.log, context_.site, context_.state.device,
                           oplog::op::kFontList);
    // The read takes the link drop itself when it fails.
    const FontListFetch fetch = fetchFontList(context_.routes, context_.state.device);
    if (!fetch.ok()) {
        inform(font_text::listFailed());
        logged.finish(fetch.result, font_text::listFailed());
        return std::nullopt;
    }
    inform(font_text::listDone());
    QStringList fonts;
    // One text per font, such as "HZKS 中文 16*16"; the summary puts their count in front.
    for (const FontListEntry& entry : fetch.list.entries)
        fonts << font_text::entryName(entry) + QLatin1Char(' ') + font_text::entrySize(entry);
    logged.setSummary(
        QStringLiteral("%1个字库: %2").arg(fonts.size()).arg(fonts.join(QStringLiteral(", "))));
    logged.finish(0, font_text::listDone());
    return fetch.list;
}

void FirmwareFonts::setFontUpload(std::vector<FontUploadItem> items) {
    std::lock_guard lock(mutex_);
    // Replaces the whole list. An upload works on its own copy, so a list set after that copy was
    // made counts for the next upload.
    fonts_ = std::move(items);
}

FirmwareFonts::Outcome FirmwareFonts::uploadFirmware(TransferView& view,
                                                     const std::function<void()>& verified) {
    Outcome outcome;
    LoggedOperation logged(context_.log, context_.site, context_.state.device,
                           oplog::op::kFirmwareUpload);
    view.setProgress(0);
    // The log's result: the failing exchange's, else the log's own code.
    int32_t logResult = oplog::kResultRefused;
    auto finish = [&](const QString& text) {
        outcome.messages << text;
        // Order of choice: 0 when done, else the failing exchange's result, else logResult. Hence
        // done has to be set before finish() is called for a success. A checksum mismatch has
        // result 0 and done false, so logResult decides.
        logged.finish(outcome.done ? 0 : outcome.result != 0 ? outcome.result : logResult, text);
        view.report(text);
        view.closeDialog();
        return outcome;
    };
    // The lock the prepare took; without a prepare (a second try) a new one.
    DataLock transfer;
    {
        // The mutex covers just the move; it is free again before the lock attempt and the waits
        // below.
        std::lock_guard lock(mutex_);
        transfer = std::move(prepared_);
    }
    if (!transfer.held())
        if (const QString busy = lockTransfer(context_, context_.state.device, transfer);
            !busy.isEmpty())
            return finish(busy);
    // A stop during a wait returns here and below without a message and without closing the
    // dialog.
    if (!pause(waits_.beforeStartMs)) return outcome;

    const QString path = shared_.transferFilePath();
    QFile file(path);
    // QFile::size() works by name before the file is open, so the log has the size even when
    // opening fails.
    logged.setSummary(fileSummary(path, file.size()));
    if (!file.open(QIODevice::ReadOnly)) return finish(firmware_text::fileUnreadable());
    // Tested again although the prepare did so: the file may have changed since, or there was no
    // prepare. It also comes before the whole file is read into memory.
    if (firmwareStreamSize(size_t(file.size())) > kTransferBufferSize)
        return finish(firmware_text::tooLarge(path, file.size()));
    const QByteArray bytes = file.readAll();
    // A view into bytes, not a copy; bytes must live as long as data is used.
    const auto data = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()),
                                               size_t(bytes.size()));
    const std::vector<uint8_t> stream = buildFirmwareStream(data);
    // Taken over the file's own bytes, not over the stream built from them; this is the value the
    // controller's answer is compared with.
    outcome.crc = crc16Arc(data);
    outcome.bytes = data.size();

    auto plan = PacketPlan::make(context_.site.maxPacket, stream.size());
    if (!plan) return finish(transfer_text::badMaxPacket(context_.site.maxPacket, kMinMaxPacket));
    // The bar counts packets, and the callback below reports the number sent so far.
    view.setProgressMaximum(int(plan->count()));
    const Route r = route();
    outcome.result =
        sendStream(context_.routes, r, cmd::kFirmwareData, stream, *plan, [&](size_t sent) {
            outcome.packets = sent;
            view.setProgress(int(sent));
            return !stopping();
        });
    // Comes before the failure handling because a stop makes the stream fail as well, and that is
    // no reason to drop the link.
    if (stopping()) return outcome;
    // The link is dropped at once, while the failure message waits until the pause is over.
    if (outcome.result != 0) dropLink(context_.routes, r);
    if (!pause(waits_.afterStreamMs)) return outcome;
    if (outcome.result != 0) return finish(firmware_text::uploadFailed());

    const Route checksum = route(0);
    uint8_t reply[frame::kMaxPayload] = {};
    outcome.result = context_.routes.read(checksum, cmd::kFirmwareChecksum, reply, sizeof reply);
    if (outcome.result != 0) {
        dropLink(context_.routes, checksum);
        return finish(firmware_text::crcReadFailed());
    }
    // Low byte first: 0x34 0x12 reads as 0x1234.
    outcome.crcRead = readLe16(reply);
    // Both values are padded to four hex digits, so 0xAF appears as 00af and the two are easy to
    // compare.
    logged.appendSummary(QStringLiteral("CRC %1，控制卡 %2")
                             .arg(outcome.crc, 4, 16, QLatin1Char('0'))
                             .arg(outcome.crcRead, 4, 16, QLatin1Char('0')));
    // The exchanges have all succeeded by now, so result is 0 and what can still fail is the
    // comparison.
    logResult = oplog::kResultMismatch;
    if (outcome.crcRead != outcome.crc) return finish(firmware_text::crcMismatch());
    if (!pause(waits_.afterCrcMs)) return outcome;
    // Called once the checksums agree and before the success message closes the dialog.
    if (verified) verified();
    outcome.done = true;
    return finish(firmware_text::uploadDone());
}

FirmwareFonts::Outcome FirmwareFonts::uploadFonts(TransferView& view, bool batch) {
    Outcome outcome;
    view.setProgress(0);
    DataLock transfer;
    // One lock for the whole list, so no other transfer gets in between two fonts of a batch.
    if (const QString busy = lockTransfer(context_, context_.state.device, transfer);
        !busy.isEmpty()) {
        outcome.messages << busy;
        view.report(busy);
        view.closeDialog();
        return outcome;
    }
    if (!pause(waits_.beforeStartMs)) return outcome;
    std::vector<FontUploadItem> items;
    {
        std::lock_guard lock(mutex_);
        // Copied so that the mutex is not held during the transfer, which can take long.
        items = fonts_;
    }
    auto report = [&](const QString& text) {
        outcome.messages << text;
        view.report(text);
    };
    const int32_t maxPacket = context_.site.maxPacket;
    const Route r = route();
    // total is the packet count of the fonts begun so far, before that of the fonts finished. With
    // fonts of 10 and 5 packets the maximum goes from 10 to 15, and the second font's third packet
    // shows as 13.
    size_t total = 0, before = 0;
    for (const FontUploadItem& item : items) {
        // One entry per font: a batch goes on past a font it refuses.
        LoggedOperation logged(context_.log, context_.site, context_.state.device,
                               oplog::op::kFontUpload);
        QFile file(item.path);
        logged.setSummary(QStringLiteral("%1 %2 %3点阵，%4")
                              .arg(fromGbk(item.name),
                                   item.type == 1 ? QStringLiteral("英文") : QStringLiteral("中文"))
                              .arg(item.size)
                              .arg(fileSummary(item.path, file.size())));
        QString refusal;
        // Opened before it is measured, so a file that is missing gets the message about reading
        // and not one about its size.
        if (!file.open(QIODevice::ReadOnly))
            refusal = font_text::fileUnreadable();
        else
            refusal = checkFontFile(item.path, maxPacket);
        if (!refusal.isEmpty()) {
            logged.finish(oplog::kResultRefused, refusal);
            report(refusal);
            // A refused file has sent nothing, so the link is in order and the next font can
            // follow.
            if (batch) continue;
            view.closeDialog();
            return outcome;
        }
        const QByteArray bytes = file.readAll();
        const auto data = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                   size_t(bytes.size()));
        const auto name = std::span<const uint8_t>(
            reinterpret_cast<const uint8_t*>(item.name.data()), size_t(item.name.size()));
        // The check above has passed, so the setting is valid and the subtraction cannot wrap. The
        // plan below relies on that too, as it is built without a test of its own.
        const size_t dataPerPacket = size_t(maxPacket) - frame::kOverhead;
        // The stream is laid out for this packet size, so the plan must use the same
        // dataPerPacket.
        const std::vector<uint8_t> stream = buildFontStream(
            FontStreamHeader::make(name, item.type, item.size), data, dataPerPacket);
        const PacketPlan plan(dataPerPacket, stream.size());
        total += plan.count();
        view.setProgressMaximum(int(total));
        outcome.result =
            sendStream(context_.routes, r, cmd::kFontData, stream, plan, [&](size_t sent) {
                outcome.packets = before + sent;
                view.setProgress(int(before + sent));
                return !stopping();
            });
        if (stopping()) return outcome;
        // Unlike a refused file, a failed exchange ends the batch too: the fonts after it would go
        // over the same broken link. fonts and bytes keep what was finished before.
        if (outcome.result != 0) {
            dropLink(context_.routes, r);
            logged.finish(outcome.result, font_text::uploadFailed());
            report(font_text::uploadFailed());
            // The bare result number follows as a message of its own.
            report(QString::number(outcome.result));
            view.closeDialog();
            return outcome;
        }
        // In a batch the single font's entry carries no text; the success message comes once,
        // after the loop.
        logged.finish(0, batch ? QString() : font_text::uploadDone());
        // Moved on after the font is complete; the callback adds its own count to this base while
        // sending.
        before += plan.count();
        outcome.bytes += data.size();
        ++outcome.fonts;
    }
    // In a batch this means that the end of the list was reached, not that each font went out:
    // fonts gives the number accepted, and messages holds the refusals.
    outcome.done = true;
    report(batch ? font_text::batchDone() : font_text::uploadDone());
    view.closeDialog();
    return outcome;
}

}  // namespace glow
