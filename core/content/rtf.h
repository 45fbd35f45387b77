// Rich text files of dot-matrix areas (Rtf/<n>/<p>/<a>.rtf): the part of RTF
// that rich edit controls write and read. Fonts with their character sets,
// the colour table, bold, italic, underline, size, colour, font, paragraph
// alignment and line spacing, paragraphs, "\'hh" bytes in the font's code
// page (GBK for character set 134), "\uN" with its fallback, ignorable
// destinations and nested groups. Unknown control words are skipped.
//
// Qt Core only, so that the fuzz target can take it alone.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

namespace glow::rtf {

// Input limits: a bigger file or a deeper nesting is refused as damaged.
inline constexpr qsizetype kMaxInputBytes = 4 * 1024 * 1024;
inline constexpr int kMaxDepth = 200;
inline constexpr qsizetype kMaxTextChars = 1024 * 1024;

struct CharFormat {
    QString family;       // empty: the document's default font
    int charset = 134;    // of the font; 134 GB2312 (GBK), 0 ANSI, ...
    int halfPoints = 24;  // \fs: 12 pt unless the file says otherwise
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool hasColour = false;  // false: the automatic colour
    uint32_t colour = 0;     // 0xRRGGBB
    friend bool operator==(const CharFormat&, const CharFormat&) = default;
};

struct Run {
    QString text;  // U+2028 for a line break inside the paragraph
    CharFormat format;
};

enum class Align { Left, Centre, Right, Justify };

// \slN with \slmult: N > 0 at least N twips, N < 0 exactly -N twips,
// with \slmult1 N/240 lines; 0 single spacing.
enum class Spacing { Single, AtLeast, Exact, Multiple };

struct Paragraph {
    Align align = Align::Left;
    Spacing spacing = Spacing::Single;
    int spacingTwips = 0;  // positive
    QList<Run> runs;
    QString text() const;
};

struct Document {
    QList<Paragraph> paragraphs;
    QString text() const;  // paragraphs joined by '\n'
};

struct ReadResult {
    bool ok = false;
    QString error;  // why a file was refused
    Document document;
};

// Reads RTF bytes. Refused: no "{\rtf" at the start, more than
// kMaxInputBytes, nesting deeper than kMaxDepth, a file that ends inside a
// group, or more than kMaxTextChars of text.
ReadResult read(const QByteArray& bytes);

// RTF that rich edit controls, WordPad and LibreOffice open: fonts with
// character set 134, text in GBK as "\'hh", characters outside GBK as "\uN",
// exact line spacing as "\sl-N\slmult0".
QByteArray write(const Document& document);

}  // namespace glow::rtf
