/*
 * Wraps the reading or writing of one parameter block in a log entry: the exchange runs, the
 * summary is set from its outcome, and the entry is finished with the same result the caller gets.
 */
#include "core/oplog/block_log.h"

#include <optional>

#include "core/device/route.h"
#include "core/oplog/entry_summaries.h"
#include "core/oplog/logged_operation.h"
#include "core/params/param_exchange.h"

namespace glow {

int32_t readBlockLogged(DeviceRoutes& routes, oplog::OperationLog* log, int device, uint8_t code,
                        uint16_t routeWord, std::vector<uint8_t>& bytes) {
    LoggedOperation logged(log, routes.site(), device, oplog::op::kBlockRead);
    const int32_t result =
        routes.read(routes.route(device, routeWord), code, bytes.data(), int32_t(bytes.size()));
    // After a failed read the buffer can't be taken for the block, so the entry names only the
    // parameter group.
    logged.setSummary(result == 0 ? log_summary::block(code, std::nullopt, bytes)
                                  : ParamExchange::groupName(code));
    logged.finish(result, result == 0 ? param_text::readDone() : param_text::readFailed());
    return result;
}

int32_t writeBlockLogged(DeviceRoutes& routes, oplog::OperationLog* log, int device, uint8_t code,
                         uint16_t readWord, std::span<const uint8_t> bytes,
                         std::optional<std::span<const uint8_t>> known) {
    std::optional<std::vector<uint8_t>> before;
    if (known) {
        before.emplace(known->begin(), known->end());
    } else if (log) {
        // The extra exchange is made only when there is a log to use it. It comes before the entry
        // is opened, so the entry's result is that of the write alone.
        std::vector<uint8_t> read(bytes.size());
        if (routes.read(routes.route(device, readWord), code, read.data(), int32_t(read.size())) ==
            0)
            before = std::move(read);
    }
    LoggedOperation logged(log, routes.site(), device, oplog::op::kBlockWrite);
    const int32_t result = routes.write(routes.route(device, 1), code, bytes);
    // Set even when the write failed, so the entry shows what was to change.
    logged.setSummary(log_summary::block(
        code, before ? std::optional<std::span<const uint8_t>>(*before) : std::nullopt, bytes));
    logged.finish(result, result == 0 ? param_text::writeDone() : param_text::writeFailed());
    return result;
}

}  // namespace glow
