/*
 * Builds the content of one sign area from marked-up text or a BMP and stores it with its preview
 * picture. Both paths fill a separate copy of the area's record, so a refused check leaves the
 * sign table as it was. commit() then hands the finished copy to CPro, which puts it into the
 * sign's record if the area is still in use. previewAreaText() shares composeText() with the
 * storing path but stops after drawing, so the two apply the same checks.
 */
#include "core/content/area_content.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "core/common/gbk.h"
#include "core/content/area_editor.h"
#include "core/device/link.h"
#include "core/programs/cpro.h"
#include "core/programs/sign_table.h"

namespace glow {

// Counts the bytes of one plane: 256 x 128 gives 32 * 128 = 4,096, which still fits with two
// planes, while 256 x 256 gives 8,192 and fits only with one. The division drops a partial byte,
// so callers first make sure the width is a multiple of 8.
QString capacityRefusal(int width, int height, uint8_t colourMode) {
    const int planeBytes = width / 8 * height;
    if (colourMode == kRedGreen && planeBytes >= 4097) return editor_text::twoPlanesTooBig();
    if (colourMode != kRedGreen && planeBytes >= 8193) return editor_text::onePlaneTooBig();
    return {};
}

namespace {

// The result points into `pixels` and owns nothing, so the image must outlive it unchanged.
// Starting at row `top` passes a band without copying it.
GlowBitmap bitmapOf(const QImage& pixels, int top, int rows) {
    return GlowBitmap{pixels.width(), rows, int32_t(pixels.bytesPerLine()), GLOW_PIXELS_BGRX32,
                      pixels.constScanLine(top)};
}

}  // namespace

uint8_t pictureColourMode(const QImage& picture) {
    if (picture.isNull()) return kNoColour;
    const QImage pixels = picture.convertToFormat(QImage::Format_RGB32);
    // The conversion finds the mode but converts only what fits its buffer:
    // a band of rows whose two planes fit is classified at a time.
    const int rows = std::max(1, (GLOW_IMAGE_BUFFER_SIZE / 2) * 8 / std::max(1, pixels.width()));
    bool red = false, green = false;
    std::array<uint8_t, GLOW_IMAGE_BUFFER_SIZE> scratch{};
    // A band has at least one row even for a very wide picture; with zero rows `top` would never
    // advance.
    for (int top = 0; top < pixels.height(); top += rows) {
        const GlowBitmap band = bitmapOf(pixels, top, std::min(rows, pixels.height() - top));
        const int32_t mode = _QV_NET_Scan_Bel_Tor(&band, scratch.data());
        if (mode == kRedGreen) return kRedGreen;
        red = red || mode == kRed;
        green = green || mode == kGreen;
    }
    // Red only in the top band and green only in a lower one means that no single band reported
    // both, so the flags are joined here.
    if (red && green) return kRedGreen;
    return red ? kRed : green ? kGreen : kNoColour;
}

bool storePlanes(const QImage& picture, AreaRecord& area) {
    if (picture.isNull()) return false;
    const QImage pixels = picture.convertToFormat(QImage::Format_RGB32);
    const GlowBitmap bitmap = bitmapOf(pixels, 0, pixels.height());
    const int32_t mode = _QV_NET_Scan_Bel_Tor(&bitmap, area.content);
    if (mode < 0) return false;
    area.colourMode = uint8_t(mode);
    // A 64 x 32 picture takes 8 * 32 = 256 bytes in one plane and 16 * 32 = 512 in two. Within the
    // capacity rule the length stays at or below 8,192, which fits 16 bits.
    area.contentLength =
        uint16_t((mode == kRedGreen ? pixels.width() / 4 : pixels.width() / 8) * pixels.height());
    return true;
}

// The order matters: the sign is checked before its record is fetched, and the program before it
// is used as an index to count its areas.
bool isUsedArea(const SignTable& signs, const AreaPlace& place) {
    if (!SignTable::validSign(place.sign)) return false;
    const SignRecord& record = signs.record(place.sign);
    return place.program >= 0 && place.program < usedPrograms(record) && place.area >= 0 &&
           place.area < usedAreas(record.programs[place.program]);
}

namespace {

AreaWrite refused(const QString& message) {
    return AreaWrite{false, message};
}

// Stores the area, writes set.dat and then the preview picture. The area must
// still be there when set.dat is read again first (another program's change).
AreaWrite commit(CPro& store, const AreaPlace& place, const AreaRecord& area,
                 const QImage& picture) {
    const StoreResult result = store.modify(
        place.sign,
        [&](SignRecord& record) {
            // The caller's check was made against the table before this fresh read, so the upper
            // bounds are tested again before indexing.
            if (place.program >= usedPrograms(record) ||
                place.area >= usedAreas(record.programs[place.program]))
                return StoreResult::refused(QStringLiteral("没有这个区域"));
            record.programs[place.program].areas[place.area] = area;
            return StoreResult::done();
        },
        [&] { return store.writePreview(place.sign, place.program, place.area, picture); });
    if (!result.clean()) {
        // `ok` is false even when the record was stored and only its preview failed, so a caller
        // must not take it to mean that nothing changed; `kind` and the message tell the cases
        // apart.
        AreaWrite write = refused(result.message);
        // Done with a message: a preview beside the record failed.
        write.kind = result.ok() ? StoreResult::Kind::Failed : result.kind;
        return write;
    }
    return AreaWrite{true, {}};
}

}  // namespace

namespace {

// The area as the text makes it, or the refusal.
AreaWrite composeText(const SignTable& signs, const AreaPlace& place,
                      const QList<markup::Line>& lines, const ControllerFont& font,
                      const TextLayout& layout, QSize box, AreaRecord& area) {
    if (!isUsedArea(signs, place)) return refused(QStringLiteral("没有这个区域"));
    // Starting from the stored area keeps the fields that text does not set, such as its position.
    area = signs.record(place.sign).programs[place.program].areas[place.area];
    if (box.isEmpty()) box = QSize(area.contentWidth, area.contentHeight);
    if (box.width() % 8 != 0) return refused(editor_text::widthNotMultipleOf8());
    // A stored size of 0 x 0 passes the test above, as 0 % 8 is 0, and is stopped here. An empty
    // `box` was already replaced by the stored size.
    if (box.width() < 1 || box.width() > kMaxPreviewSide || box.height() < 1 ||
        box.height() > kMaxPreviewSide)
        return refused(QStringLiteral("区域宽高必须在1到%1之间").arg(kMaxPreviewSide));
    if (font.name.isEmpty() || font.size <= 0 || font.size > 99)
        return refused(QStringLiteral("字库名称不能为空，字库大小必须在1到99之间"));
    const markup::Built built = markup::build(lines, font.name, font.size);
    if (!built.ok()) return refused(markup::limitMessage(built));

    area.contentWidth = uint16_t(box.width());
    area.contentHeight = uint16_t(box.height());
    const uint8_t mode = markup::colourMode(built.bytes);
    // The limit applies to the box as pixels, not to the length of the markup, so a short text in
    // a large two-colour box can be refused.
    const QString capacity = capacityRefusal(area.contentWidth, area.contentHeight, mode);
    if (!capacity.isEmpty()) return refused(capacity);
    area.contentType = kFontText;
    area.number = uint8_t(place.area + 1);
    // Packs three settings into one byte: horizontal in bits 0-1, vertical in bits 2-3, spacing in
    // bits 4-7. Values 1, 2 and 3 give 1 + 8 + 48 = 57. The clamps keep a value from spilling into
    // its neighbour's bits.
    area.layout =
        uint8_t(std::clamp(layout.horizontal, 0, 2) | std::clamp(layout.vertical, 0, 2) << 2 |
                std::clamp(layout.spacing, 0, 15) << 4);
    // Clears what a longer earlier content would otherwise leave behind the new bytes.
    std::fill(std::begin(area.content), std::end(area.content), 0);
    std::memcpy(area.content, built.bytes.constData(), size_t(built.bytes.size()));
    area.contentLength = uint16_t(built.bytes.size());
    area.colourMode = mode;
    return AreaWrite{true, {}};
}

}  // namespace

AreaWrite setAreaText(SignTable& signs, CPro& store, const AreaPlace& place,
                      const QList<markup::Line>& lines, const ControllerFont& font,
                      const TextLayout& layout, QSize box) {
    auto area = std::make_unique<AreaRecord>();
    const AreaWrite composed = composeText(signs, place, lines, font, layout, box, *area);
    if (!composed.ok) return composed;
    // Drawn from the finished record, not from the arguments, so the preview shows what is stored.
    const QImage picture = renderTextArea(*area);
    return commit(store, place, *area, picture);
}

AreaWrite previewAreaText(const SignTable& signs, const AreaPlace& place,
                          const QList<markup::Line>& lines, const ControllerFont& font,
                          const TextLayout& layout, QSize box, QImage* picture) {
    auto area = std::make_unique<AreaRecord>();
    const AreaWrite composed = composeText(signs, place, lines, font, layout, box, *area);
    // After a refusal *picture keeps what it held; a null pointer runs the checks alone.
    if (composed.ok && picture) *picture = renderTextArea(*area);
    return composed;
}

namespace {

AreaWrite storePicture(SignTable& signs, CPro& store, const AreaPlace& place, bool loadedOk,
                       const QImage& loaded, const QString& name) {
    // Asked before the load result, because the callers also report a failed load when the area is
    // missing, and that case needs its own message.
    if (!isUsedArea(signs, place)) return refused(QStringLiteral("没有这个区域"));
    if (!loadedOk || loaded.width() > kMaxPreviewSide || loaded.height() > kMaxPreviewSide)
        return refused(editor_text::notABitmap(name));
    // Rounds the width up to whole bytes: 13 becomes (13 + 7) / 8 * 8 = 16, which leaves three
    // black columns on the right.
    QImage picture = blackPicture((loaded.width() + 7) / 8 * 8, loaded.height());
    const QImage source = loaded.convertToFormat(QImage::Format_RGB32);
    // Copied row by row because the two images can differ in line length; writing only the
    // source's width keeps the added columns black.
    for (int y = 0; y < source.height(); ++y)
        std::memcpy(picture.scanLine(y), source.constScanLine(y),
                    size_t(source.width()) * sizeof(QRgb));

    // Must come before storePlanes(), which converts straight into the record's content buffer.
    const QString capacity =
        capacityRefusal(picture.width(), picture.height(), pictureColourMode(picture));
    if (!capacity.isEmpty()) return refused(capacity);
    auto area = std::make_unique<AreaRecord>(
        signs.record(place.sign).programs[place.program].areas[place.area]);
    area->contentType = kPicture;
    area->number = uint8_t(place.area + 1);
    area->contentWidth = uint16_t(picture.width());
    area->contentHeight = uint16_t(picture.height());
    if (!storePlanes(picture, *area)) return refused(capacityRefusal(8192, 8, kRed));
    return commit(store, place, *area, picture);
}

}  // namespace

AreaWrite setAreaPicture(SignTable& signs, CPro& store, const AreaPlace& place,
                         const QString& bmpPath) {
    QImage loaded;
    // The && skips decoding when there is no such area. Naming the format makes files of another
    // image type fail to load.
    const bool ok = isUsedArea(signs, place) && loaded.load(bmpPath, "BMP");
    return storePicture(signs, store, place, ok, loaded, bmpPath);
}

AreaWrite setAreaPictureBytes(SignTable& signs, CPro& store, const AreaPlace& place,
                              const QByteArray& bmp, const QString& name) {
    QImage loaded;
    const bool ok = isUsedArea(signs, place) && loaded.loadFromData(bmp, "BMP");
    return storePicture(signs, store, place, ok, loaded, name);
}

QJsonObject describeArea(const AreaRecord& area) {
    // Indexed by contentType, so a new type needs both an entry here and a higher bound below; a
    // type beyond the table gets an empty name but keeps its number.
    static const char* const kTypeNames[] = {"",         "字库形式", "点阵形式",
                                             "图片形式", "时间形式", "时间形式"};
    QJsonObject o;
    o["number"] = area.number;
    o["type"] = area.contentType;
    o["typeName"] =
        area.contentType <= 5 ? QString::fromUtf8(kTypeNames[area.contentType]) : QString();
    o["x"] = int(area.x);
    o["y"] = int(area.y);
    o["width"] = int(area.width);
    o["height"] = int(area.height);
    o["contentWidth"] = int(area.contentWidth);
    o["contentHeight"] = int(area.contentHeight);
    o["horizontal"] = area.horizontalAlignment();
    o["vertical"] = area.verticalAlignment();
    o["lineSpacing"] = area.lineSpacing();
    o["colourMode"] = area.colourMode;
    o["contentLength"] = int(area.contentLength);
    // Other types get no "markup" key at all. The length comes from usedContent(), so the unused
    // rest of the buffer is not turned into text.
    if (area.contentType == kFontText || area.contentType == kClock ||
        area.contentType == kClockOther)
        o["markup"] = fromGbk(markup::fromContent(area.content, usedContent(area).size()));
    return o;
}

}  // namespace glow
