// What an area shows, from scripts: text in the controller's font, a BMP
// picture, the area described, and its picture drawn. The area editor's
// logic does the work (area_content.h): the same checks, messages, set.dat
// and preview writes.
#include <QDateTime>
#include <QFile>
#include <QJsonObject>
#include <QStringDecoder>

#include "cli.h"
#include "common/gbk.h"
#include "content/area_content.h"
#include "content/clock_preview.h"
#include "content/markup.h"
#include "content/renderers.h"
#include "programs/cpro.h"
#include "programs/sign_table.h"

namespace glow::ctl {
namespace {

// The text file of set-text is read up to this size: far more than the
// 1,023 bytes a markup may hold, so the markup's own limit speaks first.
constexpr qint64 kMaxTextFile = 64 * 1024;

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

// The sign loaded and the place checked, so that the logic only meets areas
// that exist.
AreaPlace placeOf(Context& c, const AreaArgs& o) {
    const int d = c.loadedSign(ctl::text(o.device));
    const SignRecord& record = c.signs().record(d);
    if (o.program >= usedPrograms(record))
        failed(QString("no program %1 (the sign has %2)").arg(o.program).arg(record.programCount));
    if (o.area >= usedAreas(record.programs[o.program]))
        failed(QString("program %1 has no area %2").arg(o.program).arg(o.area));
    return AreaPlace{d, o.program, o.area};
}

const AreaRecord& areaAt(Context& c, const AreaPlace& place) {
    return c.signs().record(place.sign).programs[place.program].areas[place.area];
}

// The area after a write: described as JSON, or one line of text.
void printWritten(Context& c, const AreaPlace& place) {
    const AreaRecord& area = areaAt(c, place);
    if (c.json()) {
        c.print(describeArea(area));
        return;
    }
    c.out() << QString("area %1 of program %2: %3 x %4, colour mode %5, %6 byte(s)\n")
                   .arg(place.area)
                   .arg(place.program)
                   .arg(uint16_t(area.contentWidth))
                   .arg(uint16_t(area.contentHeight))
                   .arg(area.colourMode)
                   .arg(uint16_t(area.contentLength));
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

// The first character the controller's character set (GBK) lacks, if any.
std::optional<QString> outsideGbk(const QString& text) {
    for (char32_t c : text.toUcs4()) {
        const QString one = QString::fromUcs4(&c, 1);
        if (c == 0 || fromGbk(toGbk(one)) != one) return one;
    }
    return std::nullopt;
}

// A line with its colour tags: "{red}", "{green}" and "{yellow}" switch the
// colour of what follows, "{{" stands for "{"; the line starts in `start`.
markup::Line coloured(const QString& line, uint8_t start) {
    static const std::pair<QString, uint8_t> kTags[] = {{"{red}", markup::kCodeRed},
                                                        {"{green}", markup::kCodeGreen},
                                                        {"{yellow}", markup::kCodeYellow}};
    uint8_t code = start;
    QByteArray bytes;
    QList<uint8_t> codes;
    auto append = [&](const QString& text) {
        if (auto bad = outsideGbk(text)) {
            const QString code =
                QString::number(bad->toUcs4().value(0), 16).toUpper().rightJustified(4, '0');
            failed(QString("\"%1\" (U+%2) is not in the controller's character set (GBK)")
                       .arg(*bad, code));
        }
        const QByteArray gbk = toGbk(text);
        bytes += gbk;
        for (qsizetype i = 0; i < gbk.size(); ++i) codes << code;
    };
    qsizetype i = 0;
    while (i < line.size()) {
        if (line.mid(i, 2) == QLatin1String("{{")) {
            append(QStringLiteral("{"));
            i += 2;
            continue;
        }
        bool tagged = false;
        for (const auto& [tag, tagCode] : kTags) {
            if (line.mid(i, tag.size()).compare(tag, Qt::CaseInsensitive) == 0) {
                code = tagCode;
                i += tag.size();
                tagged = true;
                break;
            }
        }
        if (tagged) continue;
        const qsizetype next = line.indexOf('{', i + 1);
        const qsizetype end = next < 0 ? line.size() : next;
        append(line.mid(i, end - i));
        i = end;
    }
    return markup::runsOf(bytes, codes);
}

void setText(Context& c, const TextArgs& o) {
    if (o.lines.empty() && !o.file) usageError("give the text as arguments or with --file FILE");
    QStringList lines;
    if (o.file) {
        lines = fileLines(ctl::text(*o.file));
    } else {
        for (const std::string& line : o.lines) lines << ctl::text(line);
    }
    const uint8_t start = uint8_t(o.colour.value_or(0) + 1);
    QList<markup::Line> text;
    for (const QString& line : lines) text << coloured(line, start);

    const AreaPlace place = placeOf(c, o);
    const AreaRecord& area = areaAt(c, place);
    // What the editor would open with: the area's font, layout and box.
    ControllerFont font{toGbk(QStringLiteral("宋体")), 16};
    if (area.contentType == kFontText) {
        const markup::Prefix prefix =
            markup::prefixOf(markup::fromContent(area.content, usedContent(area).size()));
        bool ok = false;
        const int size = QString::fromLatin1(prefix.sizeText).toInt(&ok);
        if (prefix.present && !prefix.fontName.isEmpty() && ok) font = {prefix.fontName, size};
    }
    if (o.font) font.name = toGbk(ctl::text(*o.font));
    if (o.size) font.size = *o.size;
    TextLayout layout = TextLayout::fromLayoutByte(area.layout);
    if (o.horizontal) layout.horizontal = *o.horizontal;
    if (o.vertical) layout.vertical = *o.vertical;
    if (o.spacing) layout.spacing = *o.spacing;
    const QSize box(o.width.value_or(area.contentWidth), o.height.value_or(area.contentHeight));

    const AreaWrite write = setAreaText(c.signs(), c.store(), place, text, font, layout, box);
    if (!write.ok) failed(write.message);
    printWritten(c, place);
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
    const AreaPlace place = placeOf(c, o);
    const AreaWrite write = setAreaPicture(c.signs(), c.store(), place, ctl::text(o.file));
    if (!write.ok) failed(write.message);
    printWritten(c, place);
}

// ---------------------------------------------------------------- show

void show(Context& c, const AreaArgs& o) {
    const AreaPlace place = placeOf(c, o);
    const QJsonObject described = describeArea(areaAt(c, place));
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
    const AreaPlace place = placeOf(c, o);
    // As the store rebuilds previews: text drawn in the controller's font,
    // planes decoded, clocks at this moment.
    ContentPreviewRenderer renderer;
    renderer.setClockRenderer([](const AreaRecord& area, const AreaPlace&) {
        return renderClockArea(area, QDateTime::currentDateTime());
    });
    const QImage picture = renderer.render(areaAt(c, place), place);
    if (picture.isNull()) failed("the area has nothing to draw (no content, or no drawable size)");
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
