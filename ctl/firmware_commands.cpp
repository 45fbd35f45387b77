// Firmware and font libraries of a controller from the command line, through
// the same logic as the page "内核字库" and its batch dialog, behind the same
// page password: firmware upload (with its checksum check, optionally the
// enable), the font list, one font and a folder of fonts.
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include "cli.h"
#include "codec/font_list.h"
#include "common/gbk.h"
#include "site/ccust.h"
#include "transfer/firmware_fonts.h"
#include "transfer/transfer_state.h"
#include "transfer_session.h"

namespace glow::ctl {
namespace {

Context& guarded(Context& c, const QString& what) {
    c.requireAccess(PasswordKind::Page, what);
    return c;
}

// The parts of one command on one sign: the session with the sign current
// and its link open, and the firmware and font logic on it.
struct OnSign {
    // The page password first, as the page asks for it before it opens.
    OnSign(Context& c, const std::string& name, const QString& what) : session(guarded(c, what)) {
        device = c.deviceByName(text(name));
        session.state().device = device;
        session.open(device);
    }
    TransferSession session;
    TransferState shared;
    int device = -1;
    FirmwareFonts logic{session.desk(), shared, session.stop()};
    QStringList told;
    FirmwareFonts::Inform inform() {
        return [this](const QString& t) { told << t; };
    }
};

void finish(Context& c, const QJsonObject& summary, const QStringList& messages, bool ok,
            const TransferSession& session) {
    if (c.json()) c.print(summary);
    if (!ok) {
        QString text = messages.join('\n');
        // A slot that could not be opened again says why.
        if (const QString why = session.cause(); !why.isEmpty()) text += '\n' + why;
        failed(text);
    }
    if (!c.json())
        for (const QString& m : messages) c.out() << m << '\n';
}

struct FirmwareArgs {
    std::string device;
    std::string file;
    bool enable = false;
};

void firmwareUpload(Context& c, const FirmwareArgs& o) {
    OnSign on(c, o.device, "firmware upload");
    const QString path = text(o.file);
    if (!QFileInfo(path).isFile()) failed(QString("no firmware file %1").arg(path));
    QJsonObject summary{{"device", on.session.deviceName(on.device)}, {"file", path}};
    if (!on.logic.prepareFirmware(path, on.inform()))
        finish(c, summary, on.told, false, on.session);
    on.shared.setTransferFilePath(path);
    bool verified = false;
    const FirmwareFonts::Outcome outcome =
        on.logic.uploadFirmware(on.session.view(), [&] { verified = true; });
    summary["bytes"] = qint64(outcome.bytes);
    summary["packets"] = qint64(outcome.packets);
    summary["crc"] = outcome.crc;
    if (outcome.crcRead != 0 || outcome.done) summary["crcRead"] = outcome.crcRead;
    QStringList messages = outcome.messages;
    bool ok = outcome.done && verified;
    if (ok && o.enable) {
        on.told.clear();
        ok = on.logic.enableFirmware(on.inform());
        messages << on.told;
        summary["enabled"] = ok;
    }
    summary["messages"] = QJsonArray::fromStringList(messages);
    finish(c, summary, messages, ok, on.session);
}

struct SignArgs {
    std::string device;
};

void fontList(Context& c, const SignArgs& o) {
    OnSign on(c, o.device, "fonts");
    const std::optional<FontList> list = on.logic.readFonts(on.inform());
    if (!list) {
        QString text = on.told.join('\n');
        if (const QString why = on.session.cause(); !why.isEmpty()) text += '\n' + why;
        failed(text);
    }
    if (c.json()) {
        QJsonArray entries;
        for (const FontListEntry& e : list->entries)
            entries.append(QJsonObject{{"name", fromGbk(QByteArray::fromStdString(e.nameBytes()))},
                                       {"type", e.kind == kFontEnglish   ? "en"
                                                : e.kind == kFontChinese ? "zh"
                                                                         : "default"},
                                       {"code", int(e.kind)},
                                       {"size", int(e.size)}});
        c.print(entries);
        return;
    }
    QList<QStringList> rows{{"字库名称", "字库大小"}};
    for (const FontListEntry& e : list->entries)
        rows << QStringList{font_text::entryName(e), font_text::entrySize(e)};
    c.printTable(rows);
}

struct FontArgs {
    std::string device;
    std::string file;
    std::optional<std::string> name;
    std::optional<int> type;
    std::optional<int> size;
};

QJsonObject uploadSummary(const OnSign& on, const FirmwareFonts::Outcome& outcome) {
    return QJsonObject{{"device", on.session.deviceName(on.device)},
                       {"fonts", outcome.fonts},
                       {"packets", qint64(outcome.packets)},
                       {"bytes", qint64(outcome.bytes)},
                       {"messages", QJsonArray::fromStringList(outcome.messages)}};
}

void fontUpload(Context& c, const FontArgs& o) {
    OnSign on(c, o.device, "font upload");
    FontUploadItem item;
    item.path = text(o.file);
    item.name = toGbk(text(o.name.value_or("")));
    item.type = uint8_t(o.type.value_or(0) + 1);
    item.size = uint8_t(o.size.value_or(0));
    if (!QFileInfo(item.path).isFile()) failed(QString("no font file %1").arg(item.path));
    const QString refusal = checkFontFile(item.path, c.site().maxPacket);
    if (!refusal.isEmpty()) failed(refusal);
    on.logic.setFontUpload({item});
    const FirmwareFonts::Outcome outcome = on.logic.uploadFonts(on.session.view(), false);
    finish(c, uploadSummary(on, outcome), outcome.messages, outcome.done, on.session);
}

struct BatchArgs {
    std::string device;
    std::string folder;
    std::vector<std::string> lines;
};

void fontBatch(Context& c, const BatchArgs& o) {
    OnSign on(c, o.device, "font batch");
    const QString folder = text(o.folder);
    QStringList lines;
    for (const std::string& line : o.lines) lines << text(line);
    // The batch dialog's checks, before anything is sent.
    const QString refusal = checkBatch(folder, lines, c.site().maxPacket);
    if (!refusal.isEmpty()) failed(refusal);
    std::vector<FontUploadItem> items;
    for (const QString& line : lines) items.push_back(*batchItem(folder, line));
    on.logic.setFontUpload(std::move(items));
    const FirmwareFonts::Outcome outcome = on.logic.uploadFonts(on.session.view(), true);
    finish(c, uploadSummary(on, outcome), outcome.messages, outcome.done, on.session);
}

}  // namespace

void addFirmwareCommands(CLI::App& app, Context& context) {
    CLI::App* firmware = group(app, "firmware", "Upload a controller's firmware (page password).");
    command<FirmwareArgs>(
        *firmware, context, "upload",
        "Upload a firmware file and check the controller's checksum of it (page password).",
        [](CLI::App& a, FirmwareArgs& o) {
            positional(a, "DEVICE", o.device, "the sign's device name");
            positional(a, "FILE", o.file, "the firmware file");
            a.add_flag("--enable", o.enable,
                       "switch the controller to the new firmware once its checksum matched");
        },
        firmwareUpload);

    command<SignArgs>(
        app, context, "fonts", "List the font libraries a controller holds (page password).",
        [](CLI::App& a, SignArgs& o) {
            positional(a, "DEVICE", o.device, "the sign's device name");
        },
        fontList);

    CLI::App* font = group(app, "font", "Upload font libraries to a controller (page password).");
    command<FontArgs>(
        *font, context, "upload", "Upload one font file (page password).",
        [](CLI::App& a, FontArgs& o) {
            positional(a, "DEVICE", o.device, "the sign's device name");
            positional(a, "FILE", o.file, "the font file");
            textOption(a, "--name", o.name, "NAME", "the font's name (up to 12 bytes)")->required();
            choiceOption(a, "--type", o.type, {"en", "zh"}, "English or Chinese")->required();
            numberOption(a, "--size", o.size, 1, 255, "DOTS", "the size in dots (16 for 16*16)")
                ->required();
        },
        fontUpload);
    command<BatchArgs>(
        *font, context, "batch",
        "Upload font files named like 宋体英文64 (name, 英文 or 汉字, size) from a folder (page "
        "password).",
        [](CLI::App& a, BatchArgs& o) {
            positional(a, "DEVICE", o.device, "the sign's device name");
            positional(a, "FOLDER", o.folder, "the folder of the font files");
            a.add_option("LINE", o.lines, "the font file names, in upload order")
                ->required()
                ->expected(1, -1);
        },
        fontBatch);
}

}  // namespace glow::ctl
