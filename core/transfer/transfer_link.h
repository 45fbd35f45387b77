// The exchanges of long transfers over a device's route: a stream sent by the
// packet rule, and a program read back packet by packet.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include <QString>

#include "core/codec/packets.h"
#include "core/common/data_files.h"
#include "core/common/desk_context.h"
#include "core/device/route.h"
#include "core/transfer/program_image.h"

namespace glow {

// The result of a transfer stopped on the way (the program is closing).
inline constexpr int32_t kTransferStopped = -100;
// A reply that answers another packet (or program) than the one asked for,
// again after every attempt: nothing of it is kept.
inline constexpr int32_t kWrongPacketReply = -101;
// Attempts of one packet whose reply answers another packet.
inline constexpr int kEchoAttempts = 3;

// Whether a write reply answers the packet of `request`: a reply that names
// a packet (header bytes 14 and 15) must name that one; one that names none
// (both 0) answers any.
bool answersPacket(const frame::Header& reply, const frame::Header& request);

// Sends `stream` with type 'T' and `code`, one write exchange per packet of
// `plan`, each acknowledged before the next; a packet whose reply answers
// another packet goes again (kEchoAttempts in all, then kWrongPacketReply). `sent` is called with
// the number of packets accepted so far; when it returns false the transfer stops there
// (kTransferStopped). 0, or the first failing result (-1 for an invalid route, without sending).
int32_t sendStream(DeviceRoutes& routes, const Route& route, uint8_t code,
                   std::span<const uint8_t> stream, const PacketPlan& plan,
                   const std::function<bool(size_t sent)>& sent = {});

// One transfer per controller, across programs: takes the transfer lock of
// the controller that sign `device` reaches (its link and ControllerId, so
// that two entries for one controller share it) at once or not at all. An
// empty text on success, else the message
// ("大屏“北口”正在传输中（glowctl 4711），请稍后再试").
QString lockTransfer(DeskContext& context, int device, DataLock& lock);

// The packets a program's image of `size` bytes needs; the packet index
// has one byte, so more than kMaxProgramPackets cannot be sent.
inline constexpr size_t kMaxProgramPackets = 256;
// The refusal for a program image that needs more packets, else empty.
QString programPacketRefusal(int program, size_t size, int32_t maxPacket);

// The link drop after a failed exchange; a route that could not be resolved
// has nothing to close.
inline void dropLink(DeviceRoutes& routes, const Route& route) {
    if (route.valid) routes.drop(route);
}

// Reads program `number` back: a 'G' 0x80 through the write exchange with
// the number and the maximum packet, packet 0 first, then every packet up
// to the last index the first reply names. `image` gets the joined data.
// Every reply must echo the packet asked for (index, and the last index the
// first reply named) and packet 0 must carry the program asked for; a reply
// that does not is asked for again, up to kEchoAttempts times, then the read
// fails with kWrongPacketReply.
struct ProgramRead {
    int32_t result = 0;  // the first failing exchange's result, else 0
    ImageFault fault;    // a reply the slots cannot hold (result 0)
    bool ok() const { return result == 0 && !fault; }
};
ProgramRead readProgramImage(DeviceRoutes& routes, const Route& route, uint8_t number,
                             uint16_t maxPacket, std::vector<uint8_t>& image);

}  // namespace glow
