/*
 * Converts between GBK and Unicode with Qt's codecs, and cuts GBK text by walking from its start,
 * because a trail byte alone can look like ASCII or a lead byte.
 */
#include "core/common/gbk.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace glow {

QString fromGbk(const QByteArray& bytes) {
    QStringDecoder decoder("GBK");
    return decoder.decode(bytes);
}

QByteArray toGbk(const QString& text) {
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
}

QByteArray cutGbk(const QByteArray& bytes, int maxBytes) {
    if (bytes.size() <= maxBytes) return bytes;
    int end = 0;
    while (end < bytes.size()) {
        int width = static_cast<unsigned char>(bytes[end]) >= 0x81 ? 2 : 1;
        if (end + width > maxBytes) break;
        end += width;
    }
    return bytes.left(end);
}

}  // namespace glow
