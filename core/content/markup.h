// The text markup of areas drawn in the controller's fonts: GBK bytes in
// which every control sequence is a backslash and a capital letter and lines
// end with the two characters backslash and 'n'.
//
//   first line   \F<font>\S<size, 2 digits><segments>\n
//   later lines  <segments>\n
//   empty line   \n
//   segment      \C<colour code>\Z<byte length, 3 digits><bytes>
//
// A segment is a run of one colour; neighbouring segments of a line never
// share one. All lengths count bytes. The controller's clock markup uses the
// same prefix; prefixOf() reads it from either.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

namespace glow::markup {

// Colour codes of segments.
enum Code : uint8_t { kCodeRed = 1, kCodeGreen = 2, kCodeYellow = 3 };

// Limits of a markup: bytes in all (the terminator excluded), bytes of the
// segments of one line, segments in a line, bytes of one segment.
inline constexpr int kMaxMarkupBytes = 1023;
inline constexpr int kMaxLineBytes = 511;
inline constexpr int kMaxLineSegments = 32;
inline constexpr int kMaxSegmentBytes = 999;

struct Segment {
    uint8_t code = kCodeRed;
    QByteArray bytes;  // GBK
    friend bool operator==(const Segment&, const Segment&) = default;
};
// The runs of one line; an empty list is an empty line.
using Line = QList<Segment>;

// Cuts a line's bytes into runs of equal code; codes[i] is the code of byte i
// (both bytes of a double-byte character carry the same code).
Line runsOf(const QByteArray& bytes, const QList<uint8_t>& codes);
// The line's bytes, all runs in a row.
QByteArray lineBytes(const Line& line);

enum class Limit { None, MarkupBytes, LineBytes, LineSegments, SegmentBytes };

struct Built {
    QByteArray bytes;  // without the terminator
    Limit exceeded = Limit::None;
    int line = -1;  // 0-based line that passed a per-line limit
    int value = 0;  // what it came to
    bool ok() const { return exceeded == Limit::None; }
};

// The markup of `lines` with the font prefix on the first line when that is
// not empty. A markup that would pass a limit is refused (bytes empty).
Built build(const QList<Line>& lines, const QByteArray& fontName, int size);

// The message that names the limit a refused markup passed.
QString limitMessage(const Built& built);

struct Parsed {
    QByteArray fontName;
    QByteArray sizeText;  // as written: two digits normally
    QList<Line> lines;
    // Parsing ended at a line without its markers (the lines before stay).
    bool stopped = false;
    // A length, colour code or size that is not a decimal number ended the
    // parse there; it holds that text.
    std::optional<QByteArray> badNumber;
};

// Reads a markup (up to its first zero byte). Lines are found by walking the
// segments by their lengths, so a run's bytes may hold anything, a backslash
// and 'n' included. The first line needs "\S", "\F", "\C" and "\Z", later
// ones "\C" and "\Z"; the first line without them ends the parse. A length
// that reaches past the end takes the bytes there are.
Parsed parse(const QByteArray& markup);

struct Prefix {
    QByteArray fontName;
    QByteArray sizeText;
    bool present = false;
};
// The font name and size text of a markup's (or clock markup's) first line.
Prefix prefixOf(const QByteArray& markup);

// Colour mode of a finished markup: "C3" anywhere, or both "C1" and "C2",
// gives 3; "C1" alone 1; "C2" alone 2; neither 0 (a plain search of the
// whole markup).
uint8_t colourMode(const QByteArray& markup);

// The markup stored in a content field: the bytes before the first zero,
// within `length` bytes.
QByteArray fromContent(const uint8_t* content, size_t length);

}  // namespace glow::markup
