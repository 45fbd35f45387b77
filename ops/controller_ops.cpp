// Commands on a sign's controller over its route: clock and maintenance,
// parameter blocks as JSON, firmware and font libraries. The logic they run
// records their log entries.
#include <QFileInfo>

#include "core/codec/font_list.h"
#include "core/common/gbk.h"
#include "core/device/maintenance.h"
#include "core/oplog/block_log.h"
#include "ops/internal.h"
#include "ops/link_session.h"
#include "ops/operations.h"
#include "ops/site.h"
#include "core/params/block_json.h"
#include "core/params/display_page.h"
#include "core/params/param_exchange.h"
#include "core/programs/cpro.h"
#include "core/site/ccust.h"
#include "core/transfer/firmware_fonts.h"
#include "core/transfer/transfer_link.h"
#include "core/transfer/transfer_state.h"
#include "core/transfer/transfer_text.h"
#include "core/transfer/transfer_view.h"

namespace glow::ops {

namespace {

// Each text has to name an existing operation, because specNamed ends the process for one it does
// not find. Restart leaves the switch for the last return, so every path returns a name.
const char* commandName(MaintenanceCommand command) {
    switch (command) {
        case MaintenanceCommand::ReadClock:
            return "clock get";
        case MaintenanceCommand::SetClock:
            return "clock set";
        case MaintenanceCommand::Format:
            return "format";
        case MaintenanceCommand::FactoryReset:
            return "factory-reset";
        case MaintenanceCommand::Restart:
            break;
    }
    return "restart";
}

const JsonBlockInfo& blockNamed(const QString& name) {
    const JsonBlockInfo* info = jsonBlockByName(name);
    if (!info) {
        // The known names are gathered only on failure, so that the message can list what would
        // have been accepted.
        QStringList names;
        for (const JsonBlockInfo& b : jsonBlocks()) names << b.name;
        fail(Status::Invalid,
             QString("unknown block \"%1\" (one of %2)").arg(name, names.join(", ")));
    }
    return *info;
}

const JsonBlockInfo& blockCoded(uint8_t code) {
    const JsonBlockInfo* info = jsonBlockByCode(code);
    // The code is printed with two hexadecimal digits: 5 appears as 0x05.
    if (!info)
        fail(Status::Invalid, QString("unknown block 0x%1").arg(code, 2, 16, QLatin1Char('0')));
    return *info;
}

// Block `info` of device d, read as the parameter dialog reads it.
std::vector<uint8_t> readBlockOn(Call& call, int device, const JsonBlockInfo& info) {
    // The null argument stands where OnSign passes work.stop, so this read has no stop request to
    // watch. The link is opened before the channel uses the session's routes.
    LinkSession session(call, nullptr);
    session.open(device);
    // Sized to the block's fixed length beforehand, since the channel fills the buffer it is
    // given.
    std::vector<uint8_t> bytes(info.size);
    RouteBlockChannel channel(session.routes(), call.log());
    const BlockReply reply = channel.read(device, info.code, bytes);
    // The link result goes along as the third argument, so the caller gets the code as well as the
    // text.
    if (!reply.ok())
        fail(Status::Failed,
             QString("reading %1 failed: %2").arg(info.name, describeLinkResult(reply.result)),
             reply.result);
    return bytes;
}

// `bytes` written as block `info` to device d. A new screen size in the
// display parameters makes the sign's areas cover the new screen: why they
// could not, or an empty text.
QString writeBlockOn(Call& call, int device, const JsonBlockInfo& info,
                     std::span<const uint8_t> bytes,
                     std::optional<std::span<const uint8_t>> known) {
    // The checks on access, length and panel size all come before the session is opened, so a
    // request that cannot be carried out sends nothing to the controller.
    if (!info.writable) fail(Status::Invalid, QString("%1 can only be read").arg(info.name));
    if (bytes.size() != info.size)
        fail(Status::Invalid,
             QString("%1: %2 bytes, not %3").arg(info.name).arg(bytes.size()).arg(info.size));
    // Filled for the display block only, and after the length check, because decoding relies on a
    // full block. Below it also serves as the sign that the store must follow the new size.
    std::optional<DisplayParameters> display;
    if (info.code == cmd::kDisplay) {
        display = decodeBlock<DisplayParameters>(bytes);
        // Eight pixels of width make one byte: a screen of 128 by 32 needs 16 * 32 = 512 bytes,
        // and that product is held against the limit.
        if ((display->width / 8) * display->height > BasicPage::kMaxPanelBytes)
            fail(Status::Refused, "超过最大的屏宽屏高定义");
        call.loadSign(device);  // a new screen size resets the sign's areas
    }
    LinkSession session(call, nullptr);
    session.open(device);
    RouteBlockChannel channel(session.routes(), call.log());
    const BlockReply reply = channel.write(device, info.code, bytes, known);
    if (!reply.ok())
        fail(Status::Failed,
             QString("writing %1 failed: %2").arg(info.name, describeLinkResult(reply.result)),
             reply.result);
    if (!display) return {};
    // The controller has already taken the block here, so a store that could not follow is
    // returned as text and not raised. writeBlock turns that text into a failure; writeBlockBytes
    // hands it on in storeMessage.
    const StoreResult stored =
        call.site.store().followScreenSize(device, display->width, display->height);
    return stored.clean() ? QString() : stored.message;
}

// The transfer dialog for uploads that report nothing but progress.
class Bar : public TransferView {
public:
    // The progress object is borrowed and may be null; every call forwarded to it is guarded, so
    // an upload runs the same without one.
    explicit Bar(Progress* progress) : progress_(progress) {}
    void setProgressMaximum(int maximum) override {
        if (progress_) progress_->setMaximum(maximum);
    }
    void setProgress(int position) override {
        // Remembered even without a progress object, since stepProgress counts on from here: after
        // setProgress(4) a step reports 5.
        position_ = position;
        if (progress_) progress_->setPosition(position);
    }
    void stepProgress() override { setProgress(position_ + 1); }
    void report(const QString& text) override {
        if (progress_) progress_->addLine(text);
    }
    void closeDialog() override {
        if (progress_) progress_->closing();
    }

private:
    Progress* progress_;
    int position_ = 0;
};

// The parts of one firmware or font operation on one sign: the sign made
// current with its link open, and the logic of the page "内核字库" on it.
struct OnSign {
    // The members are made in the order they are declared, so an unknown sign fails in device()
    // before this body runs and before a link is opened. The sign is made current first, then its
    // link is opened.
    OnSign(Call& call, const SignId& sign, const Work& work)
        : session(call, work.stop), device(call.device(sign)) {
        session.makeCurrent(device);
        session.open(device);
    }
    LinkSession session;
    TransferState shared;
    int device;
    // Must stay declared after session and shared, which its initialiser uses; being declared
    // later, it is also destroyed before them.
    FirmwareFonts logic{session.desk(), shared, session.stop()};
    QStringList told;
    // The returned function holds this, so it must not outlive the OnSign. The messages gather in
    // told until someone clears it.
    FirmwareFonts::Inform inform() {
        return [this](const QString& t) { told << t; };
    }
    // A failure with the messages shown and, when a slot could not be
    // opened again, why.
    [[noreturn]] void failWith(const QStringList& messages) const {
        QString text = messages.join('\n');
        if (const QString why = session.cause(); !why.isEmpty()) text += '\n' + why;
        // One busy message among several is enough for Status::Busy. The cause added to the text
        // above takes no part in this decision.
        const bool busy = std::any_of(messages.begin(), messages.end(), [](const QString& m) {
            return transfer_text::isTransferBusy(m);
        });
        fail(busy ? Status::Busy : Status::Failed, text);
    }
};

}  // namespace

// ---------------------------------------------------------------- clock and maintenance

bool Operations::asksFirst(MaintenanceCommand command) {
    // A command asks first exactly when it has a confirmation text.
    return !Maintenance::confirmation(command).isEmpty();
}

Result<MaintenanceOutcome> Operations::maintenance(
    const Caller& caller, const SignId& sign, MaintenanceCommand command,
    const std::function<void(const MaintenanceOutcome&)>& shown) {
    return runOperation<Result<MaintenanceOutcome>>(
        site_, caller, specNamed(commandName(command)), [&](Call& call, auto& result) {
            // The sign is resolved before a session exists, so a wrong name or number fails
            // without touching a link.
            const int device = call.device(sign);
            LinkSession session(call, nullptr);
            session.open(device);
            Maintenance maintenance(session.routes(), call.site.signs(), call.site.clock(),
                                    call.log());
            // Stored before it is tested, so the outcome is already in the result when fail leaves
            // the function. shown is handed to the run itself and is not called here.
            result.value = maintenance.run(command, device, shown);
            const MaintenanceOutcome& outcome = result.value;
            if (!outcome.succeeded())
                fail(Status::Failed,
                     QString("%1: %2").arg(outcome.text, describeLinkResult(outcome.result)),
                     outcome.result);
            result.message = outcome.text;
        });
}

// Runs as the maintenance command ReadClock, and so under the "clock get" spec with that command's
// access and failure handling.
Result<ControllerClock> Operations::clock(const Caller& caller, const SignId& sign) {
    Result<ControllerClock> result;
    const Result<MaintenanceOutcome> read =
        maintenance(caller, sign, MaintenanceCommand::ReadClock);
    // Copies just the Outcome part, since the two results carry different value types. A failed
    // read keeps its status and message this way, and value stays at its default when no clock
    // came back.
    static_cast<Outcome&>(result) = read;
    if (read.value.clock) result.value = {*read.value.clock, read.value.text};
    return result;
}

// ---------------------------------------------------------------- parameter blocks

std::vector<BlockInfo> Operations::blocks() {
    std::vector<BlockInfo> list;
    // Built from the block table alone; no sign or link is involved.
    for (const JsonBlockInfo& b : jsonBlocks())
        list.push_back({QString::fromLatin1(b.name), b.code, int(b.size), b.writable});
    return list;
}

Result<QJsonObject> Operations::readBlock(const Caller& caller, const SignId& sign,
                                          const QString& block) {
    return runOperation<Result<QJsonObject>>(
        site_, caller, specNamed("block get"), [&](Call& call, auto& result) {
            // The name is looked up before the sign, so an unknown block is refused without
            // opening a link.
            const JsonBlockInfo& info = blockNamed(block);
            const int device = call.device(sign);
            result.value = payloadToJson(info.code, readBlockOn(call, device, info));
        });
}

Result<std::vector<uint8_t>> Operations::readBlockBytes(const Caller& caller, const SignId& sign,
                                                        uint8_t code) {
    return runOperation<Result<std::vector<uint8_t>>>(
        site_, caller, specNamed("block get"), [&](Call& call, auto& result) {
            const JsonBlockInfo& info = blockCoded(code);
            const int device = call.device(sign);
            // Takes the same path as readBlock, but the block is chosen by code and the bytes are
            // returned undecoded.
            result.value = readBlockOn(call, device, info);
        });
}

Result<Nothing> Operations::writeBlock(const Caller& caller, const SignId& sign,
                                       const QString& block, const QJsonObject& json) {
    return runOperation<Result<Nothing>>(
        site_, caller, specNamed("block set"), [&](Call& call, auto& result) {
            const JsonBlockInfo& info = blockNamed(block);
            // Tested before the JSON is parsed, so a block that is only readable gets this message
            // and not a complaint about its fields. writeBlockOn tests it again for callers that
            // bring bytes.
            if (!info.writable)
                fail(Status::Invalid, QString("%1 can only be read").arg(info.name));
            QString error;
            const auto bytes = payloadFromJson(info.code, json, &error);
            if (!bytes) fail(Status::Invalid, QString("%1: %2").arg(info.name, error));
            const int device = call.device(sign);
            const QString unstored = writeBlockOn(call, device, info, *bytes, std::nullopt);
            // Fails although the controller has accepted the block; the message says so, because
            // the two now disagree.
            if (!unstored.isEmpty())
                fail(Status::Failed,
                     "the controller took the display parameters, but the sign's store was "
                     "not updated: " +
                         unstored);
            result.message = QStringLiteral("设置成功");
        });
}

Result<BlockWritten> Operations::writeBlockBytes(const Caller& caller, const SignId& sign,
                                                 uint8_t code, std::span<const uint8_t> bytes,
                                                 std::optional<std::span<const uint8_t>> known) {
    return runOperation<Result<BlockWritten>>(
        site_, caller, specNamed("block set"), [&](Call& call, auto& result) {
            const JsonBlockInfo& info = blockCoded(code);
            const int device = call.device(sign);
            // An empty text means that the store followed or had nothing to follow. Unlike
            // writeBlock, this leaves the operation successful when the text is not empty, so
            // callers have to look at it.
            result.value.storeMessage = writeBlockOn(call, device, info, bytes, known);
            result.message = QStringLiteral("设置成功");
        });
}

// ---------------------------------------------------------------- firmware and fonts

Result<FirmwareSummary> Operations::uploadFirmware(const Caller& caller, const SignId& sign,
                                                   const QString& path, bool enable,
                                                   const Work& work) {
    return runOperation<Result<FirmwareSummary>>(
        site_, caller, specNamed("firmware upload"), [&](Call& call, auto& result) {
            // Resolves the sign and opens its link, so the file is checked after that.
            OnSign on(call, sign, work);
            if (!QFileInfo(path).isFile())
                fail(Status::NotFound, QString("no firmware file %1").arg(path));
            FirmwareSummary& value = result.value;
            value.device = on.session.deviceName(on.device);
            value.file = path;
            if (!on.logic.prepareFirmware(path, on.inform())) on.failWith(on.told);
            // Set in the shared state that on.logic was built with, and therefore before
            // uploadFirmware is called.
            on.shared.setTransferFilePath(path);
            bool verified = false;
            Bar bar(work.progress);
            // The callback marks the upload as verified and passes that on to the progress
            // display, if there is one.
            const FirmwareFonts::Outcome outcome = on.logic.uploadFirmware(bar, [&] {
                verified = true;
                if (work.progress) work.progress->verified();
            });
            value.bytes = qint64(outcome.bytes);
            value.packets = qint64(outcome.packets);
            value.crc = outcome.crc;
            // A checksum of 0 is ambiguous, so it is reported only once the upload is done; a
            // value other than 0 is reported in any case. An unfinished upload with 0 leaves
            // crcRead unset.
            if (outcome.crcRead != 0 || outcome.done) value.crcRead = outcome.crcRead;
            QStringList messages = outcome.messages;
            // Both are required: an upload that is done but was never reported as verified counts
            // as failed and is not enabled.
            bool ok = outcome.done && verified;
            if (ok && enable) {
                // Clears what prepareFirmware said, so that only the messages of the enabling are
                // added to those of the upload.
                on.told.clear();
                ok = on.logic.enableFirmware(on.inform());
                messages << on.told;
                value.enabled = ok;
            }
            value.messages = messages;
            if (!ok) {
                // Tested before failWith, which knows only Busy and Failed and would report the
                // caller's own stop as an error.
                if (outcome.result == kTransferStopped) fail(Status::Stopped, messages.join('\n'));
                on.failWith(messages);
            }
            result.message = messages.join('\n');
        });
}

Result<Nothing> Operations::enableFirmware(const Caller& caller, const SignId& sign) {
    return runOperation<Result<Nothing>>(site_, caller, specNamed("firmware enable"),
                                         [&](Call& call, auto& result) {
                                             // The empty Work brings no progress display; the
                                             // messages collected in told are the answer, on
                                             // success as on failure.
                                             OnSign on(call, sign, {});
                                             if (!on.logic.enableFirmware(on.inform()))
                                                 on.failWith(on.told);
                                             result.message = on.told.join('\n');
                                         });
}

Result<std::vector<FontInfo>> Operations::fonts(const Caller& caller, const SignId& sign) {
    return runOperation<Result<std::vector<FontInfo>>>(
        site_, caller, specNamed("fonts"), [&](Call& call, auto& result) {
            OnSign on(call, sign, {});
            const std::optional<FontList> list = on.logic.readFonts(on.inform());
            // No list means that the read failed, and the reasons are in told. An empty list is a
            // success with no fonts.
            if (!list) on.failWith(on.told);
            // Names arrive as GBK bytes and are decoded here. A kind that is neither English nor
            // Chinese is called "default", with its number kept beside it.
            for (const FontListEntry& e : list->entries)
                result.value.push_back({fromGbk(QByteArray::fromStdString(e.nameBytes())),
                                        e.kind == kFontEnglish   ? QStringLiteral("en")
                                        : e.kind == kFontChinese ? QStringLiteral("zh")
                                                                 : QStringLiteral("default"),
                                        int(e.kind), int(e.size), font_text::entryName(e),
                                        font_text::entrySize(e)});
        });
}

namespace {

// Common end of the single and the batch upload. The counts and messages are filled in before the
// outcome is judged, and a failure leaves through fail, so it must be called inside an operation's
// callback.
void uploaded(Result<FontSummary>& result, const OnSign& on,
              const FirmwareFonts::Outcome& outcome) {
    FontSummary& value = result.value;
    value.device = on.session.deviceName(on.device);
    value.fonts = outcome.fonts;
    value.packets = qint64(outcome.packets);
    value.bytes = qint64(outcome.bytes);
    value.messages = outcome.messages;
    if (!outcome.done) {
        if (outcome.result == kTransferStopped) fail(Status::Stopped, outcome.messages.join('\n'));
        on.failWith(outcome.messages);
    }
    result.message = outcome.messages.join('\n');
}

}  // namespace

Result<FontSummary> Operations::uploadFont(const Caller& caller, const SignId& sign,
                                           const FontFile& font, const Work& work) {
    return runOperation<Result<FontSummary>>(
        site_, caller, specNamed("font upload"), [&](Call& call, auto& result) {
            OnSign on(call, sign, work);
            FontUploadItem item;
            item.path = font.path;
            item.name = toGbk(font.name);
            // The caller counts types from 0 and the upload item from 1, so type 0 is sent as 1.
            item.type = uint8_t(font.type + 1);
            item.size = uint8_t(font.size);
            if (!QFileInfo(item.path).isFile())
                fail(Status::NotFound, QString("no font file %1").arg(item.path));
            // The file is checked against the site's packet limit before it is handed to the
            // logic; an empty text means no objection.
            const QString refusal = checkFontFile(item.path, call.site.registry().maxPacket);
            if (!refusal.isEmpty()) fail(Status::Refused, refusal);
            on.logic.setFontUpload({item});
            Bar bar(work.progress);
            uploaded(result, on, on.logic.uploadFonts(bar, false));
        });
}

Result<FontSummary> Operations::uploadFontBatch(const Caller& caller, const SignId& sign,
                                                const QString& folder, const QStringList& lines,
                                                const Work& work) {
    return runOperation<Result<FontSummary>>(
        site_, caller, specNamed("font batch"), [&](Call& call, auto& result) {
            OnSign on(call, sign, work);
            // The batch dialog's checks, before anything is sent.
            const QString refusal = checkBatch(folder, lines, call.site.registry().maxPacket);
            if (!refusal.isEmpty()) fail(Status::Refused, refusal);
            std::vector<FontUploadItem> items;
            // batchItem's result is used without a test, which rests on checkBatch having refused
            // every line that yields no item. The check must therefore stay ahead of this loop,
            // with the same folder and lines.
            for (const QString& line : lines) items.push_back(*batchItem(folder, line));
            on.logic.setFontUpload(std::move(items));
            Bar bar(work.progress);
            // The flag is the one difference in the call from the single upload, which passes
            // false; the items have to be set before it.
            uploaded(result, on, on.logic.uploadFonts(bar, true));
        });
}

}  // namespace glow::ops
