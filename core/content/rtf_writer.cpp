/*
 * Writes the document model as RTF in two passes: the first collects the fonts and colours,
 * because their tables stand before the text, and the second writes the paragraphs with references
 * into those tables. TextWriter escapes font names and run text alike, so the output is plain
 * ASCII. Character formatting goes out as differences from the previous run, which relies on both
 * passes naming fonts and colours in the same way.
 */
#include <QStringEncoder>

#include "core/content/rtf.h"

namespace glow::rtf {

namespace {

QByteArray hexByte(uint8_t byte) {
    static const char digits[] = "0123456789abcdef";
    QByteArray out("\\'");
    out += digits[byte >> 4];
    out += digits[byte & 15];
    return out;
}

// Text in GBK: ASCII as it is (RTF's own characters escaped), other
// characters as "\'hh" bytes, characters GBK lacks as "\uN?".
class TextWriter {
public:
    QByteArray escape(const QString& text) {
        QByteArray out;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            const char16_t u = c.unicode();
            if (u == '\\' || u == '{' || u == '}') {
                out += '\\';
                out += char(u);
            } else if (u == '\t') {
                // The space belongs to the control word and is not text; without it a following
                // digit or letter would be read as part of the word.
                out += "\\tab ";
            } else if (u == 0x2028 || u == '\n' || u == '\r') {
                out += "\\line ";
            } else if (u < 0x20) {
                continue;
            } else if (u < 0x80) {
                out += char(u);
            } else {
                // A surrogate pair goes as two \u; GBK holds neither half.
                const bool pair =
                    c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
                const QString one = pair ? text.mid(i, 2) : QString(c);
                QByteArray bytes = pair ? QByteArray() : gbk_.encode(one);
                // The error would otherwise stick to the encoder and spoil the characters after
                // this one.
                if (gbk_.hasError()) {
                    gbk_.resetState();
                    bytes.clear();
                }
                // Second bytes in GBK start at 0x40, above '?' (0x3F), so a '?' here can only be a
                // replacement. A real '?' is ASCII and was written above.
                if (!bytes.isEmpty() && !bytes.contains('?')) {
                    for (char b : bytes) out += hexByte(uint8_t(b));
                } else {
                    for (QChar half : one)
                        out += "\\u" + QByteArray::number(int(int16_t(half.unicode()))) + '?';
                }
                if (pair) ++i;
            }
        }
        return out;
    }

private:
    QStringEncoder gbk_{"GBK", QStringEncoder::Flag::Stateless};
};

const char* alignWord(Align align) {
    switch (align) {
        case Align::Centre:
            return "\\qc";
        case Align::Right:
            return "\\qr";
        case Align::Justify:
            return "\\qj";
        case Align::Left:
            break;
    }
    return "\\ql";
}

}  // namespace

QByteArray write(const Document& document) {
    TextWriter text;
    QStringList fonts;
    QList<uint32_t> colours;
    for (const Paragraph& p : document.paragraphs)
        for (const Run& run : p.runs) {
            // The same substitute name is used again when the runs are written; if the two
            // differed, indexOf() would give -1 there.
            const QString family =
                run.format.family.isEmpty() ? QStringLiteral("宋体") : run.format.family;
            if (!fonts.contains(family)) fonts << family;
            if (run.format.hasColour && !colours.contains(run.format.colour))
                colours << run.format.colour;
        }
    // \deff0 in the header needs a font 0 even when there is no run.
    if (fonts.isEmpty()) fonts << QStringLiteral("宋体");

    QByteArray out = "{\\rtf1\\ansi\\ansicpg936\\deff0\\deflang1033\\deflangfe2052";
    out += "{\\fonttbl";
    for (int i = 0; i < fonts.size(); ++i)
        out +=
            "{\\f" + QByteArray::number(i) + "\\fnil\\fcharset134 " + text.escape(fonts[i]) + ";}";
    out += "}\r\n";
    if (!colours.isEmpty()) {
        // The leading ';' makes entry 0 the automatic colour, so the first collected colour is
        // \cf1, hence the + 1 further down.
        out += "{\\colortbl ;";
        for (uint32_t c : colours)
            out += "\\red" + QByteArray::number((c >> 16) & 0xFF) + "\\green" +
                   QByteArray::number((c >> 8) & 0xFF) + "\\blue" + QByteArray::number(c & 0xFF) +
                   ';';
        out += "}\r\n";
    }
    out += "\\viewkind4\\uc1";

    // Character formatting is written as changes from the run before; a
    // space ends the control words before text.
    CharFormat last;
    int lastFont = -1;
    // Makes the first run state its whole format, since last holds no written values yet.
    bool first = true;
    // True while the output ends in a control word that still needs a space before text.
    bool delimit = false;
    auto word = [&](const QByteArray& w) {
        out += w;
        delimit = true;
    };
    for (const Paragraph& p : document.paragraphs) {
        // \pard stops the alignment and spacing of the previous paragraph from carrying over. It
        // leaves character formatting alone, so last stays valid across paragraphs.
        word(QByteArray("\\pard") + alignWord(p.align));
        // The sign tells exact from at least: 400 twips become \sl-400 for Exact and \sl400 for
        // AtLeast.
        switch (p.spacing) {
            case Spacing::Exact:
                word("\\sl-" + QByteArray::number(p.spacingTwips) + "\\slmult0");
                break;
            case Spacing::AtLeast:
                word("\\sl" + QByteArray::number(p.spacingTwips) + "\\slmult0");
                break;
            case Spacing::Multiple:
                word("\\sl" + QByteArray::number(p.spacingTwips) + "\\slmult1");
                break;
            case Spacing::Single:
                break;
        }
        for (const Run& run : p.runs) {
            const CharFormat& f = run.format;
            const int font =
                int(fonts.indexOf(f.family.isEmpty() ? QStringLiteral("宋体") : f.family));
            if (first || font != lastFont) word("\\f" + QByteArray::number(font));
            if (first || f.halfPoints != last.halfPoints)
                word("\\fs" + QByteArray::number(f.halfPoints));
            if (first || f.hasColour != last.hasColour || f.colour != last.colour)
                word("\\cf" +
                     QByteArray::number(f.hasColour ? int(colours.indexOf(f.colour)) + 1 : 0));
            if (first || f.bold != last.bold) word(f.bold ? "\\b" : "\\b0");
            if (first || f.italic != last.italic) word(f.italic ? "\\i" : "\\i0");
            if (first || f.underline != last.underline) word(f.underline ? "\\ul" : "\\ulnone");
            const QByteArray escaped = text.escape(run.text);
            // Without the space, \fs24 before the text "5" would read as \fs245. An empty run
            // leaves delimit set for the next one.
            if (delimit && !escaped.isEmpty()) out += ' ';
            if (!escaped.isEmpty()) delimit = false;
            out += escaped;
            last = f;
            lastFont = font;
            first = false;
        }
        // Also written after the last paragraph; read() makes no extra paragraph of the empty
        // rest, so the count survives a round trip.
        out += "\\par\r\n";
        delimit = false;
    }
    out += "}\r\n";
    return out;
}

}  // namespace glow::rtf
