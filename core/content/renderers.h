// The pictures of areas: text drawn in the controller's fonts, rich text
// drawn on the PC (dot matrix), the vertical band rule, and the preview of an
// area rebuilt from its record alone.
//
// Every picture is 32-bit RGB on black, drawn without antialiasing, so that
// a pixel is black, red, green or yellow and the bit-plane conversion
// classifies each one exactly. Nothing here writes files: callers save the
// pictures (savePreview) where they belong.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <functional>

#include "core/content/markup.h"
#include "core/programs/preview.h"

class QTextDocument;

namespace glow {

// Vertical alignments; kNoVertical leaves the picture as drawn.
inline constexpr int kVerticalTop = 0;
inline constexpr int kVerticalMiddle = 1;
inline constexpr int kVerticalBottom = 2;
inline constexpr int kNoVertical = -1;

// A font of the controller: its name as the controller reports it (GBK) and
// its size in pixels.
struct ControllerFont {
    QByteArray name;
    int size = 0;
};

// How text lies in an area: line spacing in pixels (0..15), horizontal
// alignment 0 left, 1 centre, 2 right, and a vertical alignment or none.
struct TextLayout {
    int spacing = 0;
    int horizontal = 0;
    int vertical = kNoVertical;
    // From an area's layout byte, with its vertical alignment.
    static TextLayout fromLayoutByte(uint8_t layout);
};

// The family the PC draws a controller font with: the font of that name
// when installed, else an installed Chinese font.
QString drawingFamily(const QByteArray& controllerFontName);
// A font family as rich text names it, followed by the Chinese font the PC
// draws with when it lacks that family ("宋体" on a PC without it).
QStringList familiesWithFallback(const QString& family);

// Text in the controller's font: each line drawn in cells of size/2 pixels
// a byte (a double-byte character takes two), each character in the colour
// of its code; lines start at y = spacing and step by size + spacing; a
// line is placed by its picture's width (byte length x size/2) at x = 0,
// (W - w)/2 or W - w; then the vertical band rule. A null picture when the
// size is not drawable (W or H outside 1..kMaxPreviewSide).
QImage renderControllerFont(const QList<markup::Line>& lines, const ControllerFont& font,
                            const TextLayout& layout, QSize size);

// The rich text drawn at the box's size on black (a line width of the box's
// width, the document's own fonts, sizes, styles, colours, alignment and
// line spacing, at 96 dpi), then the vertical band rule.
QImage renderDotMatrix(const QTextDocument& document, QSize size, int vertical);

// The vertical band rule: the rows from the first to the last that hold a
// non-black pixel are moved to the top (0), the middle (H/2 - h/2) or the
// bottom (H - h) of a black picture of the same size. A picture with no lit
// pixel gives a band of its first row. Other alignments leave it as it is.
QImage alignBand(const QImage& picture, int vertical);

// The area picture of a text area (type 1) from its record: the markup
// parsed and drawn with the font and size of its prefix and the layout
// byte's spacing and alignments, at content width x height. A null picture
// for an empty markup or one without a readable size.
QImage renderTextArea(const AreaRecord& area);

// Area pictures from records: text areas drawn in the controller's font,
// dot-matrix and picture areas decoded from their planes, clock areas by
// the clock renderer once one is set (a black picture of W x H until then).
class ContentPreviewRenderer : public PreviewRenderer {
public:
    using ClockRenderer = std::function<QImage(const AreaRecord&, const AreaPlace&)>;
    void setClockRenderer(ClockRenderer renderer) { clock_ = std::move(renderer); }
    QImage render(const AreaRecord& area, const AreaPlace& place) override;

private:
    ClockRenderer clock_;
};

}  // namespace glow
