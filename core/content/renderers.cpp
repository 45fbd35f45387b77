/*
 * Draws area pictures on black, either from controller markup, from a rich text document or from a
 * stored record. The renderer picks a path by content type: text areas are parsed and drawn again
 * cell by cell, bit-plane areas are decoded, and clock areas go to a callback. Both text paths
 * draw first from the top and then hand the result to alignBand, which moves the lit rows as one
 * block. Font lookups are kept for the life of the process, so the fonts found first stay in use.
 */
#include "core/content/renderers.h"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHash>
#include <QPainter>
#include <QStringDecoder>
#include <QTextCursor>
#include <QTextDocument>
#include <memory>

#include "core/content/rich_document.h"

namespace glow {

// Bits 0-1 hold the horizontal alignment, bits 2-3 the vertical and bits 4-7 the spacing: 0x25
// gives centre, middle and 2 pixels. A value of 3 is passed on as it is; drawing then treats it as
// left, and alignBand leaves the picture unmoved.
TextLayout TextLayout::fromLayoutByte(uint8_t layout) {
    TextLayout t;
    t.horizontal = layout & 0x03;
    t.vertical = (layout >> 2) & 0x03;
    t.spacing = layout >> 4;
    return t;
}

// ---------------------------------------------------------------- fonts

namespace {

// Chinese fonts to draw with when the PC lacks the controller's font, the
// sharpest first: WenQuanYi Zen Hei Sharp carries hand-made bitmaps at the
// small sizes that signs use.
const char* const kFallbackFamilies[] = {
    "WenQuanYi Zen Hei Sharp", "WenQuanYi Zen Hei",   "Noto Sans CJK SC",
    "Noto Sans Mono CJK SC",   "WenQuanYi Micro Hei", "Noto Serif CJK SC",
};

QString fallbackFamily() {
    // Worked out on the first call only, since listing the installed families is slow and the
    // answer is needed for many fonts. If none of the preferred names is installed, the first
    // family with Simplified Chinese support is taken, and an empty string means there is none.
    static const QString family = [] {
        const QStringList installed = QFontDatabase::families();
        for (const char* name : kFallbackFamilies)
            if (installed.contains(QLatin1String(name))) return QString::fromLatin1(name);
        const QStringList chinese = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
        return chinese.isEmpty() ? QString() : chinese.first();
    }();
    return family;
}

}  // namespace

QString drawingFamily(const QByteArray& controllerFontName) {
    // Keyed by the raw GBK bytes, so a repeated name skips both the decoding and the font
    // database.
    static QHash<QByteArray, QString> cache;
    auto it = cache.find(controllerFontName);
    if (it != cache.end()) return *it;
    const QString name = QStringDecoder("GBK").decode(controllerFontName);
    const QString family =
        !name.isEmpty() && QFontDatabase::hasFamily(name) ? name : fallbackFamily();
    cache.insert(controllerFontName, family);
    return family;
}

QStringList familiesWithFallback(const QString& family) {
    QStringList families{family};
    const QString fallback = fallbackFamily();
    // The fallback is added only for a family that is not installed, so an installed one keeps a
    // list of just itself.
    if (!fallback.isEmpty() && fallback != family && !QFontDatabase::hasFamily(family))
        families << fallback;
    return families;
}

// ---------------------------------------------------------------- band rule

QImage alignBand(const QImage& picture, int vertical) {
    if (vertical != kVerticalTop && vertical != kVerticalMiddle && vertical != kVerticalBottom)
        return picture;
    if (picture.isNull()) return picture;
    // Rows are read as QRgb and copied with memcpy below, which needs 32 bits a pixel whatever
    // format came in.
    const QImage source = picture.convertToFormat(QImage::Format_RGB32);
    const int width = source.width(), height = source.height();
    int first = -1, last = -1;
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            // The mask drops the top byte, which is 0xFF in this format and would make black
            // pixels count as lit.
            if ((row[x] & 0xFFFFFF) != 0) {
                if (first < 0) first = y;
                last = y;
                break;
            }
        }
    }
    if (first < 0) first = last = 0;
    const int band = last - first + 1;
    int top = 0;
    // The halves are truncated separately: a 5-row band in 16 rows starts at 8 - 2 = 6, where (16
    // - 5) / 2 would give 5. The band still fits inside the picture for any height up to the
    // picture's own.
    if (vertical == kVerticalMiddle) top = height / 2 - band / 2;
    if (vertical == kVerticalBottom) top = height - band;
    QImage result = blackPicture(width, height);
    for (int y = 0; y < band; ++y)
        std::memcpy(result.scanLine(top + y), source.constScanLine(first + y),
                    size_t(width) * sizeof(QRgb));
    return result;
}

// ---------------------------------------------------------------- controller font

namespace {

// Characters of a GBK line: a lead byte 0x81..0xFE with a byte after it
// makes a double-byte character, anything else stands alone.
struct Character {
    int byte = 0;   // first byte column
    int bytes = 1;  // 1 or 2
    uint8_t code = markup::kCodeRed;
    QString text;
};

// Joins the runs before splitting, so a double-byte character whose bytes lie in two runs is still
// found whole; it takes the colour of its lead byte. codes holds one entry per byte and must stay
// in step with bytes. For the bytes 41 D6 D0 the result is a one-byte character at column 0 and a
// two-byte one at column 1.
QList<Character> charactersOf(const markup::Line& line, QStringDecoder& gbk) {
    QByteArray bytes;
    QList<uint8_t> codes;
    for (const markup::Segment& run : line) {
        bytes += run.bytes;
        for (int i = 0; i < run.bytes.size(); ++i) codes.append(run.code);
    }
    QList<Character> characters;
    for (int i = 0; i < bytes.size();) {
        const uint8_t lead = uint8_t(bytes[i]);
        const int n = lead >= 0x81 && lead <= 0xFE && i + 1 < bytes.size() ? 2 : 1;
        Character c;
        c.byte = i;
        c.bytes = n;
        c.code = codes[i];
        c.text = gbk.decode(bytes.mid(i, n));
        characters.append(c);
        i += n;
    }
    return characters;
}

void prepare(QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
}

}  // namespace

