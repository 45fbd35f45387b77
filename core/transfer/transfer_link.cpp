/*
 * Carries long transfers over one route, packet by packet, and names the lock that keeps two of
 * them off the same controller. sendStream and readProgramImage each hold the route's slot for the
 * whole run and repeat a packet only when its reply answers another one; a failing exchange ends
 * the run at once. Neither takes the transfer lock nor drops the link, so both are up to the
 * caller. What is read back is checked as a program image before it is reported as good.
 */
#include "core/transfer/transfer_link.h"

#include <QCryptographicHash>
#include <cstring>

#include "core/codec/blocks.h"
#include "core/common/gbk.h"
#include "core/device/link.h"
#include "core/programs/cpro.h"
#include "core/site/ccust.h"
#include "core/transfer/transfer_text.h"

namespace glow {

namespace {

// The controller a sign reaches: its link and its ControllerId. Two device
// entries for one controller share the lock; the name is a digest, so that
// any address makes a plain file name.
QString transferLockName(const Ccust& site, int device) {
    // An index outside the table has no record to build an address from, so the name is made from
    // the index alone.
    if (device < 0 || device >= kDeviceCount) return DataLock::transferLock(device);
    const DeviceRecord& d = site.devices[device];
    QByteArray where;
    if (d.linkMode == kThroughServer) {
        // The server's address goes into the name rather than its entry, so two entries with the
        // same address and port give the same lock. Without a matching entry the server's name has
        // to do.
        const int server = site.serverIndexByName(d.server);
        where = server < 0 ? QByteArray("server ") + fieldBytes(d.server)
                           : QByteArray("server ") + fieldBytes(site.servers[server].ip) + ':' +
                                 QByteArray::number(site.servers[server].port);
    } else if (d.transport == kSerial) {
        where = QByteArray("serial ") + fieldBytes(d.serialPort);
    } else {
        where = QByteArray::number(d.transport) + ' ' + fieldBytes(d.ip) + ':' +
                QByteArray::number(d.port);
    }
    where += ' ' + QByteArray::number(d.zone) + '.' + QByteArray::number(d.crossing);
    // The first 16 hex digits of the digest are kept. Changing anything in the hashed text changes
    // the lock name, and a program still using the former text would no longer exclude this one.
    return QStringLiteral("transfer-") +
           QString::fromLatin1(
               QCryptographicHash::hash(where, QCryptographicHash::Sha1).toHex().left(16));
}

}  // namespace

QString lockTransfer(DeskContext& context, int device, DataLock& lock) {
    QString holder;
    bool busy = false;
    const FileStatus status = DataLock::acquire(
        context.store.dataDir(), transferLockName(context.site, device), 0, lock, &holder, &busy);
    if (status) return {};
    // Only a lock held elsewhere gets the busy text; another failure to take it is reported in the
    // status's own words.
    if (!busy) return status.message();
    const QString name = device >= 0 && device < kDeviceCount
                             ? fromGbk(fieldBytes(context.site.devices[device].name))
                             : QString::number(device);
    return transfer_text::transferBusy(name, holder);
}

QString programPacketRefusal(int program, size_t size, int32_t maxPacket) {
    const auto plan = PacketPlan::make(maxPacket, size);
    if (!plan || plan->count() <= kMaxProgramPackets) return {};
    // Rounds up the data bytes each packet must carry, then adds the frame overhead. An image of
    // 40000 bytes needs 157 per packet, since 256 packets of 156 carry only 39936.
    const int32_t needed =
        int32_t((size + kMaxProgramPackets - 1) / kMaxProgramPackets + frame::kOverhead);
    return transfer_text::tooManyPackets(program, plan->count(), maxPacket, needed);
}

// For packet 3 of a stream whose last index is 7, replies naming 3/7 or 0/0 pass and one naming
// 2/7 does not.
bool answersPacket(const frame::Header& reply, const frame::Header& request) {
    if (reply.packetIndex == 0 && reply.lastPacket == 0) return true;  // names no packet
    return reply.packetIndex == request.packetIndex && reply.lastPacket == request.lastPacket;
}

int32_t sendStream(DeviceRoutes& routes, const Route& route, uint8_t code,
                   std::span<const uint8_t> stream, const PacketPlan& plan,
                   const std::function<bool(size_t)>& sent) {
    if (!route.valid) return -1;
    // No other exchange of this process between the packets of one stream.
    DeviceRoutes::SlotHold hold = routes.holdSlot(route.slot);
    uint8_t buffer[frame::kMaxFrame];
    for (size_t i = 0; i < plan.count(); ++i) {
        const PacketSlice slice = plan.slice(i);
        frame::Header header = DeviceRoutes::header(route, frame::kTypeWrite, code, slice.size);
        plan.stamp(header, i);
        for (int attempt = 1;; ++attempt) {
            // The library copies a whole reply into the buffer: fill it every time.
            std::memcpy(buffer, stream.data() + slice.offset, slice.size);
            frame::Header reply = header;  // a link that hands back no header echoes it
            const int32_t result = routes.link().write(route.slot, route.transport, header, buffer,
                                                       sizeof buffer, nullptr, &reply);
            if (result != 0) return result;
            // A reply to another packet (one that came late, say) does not
            // say this one arrived: it goes again.
            if (answersPacket(reply, header)) break;
            if (attempt >= kEchoAttempts) return kWrongPacketReply;
        }
        // Runs with the slot still held, so a slow callback keeps this process's other exchanges
        // on that slot waiting. It is asked after the last packet too.
        if (sent && !sent(i + 1)) return kTransferStopped;
    }
    return 0;
}

// On failure the image may hold the packets joined so far, so use it only when ok() is true.
ProgramRead readProgramImage(DeviceRoutes& routes, const Route& route, uint8_t number,
                             uint16_t maxPacket, std::vector<uint8_t>& image) {
    image.clear();
    ProgramRead read;
    if (!route.valid) {
        read.result = -1;
        return read;
    }
    // The maximum packet goes low byte first: 1024 is sent as 0x00, 0x04.
    const uint8_t request[3] = {number, uint8_t(maxPacket), uint8_t(maxPacket >> 8)};
    DeviceRoutes::SlotHold hold = routes.holdSlot(route.slot);
    uint8_t buffer[frame::kMaxFrame];
    // Starts at 0 so that the loop runs once; the first accepted reply then sets the real end. The
    // index is wider than a byte, so a last index of 255 still ends the loop.
    unsigned last = 0;
    for (unsigned index = 0; index <= last; ++index) {
        std::span<const uint8_t> reply;
        for (int attempt = 1;; ++attempt) {
            frame::Header header =
                DeviceRoutes::header(route, frame::kTypeRead, cmd::kProgramData, sizeof request);
            header.packetIndex = uint8_t(index);
            header.lastPacket = uint8_t(last);
            std::memcpy(buffer, request, sizeof request);
            int32_t length = 0;
            read.result = routes.link().write(route.slot, route.transport, header, buffer,
                                              sizeof buffer, &length);
            if (read.result != 0) return read;
            // A reply without a frame (a plain acknowledgement) carries no program.
            reply = std::span<const uint8_t>(
                buffer, std::min<size_t>(size_t(std::max(length, 0)), sizeof buffer));
            if (!frame::isValidFrame(reply)) {
                read.fault = {ImageFault::kTooShort, -1, image.size()};
                return read;
            }
            const auto data = frame::payloadOf(reply);
            // Packet 0 is recognised by the program number in its first data byte, as the last
            // index is not known yet. Later packets must repeat the last index that packet 0
            // named.
            const bool echoed = reply[frame::kOffsetPacketIndex] == uint8_t(index) &&
                                (index == 0 ? !data.empty() && data[0] == number
                                            : reply[frame::kOffsetLastPacket] == uint8_t(last));
            if (echoed) break;
            if (attempt >= kEchoAttempts) {
                read.result = kWrongPacketReply;
                return read;
            }
        }
        if (index == 0) last = reply[frame::kOffsetLastPacket];
        auto data = frame::payloadOf(reply);
        // Tested before the data is appended, so the image never grows past the limit; the fault
        // carries the size it would have reached.
        if (image.size() + data.size() > kMaxProgramImage) {
            read.fault = {ImageFault::kTooLong, -1, image.size() + data.size()};
            return read;
        }
        image.insert(image.end(), data.begin(), data.end());
    }
    read.fault = checkImage(image);
    return read;
}

}  // namespace glow
