// Preview pictures of areas (Shape/<n>/<p>/<a>.bmp): 24-bit, black, the
// content in red, green and yellow.
//
// The store regenerates previews from the records alone after a list file is
// opened or a record copied (and the upload does so after reading programs).
// What draws them is a PreviewRenderer, so that the text and clock renderers
// plug in beside the bit-plane decoder.
#pragma once

#include <QImage>
#include <QString>

#include "core/programs/sign_record.h"

namespace glow {

// Preview colours, as Windows colour values 0x0000FF, 0x008000 and 0x00FFFF.
inline constexpr QRgb kPreviewRed = 0xFFFF0000;
inline constexpr QRgb kPreviewGreen = 0xFF008000;
inline constexpr QRgb kPreviewYellow = 0xFFFFFF00;

// Longest side of a preview. Bigger areas (only a damaged or foreign record
// has them) get no picture rather than a huge allocation.
inline constexpr int kMaxPreviewSide = 4096;

// Which area a preview belongs to.
struct AreaPlace {
    int sign = 0;
    int program = 0;
    int area = 0;
};

class PreviewRenderer {
public:
    virtual ~PreviewRenderer() = default;
    // The preview of one area drawn from its record; a null image when the
    // area has no picture.
    virtual QImage render(const AreaRecord& area, const AreaPlace& place) = 0;
};

// Bit-plane content (types 2 and 3) decoded at content width x height; text
// and clock areas (types 1, 4, 5) get a black picture of the area's W x H
// until the text renderer draws them; other types get no picture.
class BitPlanePreviewRenderer : public PreviewRenderer {
public:
    QImage render(const AreaRecord& area, const AreaPlace& place) override;
};

// A black picture, or a null image when a side is 0 or above kMaxPreviewSide.
QImage blackPicture(int width, int height);

// The planes of a type 2 or 3 area on a black picture of content width x
// height, by colour mode: 1 red, 2 green, 3 red plane then green plane
// (yellow where both are set), others nothing. Pixel (x, y) is bit
// 0x80 >> ((y*W + x) % 8) of byte y*(W/8) + x/8 of its plane, the packing of
// the picture conversion; the second plane starts at byte W*H/8. Bits beyond
// the 8,192 content bytes read as unlit.
QImage decodeBitPlanes(const AreaRecord& area);

// Writes a 24-bit BMP, creating the folder when missing. (The store writes
// the previews of its data folder itself, never through a link.)
bool savePreview(const QImage& image, const QString& path);
// The 24-bit BMP bytes of a preview; empty for a null image.
QByteArray encodePreview(const QImage& image);

}  // namespace glow
