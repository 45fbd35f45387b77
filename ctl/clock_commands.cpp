// Clock areas and the preview: "area set-clock" composes a clock area's
// markup from the clock dialog's choices with the dialog's own code, and
// "preview" renders a program's playback to a GIF or one moment to a PNG with
// the preview dialog's model.
#include <QDateTime>
#include <QJsonObject>
#include <QSaveFile>

#include "cli.h"
#include "core/content/preview_export.h"

namespace glow::ctl {
namespace {

// Spelled in lower case; the check on --show compares without regard to case.
const std::vector<std::string> kElements = {"year",   "month",  "day",    "hour",
                                            "minute", "second", "weekday"};

// The optional fields keep "not given" apart from a chosen value. The defaults named in the help
// are not filled in here: an unset field is handed on unset. The -1 of program and area does not
// reach setClock(), since both are required and must not be negative.
struct ClockArgs {
    std::string device;
    int program = -1;
    int area = -1;
    std::optional<int> calendar;
    std::optional<std::string> prefix;
    std::optional<int> colour;
    std::optional<std::string> font;
    std::optional<int> size;
    std::vector<std::string> show;
    std::optional<int> dateSeparator, dateTransition, timeSeparator, timeTransition, weekdayWord;
    std::optional<std::string> previewDate;
    bool dryRun = false;
};

void declareClock(CLI::App& a, ClockArgs& o) {
    // DEVICE, PROGRAM and AREA are read in the order they are declared here.
    positional(a, "DEVICE", o.device, "the sign's device name");
    a.add_option("PROGRAM", o.program, "program slot, from 0")
        ->required()
        ->check(CLI::NonNegativeNumber);
    a.add_option("AREA", o.area, "area slot, from 0")->required()->check(CLI::NonNegativeNumber);
    // Like the other choices below, this stores the position in the list: gregorian is 0, lunar is
    // 1. The number goes to the operation as it is, so reordering a list changes what a word
    // means.
    choiceOption(a, "--calendar", o.calendar, {"gregorian", "lunar"},
                 "公历时间 (default) or 农历时间");
    textOption(a, "--prefix", o.prefix, "TEXT", "text printed before the clock");
    choiceOption(a, "--colour", o.colour, {"red", "green", "yellow"}, "红 (default), 绿 or 黄");
    textOption(a, "--font", o.font, "NAME", "the controller font's name (default 宋体)");
    numberOption(a, "--size", o.size, 1, 99, "PIXELS", "the font size (default 16)");
    // The comma splits the list before the check, so "year,month" becomes two entries, each
    // compared with kElements, and one unknown word rejects the command. Without the option the
    // list stays empty.
    a.add_option("--show", o.show,
                 "elements shown, comma separated: year,month,day,hour,minute,second,weekday "
                 "(default: year,month,day,hour,minute,weekday; lunar: year,month,day)")
        ->delimiter(',')
        ->type_name("LIST")
        ->check(CLI::IsMember(kElements, CLI::ignore_case));
    // Here "-" is 2 and "/" is 3, while the transition lists below have "/" as 3 and "-" as 4. The
    // lists look alike but cannot be shared.
    choiceOption(a, "--date-separator", o.dateSeparator, {"none", "units", "-", "/"},
                 "after year and month: nothing, 年月日 unit words, - or /");
    choiceOption(a, "--date-transition", o.dateTransition, {"none", "space", "newline", "/", "-"},
                 "after the date");
    choiceOption(a, "--time-separator", o.timeSeparator, {"none", "units", ":", "/"},
                 "after hour and minute: nothing, 时分 unit words, : or /");
    choiceOption(a, "--time-transition", o.timeTransition, {"none", "space", "newline", "/", "-"},
                 "after the time");
    choiceOption(a, "--weekday-word", o.weekdayWord, {"xingqi", "zhou"},
                 "the word before the weekday: 星期 (default) or 周");
    textOption(a, "--preview-date", o.previewDate, "YYYY-MM-DD[THH:MM]",
               "print the preview text of this local date instead of now");
    a.add_flag("--dry-run", o.dryRun, "print the markup and preview, change nothing");
}

// Gives local time. The format with a time is tried first; a bare date fails it and is then read
// as midnight. Text that fits neither, such as one with month 13, ends the command with exit 2.
QDateTime previewMoment(const ClockArgs& o) {
    if (!o.previewDate) return QDateTime::currentDateTime();
    // The local name hides the function text() from here on, hence the qualified call.
    const QString text = ctl::text(*o.previewDate);
    QDateTime moment = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd'T'HH:mm"));
    if (!moment.isValid()) {
        const QDate date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
        if (date.isValid()) moment = QDateTime(date, QTime(0, 0));
    }
    if (!moment.isValid())
        usageError(QStringLiteral("--preview-date: not a date YYYY-MM-DD[THH:MM]: %1").arg(text));
    return moment;
}

void setClock(Context& c, const ClockArgs& o) {
    ops::ClockContent clock;
    // Optional numbers are copied with their unset state. Prefix and font need converting from
    // UTF-8 and are therefore tested first, so that --prefix "" sets an empty prefix while leaving
    // the option out sets none.
    clock.calendar = o.calendar;
    if (o.prefix) clock.prefix = ctl::text(*o.prefix);
    clock.colour = o.colour;
    if (o.font) clock.font = ctl::text(*o.font);
    clock.size = o.size;
    // The elements keep the order in which they were typed, and repeats are passed on.
    for (const std::string& element : o.show) clock.show << ctl::text(element);
    clock.dateSeparator = o.dateSeparator;
    clock.dateTransition = o.dateTransition;
    clock.timeSeparator = o.timeSeparator;
    clock.timeTransition = o.timeTransition;
    clock.weekdayWord = o.weekdayWord;
    // Worked out before the operation is called, so a bad --preview-date stops the command while
    // the area is still untouched.
    const QDateTime moment = previewMoment(o);
    // A dry run takes the same path with the flag passed along, so its markup and preview are
    // printed by the same code below. A refusal or failure leaves through value() and nothing is
    // printed to the output.
    const ops::ClockArea area = c.value(c.ops().setAreaClock(
        c.caller(), ctl::text(o.device), o.program, o.area, clock, moment, o.dryRun));
    if (c.json()) {
        c.print(ops::toJson(area));
        return;
    }
    c.out() << "markup: " << area.markup << "\n";
    // replace() edits in place and area is const, so it works on a copy. The change of line ends
    // applies to this text form and not to the JSON above.
    c.out() << "preview: "
            << QString(area.preview).replace(QStringLiteral("\r\n"), QStringLiteral("\n")) << "\n";
}

// seconds is read for a GIF and at for a PNG; preview() ignores the one that does not belong to
// the chosen picture.
struct PreviewArgs {
    std::string device;
    int program = -1;
    std::optional<std::string> gif, png;
    std::optional<int> seconds, at;
};

void declarePreview(CLI::App& a, PreviewArgs& o) {
    positional(a, "DEVICE", o.device, "the sign's device name");
    a.add_option("PROGRAM", o.program, "program slot, from 0")
        ->required()
        ->check(CLI::NonNegativeNumber);
    auto* gif = textOption(a, "--gif", o.gif, "FILE", "an animated GIF of the playback");
    // The limit is cut to whole seconds, so the value times 1000 in preview() cannot exceed
    // kMaxExportMs.
    numberOption(a, "--seconds", o.seconds, 1, int(kMaxExportMs / 1000), "S",
                 "length of the GIF (default 10)");
    auto* png = textOption(a, "--png", o.png, "FILE", "a PNG of one moment");
    numberOption(a, "--at", o.at, 0, int(kMaxExportMs), "MS",
                 "the moment of the PNG, milliseconds after play starts (default 0)");
    // Giving both files is refused by the parser. Giving neither gets past it, and preview() tests
    // for that.
    gif->excludes(png);
}

void preview(Context& c, const PreviewArgs& o) {
    if (!o.gif && !o.png) usageError("preview needs --gif FILE or --png FILE");
    const QString device = ctl::text(o.device);
    // The picture is complete in memory before the file is opened, so a failed rendering leaves an
    // existing file alone. Without --seconds the GIF gets 10 * 1000 = 10000 ms; without --at the
    // PNG shows moment 0.
    const ops::PreviewPicture picture =
        c.value(o.gif ? c.ops().previewGif(c.caller(), device, o.program,
                                           long(o.seconds.value_or(10)) * 1000)
                      : c.ops().previewPng(c.caller(), device, o.program, o.at.value_or(0)));
    const QString path = ctl::text(o.gif ? *o.gif : *o.png);
    // Replaced whole or not at all.
    QSaveFile file(path);
    // The tests run in order and stop at the first failure, so commit() is reached after all bytes
    // were accepted. Otherwise failed() throws and the QSaveFile, destroyed on the way out,
    // discards its temporary file.
    if (!file.open(QIODevice::WriteOnly) || file.write(picture.bytes) != picture.bytes.size() ||
        !file.commit())
        failed(QStringLiteral("无法写入文件 %1").arg(path));
    if (c.json()) {
        c.print(QJsonObject{{"file", path},
                            {"frames", picture.frames},
                            {"width", picture.width},
                            {"height", picture.height}});
        return;
    }
    // The path is filled in last, so a percent sign and digit in a file name are not taken for a
    // placeholder.
    c.out() << (o.gif ? QString("%1 frame(s) written to %2\n").arg(picture.frames).arg(path)
                      : QString("written to %1\n").arg(path));
}

}  // namespace

void addClockCommands(CLI::App& app, Context& c) {
    // get_subcommand() throws when "area" does not exist yet, which would stop the tool before it
    // parses anything.
    CLI::App* area = app.get_subcommand("area");
    // The footer set here replaces, for this command, the general one inherited from the app.
    command<ClockArgs>(*area, c, "set-clock",
                       "Make an area a clock: the controller shows its date and time in the "
                       "chosen format.",
                       declareClock, setClock)
        ->footer("Prints the markup and the preview text of now or of --preview-date.");
    command<PreviewArgs>(app, c, "preview",
                         "Render a program as the preview plays it: a GIF of its first seconds "
                         "or a PNG of one moment.",
                         declarePreview, preview);
}

}  // namespace glow::ctl
