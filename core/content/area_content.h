// Giving an area its content without the editor's window: text in the
// controller's font and pictures as bit planes, with the editor's checks
// and messages and the same record, set.dat and preview writes. For scripts
// (glowctl) and for the editor's save.
#pragma once

#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QString>

#include "core/content/markup.h"
#include "core/content/renderers.h"
#include "core/programs/cpro.h"
#include "core/programs/preview.h"

namespace glow {

class CPro;
class SignTable;

// The capacity rule of a content of W x H in a colour mode: two planes need
// (W/8) x H <= 4,096 bytes, one plane <= 8,192. The refusal's message, or
// an empty text when it fits.
QString capacityRefusal(int width, int height, uint8_t colourMode);

// The colour mode the picture converts to (_QV_NET_Scan_Bel_Tor's rule),
// found band by band so that pictures of any size are classified.
uint8_t pictureColourMode(const QImage& picture);

// Converts a picture that passed the capacity rule into an area's planes:
// content, colour mode and content length (W/8 or W/4 a row). False when the
// conversion refused the picture.
bool storePlanes(const QImage& picture, AreaRecord& area);

struct AreaWrite {
    bool ok = false;
    QString message;  // why it was refused
    // What refused it: a check (Refused), or the store (Damaged, Failed).
    StoreResult::Kind kind = StoreResult::Kind::Refused;
};

// Text in the controller's font: lines of coloured runs drawn with `font`
// and laid out by `layout`, in a box of `box` (empty: the area's content
// size), whose width must be a multiple of 8 as the editor's save requires.
AreaWrite setAreaText(SignTable& signs, CPro& store, const AreaPlace& place,
                      const QList<markup::Line>& lines, const ControllerFont& font,
                      const TextLayout& layout, QSize box = {});
// The same checks and picture, stored nowhere (the preview before a save):
// the picture in *picture when it passes.
AreaWrite previewAreaText(const SignTable& signs, const AreaPlace& place,
                          const QList<markup::Line>& lines, const ControllerFont& font,
                          const TextLayout& layout, QSize box, QImage* picture);

// A BMP file as the area's picture: the content takes the picture's size,
// its width raised to a multiple of 8 with black columns.
AreaWrite setAreaPicture(SignTable& signs, CPro& store, const AreaPlace& place,
                         const QString& bmpPath);
// The same for a BMP read already (`bmp`, its bytes); `name` stands for the
// file in the messages.
AreaWrite setAreaPictureBytes(SignTable& signs, CPro& store, const AreaPlace& place,
                              const QByteArray& bmp, const QString& name);

// Type, geometry, colour mode, content length and, for text and clock
// areas, the markup as text.
QJsonObject describeArea(const AreaRecord& area);

// Whether the place names a used area of a used program.
bool isUsedArea(const SignTable& signs, const AreaPlace& place);

}  // namespace glow
