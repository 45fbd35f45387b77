// What an area shows: text in the controller's font, a BMP picture, a
// clock, or the area editor's save; the area and its program drawn as the
// preview draws them. The area editor's logic checks and writes
// (area_content.h, clock_format.h), each change logged.
#include <QDateTime>

#include "core/common/gbk.h"
#include "core/content/area_content.h"
#include "core/content/clock_format.h"
#include "core/content/clock_preview.h"
#include "core/content/markup.h"
#include "core/content/preview_export.h"
#include "core/content/renderers.h"
#include "core/oplog/entry_summaries.h"
#include "core/oplog/logged_operation.h"
#include "ops/internal.h"
#include "ops/operations.h"
#include "ops/site.h"
#include "core/programs/cpro.h"
#include "core/programs/sign_table.h"
#include "core/programs/tree_rules.h"
#include "core/programs/undo_history.h"

namespace glow::ops {

namespace {

// Meant for a result that is not ok: every kind other than Damaged and Failed comes out as
// Refused, so an ok result must not be passed through here.
Status statusOf(StoreResult::Kind kind) {
    switch (kind) {
        case StoreResult::Kind::Damaged:
            return Status::Damaged;
        case StoreResult::Kind::Failed:
            return Status::Failed;
        default:
            return Status::Refused;
    }
}

// The sign loaded and the place checked, so that the logic only meets areas
// that exist.
AreaPlace placeOf(Call& call, const SignId& sign, int program, int area) {
    const int d = call.loadedSign(sign);
    const SignRecord& record = call.site.signs().record(d);
    // The program is checked before the area, because the area check below indexes record.programs
    // with it.
    if (program < 0 || program >= usedPrograms(record))
        fail(Status::NotFound,
             QString("no program %1 (the sign has %2)").arg(program).arg(record.programCount));
    if (area < 0 || area >= usedAreas(record.programs[program]))
        fail(Status::NotFound, QString("program %1 has no area %2").arg(program).arg(area));
    return AreaPlace{d, program, area};
}

// Checks no bounds itself, so the place must come from placeOf or have passed the same tests. The
// reference points into the sign table; callers fetch it again after a write to describe what the
// area holds now.
const AreaRecord& areaAt(Call& call, const AreaPlace& place) {
    return call.site.signs().record(place.sign).programs[place.program].areas[place.area];
}

// One entry for an area whose content changed, naming what it shows now.
void logArea(Call& call, const AreaPlace& place) {
    // The summary is built from the table's present record, so this has to run after the write it
    // reports.
    LoggedOperation::recordChange(
        call.log(), call.site.registry(), place.sign, oplog::op::kPrograms,
        log_summary::area(call.site.signs().record(place.sign), place.program, place.area,
                          &call.site.store(), place.sign));
}

// The first character the controller's character set (GBK) lacks, if any.
std::optional<QString> outsideGbk(const QString& text) {
    // Goes by whole code points, so a character that takes a surrogate pair in the QString is
    // judged once and returned whole.
    for (char32_t c : text.toUcs4()) {
        const QString one = QString::fromUcs4(&c, 1);
        // A character counts as present when it survives the trip to GBK and back unchanged.
        // U+0000 is turned down outright, without relying on that trip.
        if (c == 0 || fromGbk(toGbk(one)) != one) return one;
    }
    return std::nullopt;
}

// A line with its colour tags: "{red}", "{green}" and "{yellow}" switch the
// colour of what follows, "{{" stands for "{"; the line starts in `start`.
markup::Line coloured(const QString& line, uint8_t start) {
    // Example with "a{red}b{{c": "a" is added in the start colour, "{red}" moves i from 1 to 6 and
    // adds no bytes, "b" is added in red, "{{" adds one "{" and moves i to 9, and "c" ends the
    // line. The bytes are "ab{c" and the codes are start, red, red, red.
    static const std::pair<QString, uint8_t> kTags[] = {{"{red}", markup::kCodeRed},
                                                        {"{green}", markup::kCodeGreen},
                                                        {"{yellow}", markup::kCodeYellow}};
    uint8_t code = start;
    QByteArray bytes;
    QList<uint8_t> codes;
    auto append = [&](const QString& text) {
        if (auto bad = outsideGbk(text)) {
            // Hexadecimal, padded to at least four digits: 0 gives "0000", while a five-digit code
            // point keeps all its digits.
            const QString unicode =
                QString::number(bad->toUcs4().value(0), 16).toUpper().rightJustified(4, '0');
            fail(Status::Refused,
                 QString("\"%1\" (U+%2) is not in the controller's character set (GBK)")
                     .arg(*bad, unicode));
        }
        const QByteArray gbk = toGbk(text);
        bytes += gbk;
        // One code for each GBK byte, not for each character: a two-byte Chinese character gets
        // the same code twice. This keeps codes and bytes equally long for runsOf.
        for (qsizetype i = 0; i < gbk.size(); ++i) codes << code;
    };
    qsizetype i = 0;
    while (i < line.size()) {
        // Tested before the tags, so "{{red}" comes out as the plain text "{red}" and switches no
        // colour.
        if (line.mid(i, 2) == QLatin1String("{{")) {
            append(QStringLiteral("{"));
            i += 2;
            continue;
        }
        bool tagged = false;
        for (const auto& [tag, tagCode] : kTags) {
            // Near the end of the line mid() returns fewer characters than the tag has, and the
            // comparison simply fails. Case is ignored, so "{RED}" works too.
            if (line.mid(i, tag.size()).compare(tag, Qt::CaseInsensitive) == 0) {
                code = tagCode;
                i += tag.size();
                tagged = true;
                break;
            }
        }
        if (tagged) continue;
        // The search starts one past i. A "{" that opens no known tag, as in "{blue}", is thereby
        // taken as plain text, and i advances on each pass, so the loop ends.
        const qsizetype next = line.indexOf('{', i + 1);
        const qsizetype end = next < 0 ? line.size() : next;
        append(line.mid(i, end - i));
        i = end;
    }
    return markup::runsOf(bytes, codes);
}

// The order is tied to the ticks array in controlsOf: the index of a name here selects the flag
// there. Adding or moving an element means changing both lists alike.
const char* const kElements[] = {"year", "month", "day", "hour", "minute", "second", "weekday"};

ClockControls controlsOf(const ClockContent& clock) {
    ClockControls c;
    const int calendar = clock.calendar.value_or(ClockControls::kGregorian);
    // Done before the requested values are copied in, so that those have the last word over what
    // the calendar change sets.
    changeCalendar(c, calendar);
    const bool lunar = calendar == ClockControls::kLunar;
    // Presence alone counts: for the lunar calendar a given separator, transition or weekday word
    // is refused even if it equals the fixed one.
    if (lunar && (clock.dateSeparator || clock.dateTransition || clock.timeSeparator ||
                  clock.timeTransition || clock.weekdayWord))
        fail(Status::Invalid,
             "the lunar calendar has fixed separators and no transitions or weekday word");
    c.prefix = clock.prefix;
    c.colour = clock.colour.value_or(ClockControls::kRedItem);

    QStringList show = clock.show;
    // An empty list means the usual elements, not an empty clock. The usual Gregorian set leaves
    // out the seconds, which have to be asked for by name.
    if (show.isEmpty())
        show = lunar ? QStringList{"year", "month", "day"}
                     : QStringList{"year", "month", "day", "hour", "minute", "weekday"};
    bool* ticks[7] = {&c.year, &c.month, &c.day, &c.hour, &c.minute, &c.second, &c.weekday};
    // The flags are cleared first, so that only the listed elements show, whatever the controls
    // held before. The order of the list has no effect, and a repeated name just sets its flag
    // again.
    for (bool* tick : ticks) *tick = false;
    for (const QString& element : show) {
        bool known = false;
        for (size_t i = 0; i < std::size(kElements); ++i)
            if (element.compare(QLatin1String(kElements[i]), Qt::CaseInsensitive) == 0) {
                *ticks[i] = true;
                known = true;
            }
        if (!known) fail(Status::Invalid, QString("no clock element \"%1\"").arg(element));
    }
    // Tested on the flags once the list is read, which covers every spelling accepted above. The
    // default lunar list passes.
    if (lunar && (c.hour || c.minute || c.second || c.weekday))
        fail(Status::Invalid, "the lunar calendar shows the year, month and day only");

    // A value left out of the request keeps what the controls already hold.
    if (clock.dateSeparator) c.dateSeparator = *clock.dateSeparator;
    if (clock.dateTransition) c.dateTransition = *clock.dateTransition;
    if (clock.timeSeparator) c.timeSeparator = *clock.timeSeparator;
    if (clock.timeTransition) c.timeTransition = *clock.timeTransition;
    if (clock.weekdayWord) c.weekdayWord = *clock.weekdayWord;
    return c;
}

// The preview input of a used program of a loaded sign.
PreviewInput programPreview(Call& call, const SignId& sign, int program) {
    const int d = call.loadedSign(sign);
    const SignRecord& record = call.site.signs().record(d);
    if (program < 0 || program >= usedPrograms(record))
        fail(Status::NotFound,
             QString("no program %1 (the sign has %2)").arg(program).arg(record.programCount));
    // A sign not installed yet plays on its planned size.
    const ScreenSize screen = call.site.signs().screenSize(d);
    return previewInput(record, call.site.store(), d, program, QSize(screen.width, screen.height));
}

}  // namespace

Result<QJsonObject> Operations::area(const Caller& caller, const SignId& sign, int program,
                                     int area) {
    return runOperation<Result<QJsonObject>>(
        site_, caller, specNamed("area show"), [&](Call& call, auto& result) {
            // placeOf runs first and loads the sign, so areaAt reads a loaded record at a checked
            // place. Nothing is written to the area, and no entry is logged here.
            result.value = describeArea(areaAt(call, placeOf(call, sign, program, area)));
        });
}

namespace {

// What the text request makes of the area: the editor would open with the
// area's font, layout and box; what the request gives replaces them.
struct TextRequest {
    QList<markup::Line> lines;
    // Stands when the area shows no font text yet, or when its content has no complete font
    // prefix, and the request names no font or size.
    ControllerFont font{toGbk(QStringLiteral("宋体")), 16};
    TextLayout layout;
    QSize box;
};

// Builds the request in layers: the defaults, then the area's present font, layout and box, then
// each value the request gives. With an area in font A at size 24 and a request that only gives
// size 32, the result is font A at 32.
TextRequest textRequest(const TextContent& text, const AreaRecord& current) {
    if (text.colour < 0 || text.colour > 2)
        fail(Status::Invalid, QString("no colour %1").arg(text.colour));
    TextRequest request;
    // Colours 0, 1 and 2 become the markup codes 1, 2 and 3; the range check above keeps the sum
    // within that span.
    const uint8_t start = uint8_t(text.colour + 1);
    for (const QString& line : text.lines) request.lines << coloured(line, start);
    if (current.contentType == kFontText) {
        const markup::Prefix prefix =
            markup::prefixOf(markup::fromContent(current.content, usedContent(current).size()));
        bool ok = false;
        const int size = QString::fromLatin1(prefix.sizeText).toInt(&ok);
        // Name and size are taken over together or not at all. A missing name, or a size text that
        // is no number, leaves both defaults in place.
        if (prefix.present && !prefix.fontName.isEmpty() && ok)
            request.font = {prefix.fontName, size};
    }
    if (text.font) request.font.name = toGbk(*text.font);
    if (text.size) request.font.size = *text.size;
    request.layout = TextLayout::fromLayoutByte(current.layout);
    if (text.horizontal) request.layout.horizontal = *text.horizontal;
    if (text.vertical) request.layout.vertical = *text.vertical;
    if (text.spacing) request.layout.spacing = *text.spacing;
    // Width and height fall back separately, so a request may change one and keep the area's other
    // measure.
    request.box = QSize(text.width.value_or(current.contentWidth),
                        text.height.value_or(current.contentHeight));
    return request;
}

}  // namespace

Result<QJsonObject> Operations::setAreaText(const Caller& caller, const SignId& sign, int program,
                                            int area, const TextContent& text) {
    return runOperation<Result<QJsonObject>>(
        site_, caller, specNamed("area set-text"), [&](Call& call, auto& result) {
            const AreaPlace place = placeOf(call, sign, program, area);
            const TextRequest request = textRequest(text, areaAt(call, place));
            // The glow:: prefix is needed: inside this class the plain name would find the member
            // function of the same name instead of the logic's function.
            const AreaWrite write =
                glow::setAreaText(call.site.signs(), call.site.store(), place, request.lines,
                                  request.font, request.layout, request.box);
            if (!write.ok) fail(statusOf(write.kind), write.message);
            // Read from the table again after the write, so the answer shows the area as it is
            // now. A failed write has left through fail by this point, so it is neither described
            // nor logged.
            result.value = describeArea(areaAt(call, place));
            logArea(call, place);
        });
}

Result<QImage> Operations::previewAreaText(const Caller& caller, const SignId& sign, int program,
                                           int area, const TextContent& text) {
    return runOperation<Result<QImage>>(
        site_, caller, specNamed("preview"), [&](Call& call, auto& result) {
            const AreaPlace place = placeOf(call, sign, program, area);
            const TextRequest request = textRequest(text, areaAt(call, place));
            // Takes the same place and request as setAreaText but is handed no store; the picture
            // goes straight into result.value. Nothing is logged.
            const AreaWrite write =
                glow::previewAreaText(call.site.signs(), place, request.lines, request.font,
                                      request.layout, request.box, &result.value);
            if (!write.ok) fail(statusOf(write.kind), write.message);
        });
}

Result<QJsonObject> Operations::setAreaPicture(const Caller& caller, const SignId& sign,
                                               int program, int area, const QByteArray& bmp,
                                               const QString& name) {
    return runOperation<Result<QJsonObject>>(
        site_, caller, specNamed("area set-picture"), [&](Call& call, auto& result) {
            const AreaPlace place = placeOf(call, sign, program, area);
            // The bytes and the name go to the logic as given; a refusal comes back in write,
            // before the area is described or logged.
            const AreaWrite write =
                setAreaPictureBytes(call.site.signs(), call.site.store(), place, bmp, name);
            if (!write.ok) fail(statusOf(write.kind), write.message);
            result.value = describeArea(areaAt(call, place));
            logArea(call, place);
        });
}

Result<ClockArea> Operations::setAreaClock(const Caller& caller, const SignId& sign, int program,
                                           int area, const ClockContent& clock,
                                           const QDateTime& moment, bool dryRun) {
    // Works in two halves. The first composes the markup and fills the result from the request
    // alone; the second finds the sign and stores the markup. A dry run stops between them, and
    // runs under the "preview" spec, so it is that operation's access that is asked.
    return runOperation<Result<ClockArea>>(
        site_, caller, specNamed(dryRun ? "preview" : "area set-clock"),
        [&](Call& call, auto& result) {
            const ClockControls controls = controlsOf(clock);
            const ClockFont font{toGbk(clock.font.isEmpty() ? QStringLiteral("宋体") : clock.font),
                                 clock.size.value_or(16)};
            if (font.size < 1 || font.size > 99)
                fail(Status::Invalid, QString("font size %1 is outside 1..99").arg(font.size));
            const ClockMarkup markup = composeClockMarkup(controls, font);
            if (!markup) fail(Status::Refused, clockRefusalText(markup));
            ClockArea& value = result.value;
            // The text is decoded for reading, while value.bytes counts the GBK form that is
            // stored. The two lengths differ as soon as a two-byte character occurs.
            value.markup = fromGbk(markup.bytes);
            value.contentType = clockContentType(controls.calendar);
            value.colourMode = int(markup::colourMode(markup.bytes));
            value.bytes = int(markup.bytes.size());
            // The caller's moment serves this text only; the picture stored further down is drawn
            // at the current time.
            value.preview = clockPreviewText(controls, moment);
            // Sign, program and area have not been looked at yet, so a dry run succeeds even for a
            // place that does not exist.
            if (dryRun) return;

            const int d = call.loadedSign(sign);
            SignTable& table = call.site.signs();
            const SignRecord& record = table.record(d);
            if (program < 0 || program >= usedPrograms(record))
                fail(Status::NotFound, QString("no program %1 (the sign has %2)")
                                           .arg(program)
                                           .arg(record.programCount));
            if (area < 0 || area >= usedAreas(record.programs[program]))
                fail(Status::NotFound, QString("no area %1 in program %2").arg(area).arg(program));
            CPro& store = call.site.store();
            // Kept as one function so that the write is the same with an undo history around it
            // and without one.
            auto write = [&] {
                // The change function repeats only the upper bounds, because negative numbers were
                // refused above and cannot change, while the counts can shrink when the record is
                // read again.
                return store.modify(
                    d,
                    [&](SignRecord& r) {
                        // Read again first when another program changed the sign.
                        if (program >= usedPrograms(r) || area >= usedAreas(r.programs[program]))
                            return StoreResult::refused(QString("no area %1 in program %2 any more")
                                                            .arg(area)
                                                            .arg(program));
                        storeClockMarkup(r.programs[program].areas[area], area, controls.calendar,
                                         markup.bytes);
                        return StoreResult::done();
                    },
                    [&] {
                        // The area's picture as the editor would draw it now.
                        const AreaRecord& stored = table.stored(d).programs[program].areas[area];
                        return store.writePreview(
                            d, program, area,
                            renderClockArea(stored, QDateTime::currentDateTime()));
                    });
            };
            // Declared outside the callback because the history is told only whether the write was
            // ok; the kind and message are needed afterwards.
            StoreResult written;
            if (UndoHistory* history = call.site.history())
                history->record(d, EditScope::program(program), QStringLiteral("编辑区域内容"),
                                {program, area}, [&](EditPlace&) {
                                    written = write();
                                    return written.ok();
                                });
            else
                written = write();
            // A result can be ok without being clean. That case is named Failed directly, since
            // statusOf is only for results that are not ok.
            if (!written.clean())
                fail(written.ok() ? Status::Failed : statusOf(written.kind), written.message);
            value.stored = true;
            logArea(call, {d, program, area});
        });
}

Result<Nothing> Operations::saveArea(const Caller& caller, const AreaPlace& place,
                                     const AreaRecord& record, const QImage& picture,
                                     const QByteArray& richText) {
    return runOperation<Result<Nothing>>(
        site_, caller, specNamed("area save"), [&](Call& call, auto&) {
            // The caller's slot goes through device(), which fails for a number out of range or a
            // slot not in use, before anything is loaded.
            const int d = call.device(SignId::at(place.sign));
            call.loadSign(d);
            CPro& store = call.site.store();
            // The preview and the rich text follow set.dat, under the sign's
            // lock; the area must still be there when another program changed
            // the sign.
            const StoreResult result = store.modify(
                d,
                [&](SignRecord& r) {
                    // The place comes straight from the caller and is checked nowhere earlier, so
                    // both ends of each range are tested here, the program before it is used as an
                    // index.
                    if (place.program < 0 || place.program >= usedPrograms(r) || place.area < 0 ||
                        place.area >= usedAreas(r.programs[place.program]))
                        return StoreResult::refused(QStringLiteral("没有这个区域"));
                    // The whole record is replaced, not merged: what another program changed in
                    // this same area meanwhile is overwritten, while the sign's other areas stay
                    // as read.
                    r.programs[place.program].areas[place.area] = record;
                    return StoreResult::done();
                },
                [&] {
                    FileStatus status = store.writePreview(d, place.program, place.area, picture);
                    // The rich text is written only for dot text and only after the picture was
                    // written. For other content types richText is ignored, and the first failure
                    // is the one returned.
                    if (status && record.contentType == kDotText)
                        status = store.writeRtf(d, place.program, place.area, richText);
                    return status;
                });
            if (!result.ok()) fail(statusOf(result.kind), result.message);
            // Written; a file beside it that failed is said, the change logged.
            if (!result.message.isEmpty()) call.warn(result.message);
            logArea(call, place);
        });
}

Result<QImage> Operations::renderArea(const Caller& caller, const SignId& sign, int program,
                                      int area) {
    return runOperation<Result<QImage>>(
        site_, caller, specNamed("area render"), [&](Call& call, auto& result) {
            const AreaPlace place = placeOf(call, sign, program, area);
            // As the store rebuilds previews: text drawn in the controller's
            // font, planes decoded, clocks at this moment.
            const QImage picture = call.site.previews().render(areaAt(call, place), place);
            // A null image is how the renderer says it drew nothing, so it becomes a refusal
            // instead of an empty success.
            if (picture.isNull())
                fail(Status::Refused,
                     "the area has nothing to draw (no content, or no drawable size)");
            result.value = picture;
        });
}

namespace {

// A program played and encoded by `encode` (a moment as PNG, a stretch as GIF).
template <class Encode>
Result<PreviewPicture> encodedPreview(Site& site, const Caller& caller, const SignId& sign,
                                      int program, Encode encode) {
    // Common path of the PNG and GIF previews: load the sign, gather the program's input, then let
    // encode write its bytes directly into the result. encode takes the input and the byte array
    // and returns an ExportResult.
    return runOperation<Result<PreviewPicture>>(
        site, caller, specNamed("preview"), [&](Call& call, auto& result) {
            const PreviewInput input = programPreview(call, sign, program);
            const ExportResult exported = encode(input, result.value.bytes);
            if (!exported.ok) fail(Status::Refused, exported.error);
            result.value.frames = exported.frames;
            // The size is the sign's screen as set in the preview input, which may be the planned
            // size, and is not read from the encoded bytes.
            result.value.width = input.sign.width();
            result.value.height = input.sign.height();
        });
}

}  // namespace

Result<PreviewPicture> Operations::previewPng(const Caller& caller, const SignId& sign, int program,
                                              long atMs) {
    // Only the number is captured; encodedPreview supplies the input once the sign is loaded.
    return encodedPreview(site_, caller, sign, program,
                          [atMs](const PreviewInput& input, QByteArray& bytes) {
                              return encodePreviewPng(input, atMs, bytes);
                          });
}

Result<PreviewPicture> Operations::previewGif(const Caller& caller, const SignId& sign, int program,
                                              long durationMs) {
    return encodedPreview(site_, caller, sign, program,
                          [durationMs](const PreviewInput& input, QByteArray& bytes) {
                              return encodePreviewGif(input, durationMs, bytes);
                          });
}

}  // namespace glow::ops
