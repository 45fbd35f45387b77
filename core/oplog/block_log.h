// Parameter blocks by command code with their log entries, for tools that
// read and write blocks as bytes (glowctl's block commands). A write first
// reads the block, so that its entry names the fields that changed; that
// read failing does not stop the write.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace glow {

class DeviceRoutes;
namespace oplog {
class OperationLog;
}

// Reads block `code` of device d with route word `routeWord` into `bytes`
// (sized to the block). The exchange's result; the link drop is the caller's.
int32_t readBlockLogged(DeviceRoutes& routes, oplog::OperationLog* log, int device, uint8_t code,
                        uint16_t routeWord, std::vector<uint8_t>& bytes);
// Writes `bytes` as block `code`; `readWord` is the route word of the read
// before. `known`: the block as the caller last read or wrote it, named in
// the entry instead of a read before.
int32_t writeBlockLogged(DeviceRoutes& routes, oplog::OperationLog* log, int device, uint8_t code,
                         uint16_t readWord, std::span<const uint8_t> bytes,
                         std::optional<std::span<const uint8_t>> known = std::nullopt);

}  // namespace glow
