// The editor's rich text (a QTextDocument) and what it turns into: lines of
// coloured GBK runs for the markup and the controller-font renderer, and the
// RTF model of the rich text files.
#pragma once

#include <QList>
#include <QRgb>
#include <QString>

#include "core/content/markup.h"
#include "core/content/rtf.h"

class QTextDocument;
class QTextCharFormat;

namespace glow {

// Exact colours of text and previews: red 0x0000FF, green 0x008000 and
// yellow 0x00FFFF as Windows colour values.
inline constexpr QRgb kTextRed = 0xFFFF0000;
inline constexpr QRgb kTextGreen = 0xFF008000;
inline constexpr QRgb kTextYellow = 0xFFFFFF00;

// Colour code of a text colour: exactly red 1, exactly green 2, anything else 3.
uint8_t colourCode(QRgb colour);
// The colour of a code: 1 red, 2 green, 3 yellow; any other code red.
QRgb codeColour(uint8_t code);

// The text's colour as the editor sees it: characters without a colour of
// their own have the box's colour, red.
QRgb textColour(const QTextCharFormat& format);

// Lines of the document (paragraphs, and line breaks inside them) as GBK
// runs coloured by code. Characters GBK lacks become '?'.
QList<markup::Line> markupLines(const QTextDocument& document);
// The text of the lines as GBK, one byte array per line.
QList<QByteArray> lineBytes(const QTextDocument& document);

// Fills the document with the lines, each run in its code's colour, on top
// of `base` (font and size of the box).
void fillFromMarkup(QTextDocument& document, const QList<markup::Line>& lines,
                    const QTextCharFormat& base);

// The document as the RTF model, and back.
rtf::Document toRtf(const QTextDocument& document);
void fromRtf(const rtf::Document& rtf, QTextDocument& document);

// Exact line spacing of the dot-matrix text, 20 twips (one point) a step:
// in pixels of a 96-dpi screen.
double twipsToPixels(int twips);

}  // namespace glow
