// Files and frames carry GBK bytes; the user interface works in Unicode.
#pragma once

#include <QByteArray>
#include <QString>

namespace glow {

QString fromGbk(const QByteArray& bytes);
QByteArray toGbk(const QString& text);

// The longest prefix of `bytes` of at most maxBytes that does not split a
// two-byte GBK character.
QByteArray cutGbk(const QByteArray& bytes, int maxBytes);

// The NUL-terminated text of a fixed-width field.
template <size_t N>
QByteArray fieldBytes(const char (&field)[N]) {
    return QByteArray(field, int(qstrnlen(field, N)));
}

// Stores bytes into a fixed-width field as NUL-terminated text, cut at a
// character boundary to width - 1 bytes. Returns false when it had to cut.
template <size_t N>
bool setField(char (&field)[N], const QByteArray& bytes) {
    QByteArray fitting = cutGbk(bytes, int(N) - 1);
    std::fill(field, field + N, '\0');
    std::copy(fitting.begin(), fitting.end(), field);
    return fitting.size() == bytes.size();
}

}  // namespace glow