QImage renderControllerFont(const QList<markup::Line>& lines, const ControllerFont& font,
                            const TextLayout& layout, QSize size) {
    QImage target = blackPicture(size.width(), size.height());
    if (target.isNull()) return target;
    // Half the size, rounded down, is the width of one byte. A size below 2 gives no cell, so the
    // picture stays black instead of being null.
    const int cell = font.size / 2;
    if (cell > 0 && font.size <= kMaxPreviewSide) {
        QFont face(drawingFamily(font.name));
        face.setPixelSize(font.size);
        face.setStyleStrategy(
            QFont::StyleStrategy(QFont::NoAntialias | QFont::NoSubpixelAntialias));
        face.setHintingPreference(QFont::PreferFullHinting);
        const QFontMetrics metrics(face);
        // Stateless, so a character that does not decode cannot affect the next one.
        QStringDecoder gbk("GBK", QStringDecoder::Flag::Stateless);

        // Lives only inside this block, so painting has ended before alignBand reads the picture.
        QPainter painter(&target);
        prepare(painter);
        painter.setFont(face);
        int y = layout.spacing;
        for (const markup::Line& line : lines) {
            if (y >= size.height()) break;
            const QList<Character> characters = charactersOf(line, gbk);
            int byteLength = 0;
            for (const Character& c : characters) byteLength = c.byte + c.bytes;
            const int w = byteLength * cell;
            int x = 0;
            // A line wider than the picture gets a negative x: 200 pixels centred in 128 start at
            // -36, and both ends are cut off.
            if (layout.horizontal == 1) x = (size.width() - w) / 2;
            if (layout.horizontal == 2) x = size.width() - w;
            for (const Character& c : characters) {
                const QRect box(x + c.byte * cell, y, c.bytes * cell, font.size);
                if (box.right() < 0 || box.left() >= size.width()) continue;
                // The clip, shift and scale belong to one character; without the restore below
                // they would add up along the line.
                painter.save();
                painter.setClipRect(box);
                painter.setPen(QColor::fromRgb(codeColour(c.code)));
                // A glyph wider than its cells is narrowed to them, as a
                // font of that average width would draw it.
                const int advance = metrics.horizontalAdvance(c.text);
                painter.translate(box.left(), box.top());
                if (advance > box.width() && advance > 0)
                    painter.scale(double(box.width()) / advance, 1.0);
                painter.drawText(0, metrics.ascent(), c.text);
                painter.restore();
            }
            y += font.size + layout.spacing;
        }
    }
    return alignBand(target, layout.vertical);
}

// ---------------------------------------------------------------- dot matrix

QImage renderDotMatrix(const QTextDocument& document, QSize size, int vertical) {
    QImage target = blackPicture(size.width(), size.height());
    if (target.isNull()) return target;
    // 96 dpi, as the screen the box is shown on: a 9-point font is 12 pixels.
    target.setDotsPerMeterX(3780);
    target.setDotsPerMeterY(3780);

    // The font and width changes below go to a clone, so the caller's document keeps its own
    // formats and layout.
    std::unique_ptr<QTextDocument> copy(document.clone());
    copy->documentLayout()->setPaintDevice(&target);
    QTextCursor all(copy.get());
    all.select(QTextCursor::Document);
    QTextCharFormat sharp;
    sharp.setFontStyleStrategy(
        QFont::StyleStrategy(QFont::NoAntialias | QFont::NoSubpixelAntialias));
    // Merging sets only the style strategy and leaves sizes, families and colours as they are.
    all.mergeCharFormat(sharp);
    copy->setTextWidth(size.width());

    QPainter painter(&target);
    prepare(painter);
    QAbstractTextDocumentLayout::PaintContext context;
    // Text without a colour of its own takes the palette's text colour, which matches what
    // textColour reports for it.
    context.palette.setColor(QPalette::Text, QColor::fromRgb(kTextRed));
    context.clip = QRectF(0, 0, size.width(), size.height());
    painter.setClipRect(context.clip);
    copy->documentLayout()->draw(&painter, context);
    painter.end();
    return alignBand(target, vertical);
}

// ---------------------------------------------------------------- records

QImage renderTextArea(const AreaRecord& area) {
    const QByteArray markup = markup::fromContent(area.content, usedContent(area).size());
    if (markup.isEmpty()) return {};
    const markup::Parsed parsed = markup::parse(markup);
    bool sizeOk = false;
    const int size = parsed.sizeText.toInt(&sizeOk);
    // Only a size that is not a whole number gives a null picture; one that parses but is too
    // small or too large to draw gives a black one.
    if (!sizeOk) return {};
    return renderControllerFont(parsed.lines, {parsed.fontName, size},
                                TextLayout::fromLayoutByte(area.layout),
                                QSize(area.contentWidth, area.contentHeight));
}

QImage ContentPreviewRenderer::render(const AreaRecord& area, const AreaPlace& place) {
    switch (area.contentType) {
        case kFontText:
            return renderTextArea(area);
        case kDotText:
        case kPicture:
            return decodeBitPlanes(area);
        case kClock:
        case kClockOther:
            if (clock_) return clock_(area, place);
            // Uses the area's own width and height, where text areas use the content size.
            return blackPicture(area.width, area.height);
        default:
            return {};
    }
}

}  // namespace glow
