// What an area shows, from scripts: text in the controller's font, a BMP
// picture, the area described, and its picture drawn. The area editor's
// logic does the work (area_content.h): the same checks, messages, set.dat
// and preview writes.
#include <QFile>
#include <QJsonObject>
#include <QStringDecoder>

#include "cli.h"
#include "core/programs/preview.h"

namespace glow::ctl {
namespace {

// The text file of set-text is read up to this size: far more than the
// 1,023 bytes a markup may hold, so the markup's own limit speaks first.
constexpr qint64 kMaxTextFile = 64 * 1024;
// A BMP is read up to this size: far more than an area's largest picture
// (4,096 pixels a side at 32 bits is 64 MiB).
constexpr qint64 kMaxPictureFile = 128 * 1024 * 1024;

struct AreaArgs {
    std::string device;
    int program = -1;
    int area = -1;
};

void declareArea(CLI::App& a, AreaArgs& o) {
    positional(a, "DEVICE", o.device, "the sign's device name");
    a.add_option("PROGRAM", o.program, "program slot, from 0")
        ->required()
        ->check(CLI::NonNegativeNumber);
    a.add_option("AREA", o.area, "area slot, from 0")->required()->check(CLI::NonNegativeNumber);
}

// The area after a write: described as JSON, or one line of text.
void printWritten(Context& c, const AreaArgs& o, const QJsonObject& area) {
    if (c.json()) {
        c.print(area);
        return;
    }
    c.out() << QString("area %1 of program %2: %3 x %4, colour mode %5, %6 byte(s)\n")
                   .arg(o.area)
                   .arg(o.program)
                   .arg(area["contentWidth"].toInt())
                   .arg(area["contentHeight"].toInt())
                   .arg(area["colourMode"].toInt())
                   .arg(area["contentLength"].toInt());
}

// ---------------------------------------------------------------- set-text

struct TextArgs : AreaArgs {
    std::vector<std::string> lines;
    std::optional<std::string> file;
    std::optional<int> colour;
    std::optional<std::string> font;
    std::optional<int> size;
    std::optional<int> horizontal, vertical, spacing;
    std::optional<int> width, height;
};

const std::vector<std::string> kColours = {"red", "green", "yellow"};

void declareText(CLI::App& a, TextArgs& o) {
    declareArea(a, o);
    a.add_option("TEXT", o.lines, "the lines, one argument each")->type_name("LINE...");
    auto* file = textOption(a, "--file", o.file, "FILE", "the lines from a UTF-8 text file");
    file->excludes(a.get_option("TEXT"));
    choiceOption(a, "--colour", o.colour, kColours, "the colour each line starts in (default red)");
    textOption(a, "--font", o.font, "NAME", "the controller font (default: the area's, else 宋体)");
    // Unchecked here: the editor's logic refuses a size outside 1..99.
    a.add_option("--size", o.size, "the font size in pixels (default: the area's, else 16)")
        ->type_name("PIXELS");
    choiceOption(a, "--align", o.horizontal, {"left", "centre", "right"},
                 "horizontal alignment (default: the area's)");
    choiceOption(a, "--valign", o.vertical, {"top", "middle", "bottom"},
                 "vertical alignment (default: the area's)");
    numberOption(a, "--spacing", o.spacing, 0, 15, "PIXELS", "line spacing (default: the area's)");
    numberOption(a, "--width", o.width, 1, kMaxPreviewSide, "PIXELS",
                 "the text box's width, a multiple of 8 (default: the area's)");
    numberOption(a, "--height", o.height, 1, kMaxPreviewSide, "PIXELS",
                 "the text box's height (default: the area's)");
}

// The lines of a UTF-8 file: LF or CR LF ends a line, a last line end adds
// no empty line, a byte order mark is skipped.
QStringList fileLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) failed(QString("cannot read %1").arg(path));
    const QByteArray bytes = file.read(kMaxTextFile + 1);
    if (bytes.size() > kMaxTextFile)
        failed(QString("%1 is longer than an area's text can be").arg(path));
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(bytes);
    if (utf8.hasError()) failed(QString("%1 is not UTF-8 text").arg(path));
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (text.endsWith('\n')) text.chop(1);
    return text.split('\n');
}

