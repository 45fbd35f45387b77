/*
 * Converts a rich text document to and from two other forms: lines of GBK bytes with a colour code
 * per byte, and the paragraphs and runs of an RTF document. The line form keeps only text and
 * three colours, while the RTF form also carries fonts, styles, alignment and line spacing.
 * forEachLine does the walk behind both line functions, so their results match line for line. The
 * two filling functions clear the target document first and reuse the empty block that this
 * leaves.
 */
#include "core/content/rich_document.h"

#include "core/content/renderers.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <cmath>

namespace glow {

// The alpha byte is forced to opaque so that only the RGB part decides. Only the exact red and
// green match; black, white or a slightly different red all become yellow.
uint8_t colourCode(QRgb colour) {
    colour |= 0xFF000000;
    if (colour == kTextRed) return markup::kCodeRed;
    if (colour == kTextGreen) return markup::kCodeGreen;
    return markup::kCodeYellow;
}

// An unknown code becomes red, unlike an unknown colour, which colourCode turns into yellow.
QRgb codeColour(uint8_t code) {
    switch (code) {
        case markup::kCodeGreen:
            return kTextGreen;
        case markup::kCodeYellow:
            return kTextYellow;
        default:
            return kTextRed;
    }
}

// Text with no foreground brush counts as red, so uncoloured text gets the red code and is written
// to RTF as red.
QRgb textColour(const QTextCharFormat& format) {
    const QBrush brush = format.foreground();
    if (brush.style() == Qt::NoBrush) return kTextRed;
    return brush.color().rgb();
}

namespace {

// One character (a code point) at a time, in GBK.
class GbkCharacters {
public:
    // A character that GBK cannot hold becomes a single "?", so the line keeps a place for it. The
    // reset clears the error, which would otherwise still be set for the next character.
    QByteArray bytes(const QString& character) {
        QByteArray out = encoder_.encode(character);
        if (encoder_.hasError() || out.isEmpty()) {
            encoder_.resetState();
            return QByteArray("?");
        }
        return out;
    }

private:
    QStringEncoder encoder_{"GBK", QStringEncoder::Flag::Stateless};
};

template <typename Visit>
void forEachLine(const QTextDocument& document, Visit&& visit) {
    GbkCharacters gbk;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QByteArray bytes;
        QList<uint8_t> codes;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid()) continue;
            const uint8_t code = colourCode(textColour(fragment.charFormat()));
            const QString text = fragment.text();
            for (qsizetype i = 0; i < text.size(); ++i) {
                const QChar c = text[i];
                if (c == QChar(0x2028) || c == QChar::LineSeparator) {
                    visit(bytes, codes);
                    bytes.clear();
                    codes.clear();
                    continue;
                }
                // This character stands for an embedded object such as an image, which has no text
                // to send.
                if (c == QChar::ObjectReplacementCharacter) continue;
                // Both halves of a surrogate pair are encoded together, so a character outside GBK
                // gives one "?" and not two.
                const bool pair = c.isHighSurrogate() && i + 1 < text.size();
                const QByteArray b = gbk.bytes(pair ? text.mid(i, 2) : QString(c));
                if (pair) ++i;
                bytes += b;
                // A double-byte character adds its code twice, to keep codes as long as bytes.
                for (int k = 0; k < b.size(); ++k) codes.append(code);
            }
        }
        visit(bytes, codes);
    }
}

}  // namespace

QList<markup::Line> markupLines(const QTextDocument& document) {
    QList<markup::Line> lines;
    forEachLine(document, [&](const QByteArray& bytes, const QList<uint8_t>& codes) {
        lines.append(markup::runsOf(bytes, codes));
    });
    return lines;
}

QList<QByteArray> lineBytes(const QTextDocument& document) {
    QList<QByteArray> lines;
    forEachLine(document,
                [&](const QByteArray& bytes, const QList<uint8_t>&) { lines.append(bytes); });
    return lines;
}

void fillFromMarkup(QTextDocument& document, const QList<markup::Line>& lines,
                    const QTextCharFormat& base) {
    document.clear();
    QTextCursor cursor(&document);
    cursor.setCharFormat(base);
    QStringDecoder gbk("GBK", QStringDecoder::Flag::Stateless);
    for (int i = 0; i < lines.size(); ++i) {
        // The first line goes into the block left by clear; a new block before it would put a
        // blank line at the top.
        if (i > 0) cursor.insertBlock(cursor.blockFormat(), base);
        for (const markup::Segment& run : lines[i]) {
            QTextCharFormat format = base;
            // The run's code replaces whatever colour base has; its other properties are kept.
            format.setForeground(QColor::fromRgb(codeColour(run.code)));
            cursor.insertText(gbk.decode(run.bytes), format);
        }
    }
}

// ---------------------------------------------------------------- RTF

double twipsToPixels(int twips) {
    // There are 1440 twips to an inch and 96 pixels, so 15 twips make a pixel and 240 make 16.
    return twips * 96.0 / 1440.0;
}

