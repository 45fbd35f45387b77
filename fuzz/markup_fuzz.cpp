// libFuzzer target: the markup parser on any bytes; what it read, built
// again, parses to the same lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/content/markup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace glow::markup;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const Parsed parsed = parse(bytes);
    colourMode(bytes);
    prefixOf(bytes);
    bool size16 = false;
    const int fontSize = parsed.sizeText.toInt(&size16);
    const Built built = build(parsed.lines, parsed.fontName.left(12), size16 ? fontSize % 100 : 16);
    if (!built.ok()) return 0;
    // Building drops empty runs and joins neighbours of one colour.
    QList<Line> expected;
    for (const Line& line : parsed.lines) {
        Line merged;
        for (const Segment& run : line) {
            if (run.bytes.isEmpty()) continue;
            if (!merged.isEmpty() && merged.back().code == run.code)
                merged.back().bytes += run.bytes;
            else
                merged.append(run);
        }
        expected.append(merged);
    }
    const Parsed again = parse(built.bytes);
    if (!parsed.stopped && !parsed.badNumber && parsed.lines.size() > 0 &&
        !parsed.fontName.contains('\\') && again.lines != expected)
        std::abort();
    return 0;
}
