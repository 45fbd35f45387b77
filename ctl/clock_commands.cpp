// Clock areas and the preview: "area set-clock" composes a clock area's
// markup from the clock dialog's choices with the dialog's own code, and
// "preview" renders a program's playback to a GIF or one moment to a PNG with
// the preview dialog's model.
#include <QDateTime>
#include <QJsonObject>

#include "cli.h"
#include "common/gbk.h"
#include "content/clock_format.h"
#include "content/clock_preview.h"
#include "content/markup.h"
#include "content/preview_export.h"
#include "programs/cpro.h"
#include "programs/sign_table.h"

namespace glow::ctl {
namespace {

const std::vector<std::string> kElements = {"year",   "month",  "day",    "hour",
                                            "minute", "second", "weekday"};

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
    positional(a, "DEVICE", o.device, "the sign's device name");
    a.add_option("PROGRAM", o.program, "program slot, from 0")
        ->required()
        ->check(CLI::NonNegativeNumber);
    a.add_option("AREA", o.area, "area slot, from 0")->required()->check(CLI::NonNegativeNumber);
    choiceOption(a, "--calendar", o.calendar, {"gregorian", "lunar"},
                 "公历时间 (default) or 农历时间");
    textOption(a, "--prefix", o.prefix, "TEXT", "text printed before the clock");
    choiceOption(a, "--colour", o.colour, {"red", "green", "yellow"}, "红 (default), 绿 or 黄");
    textOption(a, "--font", o.font, "NAME", "the controller font's name (default 宋体)");
    numberOption(a, "--size", o.size, 1, 99, "PIXELS", "the font size (default 16)");
    a.add_option("--show", o.show,
                 "elements shown, comma separated: year,month,day,hour,minute,second,weekday "
                 "(default: year,month,day,hour,minute,weekday; lunar: year,month,day)")
        ->delimiter(',')
        ->type_name("LIST")
        ->check(CLI::IsMember(kElements, CLI::ignore_case));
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

QDateTime previewMoment(const ClockArgs& o) {
    if (!o.previewDate) return QDateTime::currentDateTime();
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

ClockControls controlsOf(const ClockArgs& o) {
    ClockControls c;
    const int calendar = o.calendar.value_or(ClockControls::kGregorian);
    changeCalendar(c, calendar);
    const bool lunar = calendar == ClockControls::kLunar;
    if (lunar && (o.dateSeparator || o.dateTransition || o.timeSeparator || o.timeTransition ||
                  o.weekdayWord))
        usageError("the lunar calendar has fixed separators and no transitions or weekday word");
    c.prefix = o.prefix ? ctl::text(*o.prefix) : QString();
    c.colour = o.colour.value_or(ClockControls::kRedItem);

    std::vector<std::string> show = o.show;
    if (show.empty())
        show = lunar
                   ? std::vector<std::string>{"year", "month", "day"}
                   : std::vector<std::string>{"year", "month", "day", "hour", "minute", "weekday"};
    bool* ticks[7] = {&c.year, &c.month, &c.day, &c.hour, &c.minute, &c.second, &c.weekday};
    for (bool* tick : ticks) *tick = false;
    for (const std::string& element : show) {
        const std::string name = CLI::detail::to_lower(element);
        for (size_t i = 0; i < kElements.size(); ++i)
            if (name == kElements[i]) *ticks[i] = true;
    }
    if (lunar && (c.hour || c.minute || c.second || c.weekday))
        usageError("the lunar calendar shows the year, month and day only");

    if (o.dateSeparator) c.dateSeparator = *o.dateSeparator;
    if (o.dateTransition) c.dateTransition = *o.dateTransition;
    if (o.timeSeparator) c.timeSeparator = *o.timeSeparator;
    if (o.timeTransition) c.timeTransition = *o.timeTransition;
    if (o.weekdayWord) c.weekdayWord = *o.weekdayWord;
    return c;
}

void setClock(Context& c, const ClockArgs& o) {
    const ClockControls controls = controlsOf(o);
    const QDateTime moment = previewMoment(o);
    const ClockFont font{toGbk(o.font ? ctl::text(*o.font) : QStringLiteral("宋体")),
                         o.size.value_or(16)};
    const ClockMarkup markup = composeClockMarkup(controls, font);
    if (!markup) failed(clockRefusalText(markup));
    const QString preview = clockPreviewText(controls, moment);

    int d = -1;
    if (!o.dryRun) {
        d = c.loadedSign(ctl::text(o.device));
        const SignRecord& record = c.signs().record(d);
        if (o.program >= usedPrograms(record))
            failed(
                QString("no program %1 (the sign has %2)").arg(o.program).arg(record.programCount));
        if (o.area >= usedAreas(record.programs[o.program]))
            failed(QString("no area %1 in program %2").arg(o.area).arg(o.program));
        const StoreResult written = c.store().modify(
            d,
            [&](SignRecord& r) {
                // Read again first when another program changed the sign.
                if (o.program >= usedPrograms(r) || o.area >= usedAreas(r.programs[o.program]))
                    return StoreResult::refused(
                        QString("no area %1 in program %2 any more").arg(o.area).arg(o.program));
                storeClockMarkup(r.programs[o.program].areas[o.area], o.area, controls.calendar,
                                 markup.bytes);
                return StoreResult::done();
            },
            [&] {
                // The area's picture as the editor would draw it now.
                const AreaRecord& area = c.signs().stored(d).programs[o.program].areas[o.area];
                return c.store().writePreview(d, o.program, o.area,
                                              renderClockArea(area, QDateTime::currentDateTime()));
            });
        if (!written.clean()) failed(written.message);
    }

    const QString markupText = fromGbk(markup.bytes);
    if (c.json()) {
        c.print(QJsonObject{{"markup", markupText},
                            {"contentType", clockContentType(controls.calendar)},
                            {"colourMode", int(markup::colourMode(markup.bytes))},
                            {"bytes", int(markup.bytes.size())},
                            {"preview", preview},
                            {"stored", !o.dryRun}});
        return;
    }
    c.out() << "markup: " << markupText << "\n";
    c.out() << "preview: " << QString(preview).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
            << "\n";
}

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
    numberOption(a, "--seconds", o.seconds, 1, int(kMaxExportMs / 1000), "S",
                 "length of the GIF (default 10)");
    auto* png = textOption(a, "--png", o.png, "FILE", "a PNG of one moment");
    numberOption(a, "--at", o.at, 0, int(kMaxExportMs), "MS",
                 "the moment of the PNG, milliseconds after play starts (default 0)");
    gif->excludes(png);
}

void preview(Context& c, const PreviewArgs& o) {
    if (!o.gif && !o.png) usageError("preview needs --gif FILE or --png FILE");
    const int d = c.loadedSign(ctl::text(o.device));
    const SignRecord& record = c.signs().record(d);
    if (o.program >= usedPrograms(record))
        failed(QString("no program %1 (the sign has %2)").arg(o.program).arg(record.programCount));
    const PreviewInput input = previewInput(record, c.store(), d, o.program);
    ExportResult result;
    if (o.gif) {
        result = exportPreviewGif(input, long(o.seconds.value_or(10)) * 1000, ctl::text(*o.gif));
    } else {
        result = exportPreviewPng(input, o.at.value_or(0), ctl::text(*o.png));
    }
    if (!result.ok) failed(result.error);
    if (c.json()) {
        c.print(QJsonObject{{"file", ctl::text(o.gif ? *o.gif : *o.png)},
                            {"frames", result.frames},
                            {"width", input.sign.width()},
                            {"height", input.sign.height()}});
        return;
    }
    c.out()
        << (o.gif ? QString("%1 frame(s) written to %2\n").arg(result.frames).arg(ctl::text(*o.gif))
                  : QString("written to %1\n").arg(ctl::text(*o.png)));
}

}  // namespace

void addClockCommands(CLI::App& app, Context& c) {
    CLI::App* area = app.get_subcommand("area");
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
