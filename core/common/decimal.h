// Integers in INI files and edit boxes are decimal text.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace glow {

// A decimal integer with an optional sign, leading blanks allowed; anything
// else (empty text, trailing characters, out of the 32-bit range) is no number.
std::optional<int32_t> parseDecimal(const QByteArray& text);
std::optional<int32_t> parseDecimal(const QString& text);

// The one conversion error of the program, for a text that is not a decimal
// integer, naming the field it was typed into: "端口: 'abc' 不是有效的整数".
// Without a field the text starts at the quote.
QString conversionErrorText(const QString& field, const QString& text);

}  // namespace glow
