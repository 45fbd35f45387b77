/*
 * Converts text to a 32-bit integer with std::from_chars, which takes neither leading blanks nor a
 * plus sign, so both are skipped by hand first.
 */
#include "core/common/decimal.h"

#include <charconv>

namespace glow {

std::optional<int32_t> parseDecimal(const QByteArray& text) {
    const char* p = text.constData();
    const char* end = p + text.size();
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    if (p < end && *p == '+') ++p;
    if (p == end) return std::nullopt;
    int32_t value = 0;
    auto [stop, error] = std::from_chars(p, end, value, 10);
    if (error != std::errc() || stop != end) return std::nullopt;
    // from_chars reads a minus itself, so without this test "+-5" would come out as -5.
    if (p > text.constData() && p[-1] == '+' && *p == '-') return std::nullopt;
    return value;
}

std::optional<int32_t> parseDecimal(const QString& text) {
    return parseDecimal(text.toLatin1());
}

QString conversionErrorText(const QString& field, const QString& text) {
    QString message = QStringLiteral("'%1' 不是有效的整数").arg(text);
    return field.isEmpty() ? message : field + QStringLiteral(": ") + message;
}

}  // namespace glow
