// Feeds arbitrary text to the block JSON reader for every block, and
// arbitrary payload bytes to the writer. A block the reader takes must come
// back out as the same JSON, and JSON the writer makes from a payload must be
// refused or give the same payload back. A port's program slots past its
// count mean nothing to the controller and are not part of the JSON, so they
// come back as zeros, and a count past the 16 slots reads as 16.
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstring>

#include "fuzz_check.h"
#include "core/codec/blocks.h"
#include "core/params/block_json.h"

using namespace glow;

namespace {

void clearUnusedProgramSlots(std::vector<uint8_t>& raw) {
    ProgramGroupParameters block;
    std::memcpy(&block, raw.data(), sizeof block);
    for (PortPrograms& port : block.ports) {
        port.count = std::min<uint8_t>(port.count, ProgramGroupParameters::kProgramsPerPort);
        std::fill(std::begin(port.programs) + port.count, std::end(port.programs), 0);
    }
    std::memcpy(raw.data(), &block, sizeof block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const QJsonDocument document = QJsonDocument::fromJson(text);
    for (const JsonBlockInfo& info : jsonBlocks()) {
        if (document.isObject()) {
            QString error;
            auto bytes = payloadFromJson(info.code, document.object(), &error);
            fuzz::require(bytes.has_value() == error.isEmpty());
            if (bytes) {
                fuzz::require(bytes->size() == info.size);
                fuzz::require(payloadToJson(info.code, *bytes) == document.object());
            }
        }
        if (!info.writable) continue;  // firmware texts need not survive a round trip
        std::vector<uint8_t> raw(info.size, 0);
        std::copy_n(data, std::min(size, raw.size()), raw.begin());
        const QJsonObject json = payloadToJson(info.code, raw);
        if (info.code == cmd::kProgramGroups) clearUnusedProgramSlots(raw);
        if (auto back = payloadFromJson(info.code, json)) fuzz::require(*back == raw);
    }
    return 0;
}