namespace {

// Takes only the first family, so a fallback that fromRtf added after it is not written back as
// the document's font.
QString familyOf(const QTextCharFormat& format, const QTextDocument& document) {
    const QStringList families = format.fontFamilies().toStringList();
    if (!families.isEmpty() && !families.first().isEmpty()) return families.first();
    return document.defaultFont().family();
}

double pointSizeOf(const QTextCharFormat& format, const QTextDocument& document) {
    if (format.hasProperty(QTextFormat::FontPointSize)) return format.fontPointSize();
    const QFont font = document.defaultFont();
    // A default font set in pixels has no point size and reports -1, so 9 points stand in for it.
    return font.pointSizeF() > 0 ? font.pointSizeF() : 9.0;
}

rtf::Align alignOf(Qt::Alignment alignment) {
    if (alignment & Qt::AlignHCenter) return rtf::Align::Centre;
    if (alignment & Qt::AlignRight) return rtf::Align::Right;
    if (alignment & Qt::AlignJustify) return rtf::Align::Justify;
    return rtf::Align::Left;
}

Qt::Alignment alignmentOf(rtf::Align align) {
    switch (align) {
        case rtf::Align::Centre:
            return Qt::AlignHCenter;
        case rtf::Align::Right:
            return Qt::AlignRight;
        case rtf::Align::Justify:
            return Qt::AlignJustify;
        case rtf::Align::Left:
            break;
    }
    return Qt::AlignLeft;
}

}  // namespace

rtf::Document toRtf(const QTextDocument& document) {
    rtf::Document out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        rtf::Paragraph paragraph;
        const QTextBlockFormat bf = block.blockFormat();
        paragraph.align = alignOf(bf.alignment());
        // Fixed and minimum heights are in pixels: 16 become 240 twips. A proportional height is a
        // percentage and is stored in 240ths of a line, so 150 becomes 360. For any other type the
        // paragraph keeps its default spacing.
        if (bf.lineHeightType() == QTextBlockFormat::FixedHeight) {
            paragraph.spacing = rtf::Spacing::Exact;
            paragraph.spacingTwips = int(std::lround(bf.lineHeight() * 1440.0 / 96.0));
        } else if (bf.lineHeightType() == QTextBlockFormat::MinimumHeight) {
            paragraph.spacing = rtf::Spacing::AtLeast;
            paragraph.spacingTwips = int(std::lround(bf.lineHeight() * 1440.0 / 96.0));
        } else if (bf.lineHeightType() == QTextBlockFormat::ProportionalHeight) {
            paragraph.spacing = rtf::Spacing::Multiple;
            paragraph.spacingTwips = int(std::lround(bf.lineHeight() * 240.0 / 100.0));
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid()) continue;
            const QTextCharFormat cf = fragment.charFormat();
            rtf::Run run;
            run.text = fragment.text();
            run.format.family = familyOf(cf, document);
            // RTF sizes count half points, so 10.5 points are stored as 21; rounding keeps a size
            // such as 10.49 from dropping to 20.
            run.format.halfPoints = int(std::lround(pointSizeOf(cf, document) * 2));
            // Weight is reduced to bold or not, so a demi-bold run comes back from fromRtf as
            // bold.
            run.format.bold = cf.fontWeight() >= QFont::DemiBold;
            run.format.italic = cf.fontItalic();
            run.format.underline = cf.fontUnderline();
            run.format.hasColour = true;
            // Drops the alpha byte, which fromRtf puts back as opaque.
            run.format.colour = textColour(cf) & 0xFFFFFF;
            paragraph.runs.append(run);
        }
        out.paragraphs.append(paragraph);
    }
    return out;
}

void fromRtf(const rtf::Document& rtf, QTextDocument& document) {
    document.clear();
    QTextCursor cursor(&document);
    bool firstBlock = true;
    for (const rtf::Paragraph& p : rtf.paragraphs) {
        QTextBlockFormat bf;
        bf.setAlignment(alignmentOf(p.align));
        switch (p.spacing) {
            case rtf::Spacing::Exact:
                bf.setLineHeight(twipsToPixels(p.spacingTwips), QTextBlockFormat::FixedHeight);
                break;
            case rtf::Spacing::AtLeast:
                bf.setLineHeight(twipsToPixels(p.spacingTwips), QTextBlockFormat::MinimumHeight);
                break;
            case rtf::Spacing::Multiple:
                // The reverse of toRtf: 360 becomes 150 percent.
                bf.setLineHeight(p.spacingTwips * 100.0 / 240.0,
                                 QTextBlockFormat::ProportionalHeight);
                break;
            case rtf::Spacing::Single:
                // Sets no line height, so the block keeps the font's natural spacing.
                break;
        }
        // The cleared document already has one block. Formatting it for the first paragraph,
        // instead of inserting another, keeps the paragraph count equal on both sides.
        if (firstBlock)
            cursor.setBlockFormat(bf);
        else
            cursor.insertBlock(bf);
        firstBlock = false;
        for (const rtf::Run& run : p.runs) {
            QTextCharFormat cf;
            if (!run.format.family.isEmpty())
                cf.setFontFamilies(familiesWithFallback(run.format.family));
            // Dividing by 2.0 keeps the half point: 21 gives 10.5, where whole-number division
            // would give 10.
            cf.setFontPointSize(run.format.halfPoints / 2.0);
            cf.setFontWeight(run.format.bold ? QFont::Bold : QFont::Normal);
            cf.setFontItalic(run.format.italic);
            cf.setFontUnderline(run.format.underline);
            // Automatic colour is the box's colour, red.
            cf.setForeground(QColor::fromRgb(run.format.hasColour ? (0xFF000000 | run.format.colour)
                                                                  : kTextRed));
            QString text = run.text;
            text.replace(QChar(0x2028), QChar::LineSeparator);
            cursor.insertText(text, cf);
        }
    }
}

}  // namespace glow
