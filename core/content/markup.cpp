/*
 * Builds and reads text markup as byte strings, with a list of coloured runs per line as the form
 * in between. build() joins runs of equal colour, checks the limits and writes the markup;
 * limitMessage() words a refusal. parse() goes the other way: lineEnd() finds where a line stops,
 * then the segments are cut off its front one by one. The functions keep no state between calls.
 */
#include "core/content/markup.h"

#include <cstdio>
#include <cstring>

namespace glow::markup {

namespace {

const QByteArray kSeparator("\\n");
const QByteArray kFont("\\F");
const QByteArray kSize("\\S");
const QByteArray kColour("\\C");
const QByteArray kLength("\\Z");

// Accepts digits alone, so a sign, a blank or an empty text gives nullopt. Nine digits reach
// 999999999, which still fits an int; a tenth could overflow.
std::optional<int> decimal(const QByteArray& text) {
    if (text.isEmpty() || text.size() > 9) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool isDigits3(const QByteArray& bytes, qsizetype at) {
    if (at + 3 > bytes.size()) return false;
    for (qsizetype i = at; i < at + 3; ++i)
        if (bytes[i] < '0' || bytes[i] > '9') return false;
    return true;
}

// Where the line that starts at `from` ends: the index of its separator, or
// the end of the markup. Segment bytes are stepped over by their length.
qsizetype lineEnd(const QByteArray& m, qsizetype from) {
    qsizetype i = from;
    while (i < m.size()) {
        if (m[i] != '\\' || i + 1 >= m.size()) {
            ++i;
            continue;
        }
        const char next = m[i + 1];
        if (next == 'n') return i;
        if (next == 'Z' && isDigits3(m, i + 2)) {
            const int length = (m[i + 2] - '0') * 100 + (m[i + 3] - '0') * 10 + (m[i + 4] - '0');
            // "\Z012" steps 5 bytes for the marker and its digits and 12 for the text, 17 in all.
            // The second byte of a GBK character can be a backslash, so text read byte by byte
            // could show a false separator. A length past the end just leaves the loop.
            i += 5 + length;
            continue;
        }
        i += 2;
    }
    return m.size();
}

}  // namespace

// Bytes "abc" with codes 1, 1, 2 become "ab" in code 1 and "c" in code 2. A byte without a code
// counts as red.
Line runsOf(const QByteArray& bytes, const QList<uint8_t>& codes) {
    Line line;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const uint8_t code = i < codes.size() ? codes[i] : uint8_t(kCodeRed);
        if (line.isEmpty() || line.back().code != code) line.append(Segment{code, {}});
        line.back().bytes.append(bytes[i]);
    }
    return line;
}

QByteArray lineBytes(const Line& line) {
    QByteArray bytes;
    for (const Segment& run : line) bytes += run.bytes;
    return bytes;
}

Built build(const QList<Line>& lines, const QByteArray& fontName, int size) {
    Built built;
    QByteArray result;
    for (int i = 0; i < lines.size(); ++i) {
        // Neighbouring runs of one colour become one segment.
        Line merged;
        for (const Segment& run : lines[i]) {
            // An empty run would become a "\Z000" segment and keep its neighbours apart: red,
            // empty green, red has to come out as one red run.
            if (run.bytes.isEmpty()) continue;
            if (!merged.isEmpty() && merged.back().code == run.code)
                merged.back().bytes += run.bytes;
            else
                merged.append(run);
        }
        // An empty first line goes this way too, and the markup then has no font prefix, since
        // later lines do not write one.
        if (merged.isEmpty()) {
            result += kSeparator;
            continue;
        }
        if (merged.size() > kMaxLineSegments) {
            built.exceeded = Limit::LineSegments;
            built.line = i;
            built.value = int(merged.size());
            return built;
        }
        QByteArray segments;
        for (const Segment& run : merged) {
            // Three digits can state no more than 999 bytes. The head of a one-digit colour takes
            // 8 bytes and counts towards the line, so a lone run of 503 bytes just fits (511)
            // while one of 504 is refused below as LineBytes.
            if (run.bytes.size() > kMaxSegmentBytes) {
                built.exceeded = Limit::SegmentBytes;
                built.line = i;
                built.value = int(run.bytes.size());
                return built;
            }
            char head[16];
            std::snprintf(head, sizeof head, "\\C%d\\Z%03d", int(run.code), int(run.bytes.size()));
            segments += head;
            segments += run.bytes;
        }
        if (segments.size() > kMaxLineBytes) {
            built.exceeded = Limit::LineBytes;
            built.line = i;
            built.value = int(segments.size());
            return built;
        }
        if (i == 0) {
            char sizeText[16];
            std::snprintf(sizeText, sizeof sizeText, "%02d", size);
            result += kFont + fontName + kSize + sizeText;
        }
        result += segments + kSeparator;
        if (result.size() > kMaxMarkupBytes) break;
    }
    // The loop stops at the line that passes the limit, so value is the size reached there and not
    // that of the whole text. No single line is to blame, so line stays -1.
    if (result.size() > kMaxMarkupBytes) {
        built.exceeded = Limit::MarkupBytes;
        built.value = int(result.size());
        return built;
    }
    built.bytes = result;
    return built;
}

// Built counts lines from 0, the message from 1. A result within the limits gives an empty string.
QString limitMessage(const Built& built) {
    switch (built.exceeded) {
        case Limit::MarkupBytes:
            return QStringLiteral("文字内容超过%1字节，不能保存").arg(kMaxMarkupBytes);
        case Limit::LineBytes:
            return QStringLiteral("第%1行文字内容超过%2字节，不能保存")
                .arg(built.line + 1)
                .arg(kMaxLineBytes);
        case Limit::LineSegments:
            return QStringLiteral("第%1行颜色变化超过%2段，不能保存")
                .arg(built.line + 1)
                .arg(kMaxLineSegments);
        case Limit::SegmentBytes:
            return QStringLiteral("第%1行同一颜色的文字超过%2字节，不能保存")
                .arg(built.line + 1)
                .arg(kMaxSegmentBytes);
        case Limit::None:
            break;
    }
    return {};
}

Parsed parse(const QByteArray& markupIn) {
    Parsed parsed;
    const qsizetype zero = markupIn.indexOf('\0');
    const QByteArray m = zero < 0 ? markupIn : markupIn.left(zero);

    qsizetype pos = 0;
    bool first = true;
    while (pos < m.size()) {
        const qsizetype end = lineEnd(m, pos);
        QByteArray rest = m.mid(pos, end - pos);
        pos = end + kSeparator.size();
        // The flag is cleared before the test for an empty line: after an empty first line the
        // second is not asked for a font prefix, which matches build().
        const bool isFirst = first;
        first = false;
        if (rest.isEmpty()) {
            parsed.lines.append(Line{});
            continue;
        }
        const bool marked = rest.contains(kColour) && rest.contains(kLength) &&
                            (!isFirst || (rest.contains(kSize) && rest.contains(kFont)));
        if (!marked) {
            parsed.stopped = true;
            return parsed;
        }
        if (isFirst) {
            rest = rest.mid(2);
            qsizetype s = rest.indexOf(kSize);
            if (s < 0) {  // "\S" sat in the first two bytes
                parsed.stopped = true;
                return parsed;
            }
            parsed.fontName = rest.left(s);
            rest = rest.mid(s + kSize.size());
            qsizetype c = rest.indexOf(kColour);
            if (c < 0) {
                parsed.stopped = true;
                return parsed;
            }
            parsed.sizeText = rest.left(c);
            if (!decimal(parsed.sizeText)) {
                parsed.badNumber = parsed.sizeText;
                return parsed;
            }
            rest = rest.mid(c);
        }
        Line line;
        // Takes "\C1\Z002ab\C2\Z001c" apart from the front: code 1, length 2, "ab", then code 2,
        // length 1, "c". The search for "\C" skips stray bytes between segments.
        while (rest.contains(kColour) && rest.contains(kLength)) {
            rest = rest.mid(rest.indexOf(kColour) + kColour.size());
            const qsizetype z = rest.indexOf(kLength);
            if (z < 0) break;
            const QByteArray codeText = rest.left(z);
            rest = rest.mid(z + kLength.size());
            const QByteArray lengthText = rest.left(3);
            const auto code = decimal(codeText);
            const auto length = decimal(lengthText);
            if (!code || !length) {
                // The lines before this one stay; so does this line's start.
                if (!line.isEmpty()) parsed.lines.append(line);
                parsed.badNumber = !code ? codeText : lengthText;
                return parsed;
            }
            line.append(Segment{uint8_t(*code), rest.mid(3, *length)});
            rest = rest.mid(3 + *length);
        }
        parsed.lines.append(line);
    }
    return parsed;
}

Prefix prefixOf(const QByteArray& markupIn) {
    Prefix prefix;
    const qsizetype zero = markupIn.indexOf('\0');
    const QByteArray m = zero < 0 ? markupIn : markupIn.left(zero);
    if (!m.startsWith(kFont)) return prefix;
    const qsizetype s = m.indexOf(kSize, kFont.size());
    if (s < 0) return prefix;
    const qsizetype c = m.indexOf(kColour, s + kSize.size());
    if (c < 0) return prefix;
    // In "\Fsong\S16\C1" s is 6 and c is 10: the name is 4 bytes from 2, the size 2 bytes from 8.
    // Both are set only after all three markers were found.
    prefix.fontName = m.mid(kFont.size(), s - kFont.size());
    prefix.sizeText = m.mid(s + kSize.size(), c - s - kSize.size());
    prefix.present = true;
    return prefix;
}

uint8_t colourMode(const QByteArray& markup) {
    if (markup.contains("C3")) return 3;
    const bool red = markup.contains("C1");
    const bool green = markup.contains("C2");
    if (red && green) return 3;
    if (red) return 1;
    if (green) return 2;
    return 0;
}

// The search for the zero stops at `length`, so a full field needs no terminator. The result is a
// copy and may outlive `content`.
QByteArray fromContent(const uint8_t* content, size_t length) {
    const char* text = reinterpret_cast<const char*>(content);
    return QByteArray(text, qsizetype(strnlen(text, length)));
}

}  // namespace glow::markup
