// libFuzzer target: the rich text reader on any bytes, and what it read
// written and read again (our own output must always read back).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/content/rtf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const glow::rtf::ReadResult result = glow::rtf::read(bytes);
    if (!result.ok) return 0;
    const glow::rtf::ReadResult again = glow::rtf::read(glow::rtf::write(result.document));
    if (!again.ok || again.document.paragraphs.size() != result.document.paragraphs.size())
        std::abort();
    return 0;
}
