// Firmware and font libraries of a controller from the command line, through
// the same logic as the page "内核字库" and its batch dialog, behind the same
// page password: firmware upload (with its checksum check, optionally the
// enable), the font list, one font and a folder of fonts.
#include "cli.h"
#include "progress_lines.h"

namespace glow::ctl {
namespace {

// The summary (with --json, also of a failure that got as far as the
// controller) or the messages, one a line.
template <class Summary>
void finish(Context& c, ops::Result<Summary> result, bool said) {
    // The result is moved away here, so a caller must read what it needs from it beforehand; said
    // is worked out by the callers for that reason.
    const Summary summary = c.summary(std::move(result), said);
    if (c.json()) {
        c.print(ops::toJson(summary));
        return;
    }
    for (const QString& m : summary.messages) c.out() << m << '\n';
}

// The option lambda in addFirmwareCommands fills these fields, and firmwareUpload then gets them
// as const. Without --enable the flag stays false.
struct FirmwareArgs {
    std::string device;
    std::string file;
    bool enable = false;
};

void firmwareUpload(Context& c, const FirmwareArgs& o) {
    // Progress goes to c.err() while finish writes the messages to c.out(), so redirected output
    // does not mix the two. The upload gets the address of this object, which must therefore
    // outlive the call.
    ProgressLines progress(c.err(), false);
    ops::Result<ops::FirmwareSummary> uploaded = c.ops().uploadFirmware(
        c.caller(), text(o.device), text(o.file), o.enable, {&progress, nullptr});
    // Must come before the std::move on the next line, which may leave uploaded.value empty. A
    // filled-in device name is what marks the summary as worth reporting even for a failure.
    const bool said = !uploaded.value.device.isEmpty();
    finish(c, std::move(uploaded), said);
}

struct SignArgs {
    std::string device;
};

void fontList(Context& c, const SignArgs& o) {
    const std::vector<ops::FontInfo> fonts = c.value(c.ops().fonts(c.caller(), text(o.device)));
    if (c.json()) {
        c.print(ops::toJsonArray(fonts));
        return;
    }
    // The first row holds the headings, so a controller without fonts still gives a table with its
    // heading line.
    QList<QStringList> rows{{"字库名称", "字库大小"}};
    for (const ops::FontInfo& f : fonts) rows << QStringList{f.shownName, f.shownSize};
    c.printTable(rows);
}

struct FontArgs {
    std::string device;
    std::string file;
    // The three optionals are declared with required() in addFirmwareCommands, so parsing refuses
    // a command line that lacks one of them.
    std::optional<std::string> name;
    std::optional<int> type;
    std::optional<int> size;
};

void fontUpload(Context& c, const FontArgs& o) {
    ProgressLines progress(c.err(), false);
    // The type is the position in the list of choices given to --type: en is 0, zh is 1. The
    // value_or fallbacks only satisfy the types, as the required options are set by the time this
    // runs.
    const ops::FontFile font{text(o.file), text(o.name.value_or("")), o.type.value_or(0),
                             o.size.value_or(0)};
    ops::Result<ops::FontSummary> uploaded =
        c.ops().uploadFont(c.caller(), text(o.device), font, {&progress, nullptr});
    const bool said = !uploaded.value.device.isEmpty();
    finish(c, std::move(uploaded), said);
}

struct BatchArgs {
    std::string device;
    std::string folder;
    std::vector<std::string> lines;
};

void fontBatch(Context& c, const BatchArgs& o) {
    QStringList lines;
    // The order of the command line is kept, because it is also the order of upload.
    for (const std::string& line : o.lines) lines << text(line);
    ProgressLines progress(c.err(), false);
    ops::Result<ops::FontSummary> uploaded = c.ops().uploadFontBatch(
        c.caller(), text(o.device), text(o.folder), lines, {&progress, nullptr});
    const bool said = !uploaded.value.device.isEmpty();
    finish(c, std::move(uploaded), said);
}

}  // namespace

// Each command ties an argument struct to the lambda that declares its options and to the handler
// that receives it. The command fonts hangs on app itself, whereas upload and batch need the word
// of their group first: "fonts DEVICE", but "font upload DEVICE FILE".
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
            // At least one name and no upper bound. It has to stay the last positional since it
            // takes all words that remain: "font batch S dir a b" gives device S, folder dir and
            // the lines a and b.
            a.add_option("LINE", o.lines, "the font file names, in upload order")
                ->required()
                ->expected(1, -1);
        },
        fontBatch);
}

}  // namespace glow::ctl
