// The exchanges of long transfers over a device's route: a stream sent by the
// packet rule, and a program read back packet by packet.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "codec/packets.h"
#include "device/route.h"
#include "transfer/program_image.h"

namespace glow {

// The result of a transfer stopped on the way (the program is closing).
inline constexpr int32_t kTransferStopped = -100;

// Sends `stream` with type 'T' and `code`, one write exchange per packet of
// `plan`, each acknowledged before the next. `sent` is called with the
// number of packets accepted so far; when it returns false the transfer
// stops there (kTransferStopped). 0, or the first failing result (-1 for an
// invalid route, without sending).
int32_t sendStream(DeviceRoutes& routes, const Route& route, uint8_t code,
                   std::span<const uint8_t> stream, const PacketPlan& plan,
                   const std::function<bool(size_t sent)>& sent = {});

// The link drop after a failed exchange; a route that could not be resolved
// has nothing to close.
inline void dropLink(DeviceRoutes& routes, const Route& route) {
    if (route.valid) routes.drop(route);
}

// Reads program `number` back: a 'G' 0x80 through the write exchange with
// the number and the maximum packet, packet 0 first, then every packet up
// to the last index the first reply names. `image` gets the joined data.
struct ProgramRead {
    int32_t result = 0;  // the first failing exchange's result, else 0
    ImageFault fault;    // a reply the slots cannot hold (result 0)
    bool ok() const { return result == 0 && !fault; }
};
ProgramRead readProgramImage(DeviceRoutes& routes, const Route& route, uint8_t number,
                             uint16_t maxPacket, std::vector<uint8_t>& image);

}  // namespace glow