void setText(Context& c, const TextArgs& o) {
    if (o.lines.empty() && !o.file) usageError("give the text as arguments or with --file FILE");
    ops::TextContent text;
    if (o.file) {
        text.lines = fileLines(ctl::text(*o.file));
    } else {
        for (const std::string& line : o.lines) text.lines << ctl::text(line);
    }
    text.colour = o.colour.value_or(0);
    if (o.font) text.font = ctl::text(*o.font);
    text.size = o.size;
    text.horizontal = o.horizontal;
    text.vertical = o.vertical;
    text.spacing = o.spacing;
    text.width = o.width;
    text.height = o.height;
    printWritten(
        c, o,
        c.value(c.ops().setAreaText(c.caller(), ctl::text(o.device), o.program, o.area, text)));
}

// ---------------------------------------------------------------- set-picture

struct PictureArgs : AreaArgs {
    std::string file;
};

void declarePicture(CLI::App& a, PictureArgs& o) {
    declareArea(a, o);
    positional(a, "FILE", o.file, "a BMP picture");
}

void setPicture(Context& c, const PictureArgs& o) {
    // The file is read here; the operation takes its bytes.
    const QString path = ctl::text(o.file);
    QFile file(path);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly)) bytes = file.read(kMaxPictureFile + 1);
    if (bytes.size() > kMaxPictureFile)
        bytes.clear();  // refused as no BMP, like any unreadable file
    printWritten(c, o,
                 c.value(c.ops().setAreaPicture(c.caller(), ctl::text(o.device), o.program, o.area,
                                                bytes, path)));
}

// ---------------------------------------------------------------- show

void show(Context& c, const AreaArgs& o) {
    const QJsonObject described =
        c.value(c.ops().area(c.caller(), ctl::text(o.device), o.program, o.area));
    if (c.json()) {
        c.print(described);
        return;
    }
    QList<QStringList> rows = {{"FIELD", "VALUE"}};
    for (const char* key :
         {"number", "type", "typeName", "x", "y", "width", "height", "contentWidth",
          "contentHeight", "horizontal", "vertical", "lineSpacing", "colourMode", "contentLength"})
        rows << QStringList{key, described[key].toVariant().toString()};
    c.printTable(rows);
    if (described.contains("markup"))
        c.out() << "markup: " << described["markup"].toString() << '\n';
}

// ---------------------------------------------------------------- render

struct RenderArgs : AreaArgs {
    std::string png;
};

void declareRender(CLI::App& a, RenderArgs& o) {
    declareArea(a, o);
    a.add_option("--png", o.png, "the PNG file to write")->required()->type_name("FILE");
}

void render(Context& c, const RenderArgs& o) {
    const QImage picture =
        c.value(c.ops().renderArea(c.caller(), ctl::text(o.device), o.program, o.area));
    const QString path = ctl::text(o.png);
    if (!picture.save(path, "PNG")) failed(QString("cannot write %1").arg(path));
    if (c.json()) {
        c.print(
            QJsonObject{{"file", path}, {"width", picture.width()}, {"height", picture.height()}});
        return;
    }
    c.out()
        << QString("%1 x %2 written to %3\n").arg(picture.width()).arg(picture.height()).arg(path);
}

}  // namespace

void addAreaCommands(CLI::App& app, Context& c) {
    CLI::App* area = app.get_subcommand("area");
    command<TextArgs>(*area, c, "set-text",
                      "Make an area text in the controller's font, from arguments or a file.",
                      declareText, setText)
        ->footer(
            "Each argument (or file line) is a line. In a line {red}, {green} and {yellow}\n"
            "switch the colour of what follows; {{ stands for {.");
    command<PictureArgs>(*area, c, "set-picture",
                         "Make an area a BMP picture; the area takes its size.", declarePicture,
                         setPicture);
    command<AreaArgs>(*area, c, "show",
                      "Show an area: type, geometry, colour mode, content length and markup.",
                      declareArea, show);
    command<RenderArgs>(*area, c, "render", "Draw an area's picture as the preview shows it.",
                        declareRender, render);
}

}  // namespace glow::ctl
