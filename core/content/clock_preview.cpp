/*
 * Draws a clock area as a picture for a given moment. renderClockArea reads the stored markup once
 * for its font and once for the dialog choices, turns the choices into text and hands the coloured
 * lines to the controller font renderer. Areas of another type or without the font codes give a
 * null picture.
 */
#include "core/content/clock_preview.h"

#include "core/common/gbk.h"
#include "core/common/services.h"
#include "core/content/clock_format.h"
#include "core/programs/sign_record.h"

namespace glow {

QList<markup::Line> clockPreviewLines(const QString& text, int colourIndex) {
    const uint8_t code = uint8_t(std::clamp(colourIndex, 0, 2) + 1);
    QList<markup::Line> lines;
    for (const QString& line : text.split(QStringLiteral("\r\n"))) {
        markup::Line runs;
        // An empty line gets no segment but is still appended, so its row is kept.
        if (!line.isEmpty()) runs.append(markup::Segment{code, toGbk(line)});
        lines.append(runs);
    }
    return lines;
}

QImage renderClockArea(const AreaRecord& area, const QDateTime& local) {
    if (area.contentType != kClock && area.contentType != kClockOther) return {};
    const QByteArray markup = clockMarkupOf(area);
    const auto font = clockMarkupFont(markup);
    if (markup.isEmpty() || !font) return {};
    const LoadedClock loaded = loadClockFormat(area.contentType, markup);
    const QString text = clockPreviewText(loaded.controls, local);
    return renderControllerFont(
        clockPreviewLines(text, loaded.controls.colour), ControllerFont{font->name, font->size},
        TextLayout::fromLayoutByte(area.layout), QSize(area.contentWidth, area.contentHeight));
}

ContentPreviewRenderer::ClockRenderer clockPreviewRenderer(const Clock& clock) {
    // Holds the clock by reference, so the clock must outlive the returned function.
    return [&clock](const AreaRecord& area, const AreaPlace&) {
        return renderClockArea(area, QDateTime::fromSecsSinceEpoch(clock.nowSeconds()));
    };
}

}  // namespace glow
