// The picture of a clock area: the preview text that its markup gives for a
// moment, drawn in the markup's controller font and colour with the area's
// line spacing and alignments, as text areas are drawn.
#pragma once

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>

#include "core/content/markup.h"
#include "core/content/renderers.h"

namespace glow {

class Clock;
struct AreaRecord;

// The preview text as lines of one colour (colour list index 0 red, 1 green,
// 2 yellow); CR LF separates lines.
QList<markup::Line> clockPreviewLines(const QString& text, int colourIndex);

// The clock area's picture at content width x height for `local`; a null
// picture when the area holds no clock markup or its size is not drawable.
QImage renderClockArea(const AreaRecord& area, const QDateTime& local);

// The clock renderer of the store's preview rebuild (open, paste, upload):
// clock areas drawn at the PC's local time.
ContentPreviewRenderer::ClockRenderer clockPreviewRenderer(const Clock& clock);

}  // namespace glow
