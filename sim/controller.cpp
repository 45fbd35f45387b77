/*
 * Simulates a sign controller in memory. A request frame enters through answer(), which checks it,
 * sends it through dispatch() to the handler for its command code, frames the handler's reply and
 * lets shapeReply() spoil, delay or drop it as the fault settings say. Programs, firmware and
 * fonts arrive in packets that gather in assemblers until the upload is whole. The handlers share
 * the blocks, programs, fonts, clock offset and firmware state under mutex_, so they and the
 * methods ending in Locked expect the caller to hold it. The remaining accessors take the lock
 * themselves and hand out copies.
 */
#include "controller.h"

#include <QJsonArray>
#include <QStringDecoder>
#include <charconv>
#include <cstring>
#include <thread>

#include "core/codec/font_list.h"
#include "core/codec/packets.h"
#include "crc16.h"

namespace glow::sim {
namespace {

using Clock = std::chrono::steady_clock;

QString hexOf(std::span<const uint8_t> bytes) {
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())).toHex());
}

// Turns an encoded block into a Bytes, so that blocks of different types fit in one map and one
// kind of reply.
template <WireBlock Block>
Bytes bytesOf(const Block& block) {
    auto raw = encodeBlock(block);
    return Bytes(raw.begin(), raw.end());
}

void copyText(char* field, size_t width, const char* text) {
    std::strncpy(field, text, width);  // fills with zeros; no NUL when the text is as wide
}

// The blocks of a controller fresh from the factory: a 128 x 32 two-colour
// panel, 9600 baud, firmware "IAP1.0" / "APP1.0".
Bytes defaultBlock(uint8_t code, ControllerAddress id) {
    // Fields not assigned in a case keep what the struct starts with.
    switch (code) {
        case cmd::kDisplay: {
            DisplayParameters d;
            d.width = 128;
            d.height = 32;
            d.panelType = 2;
            d.dotOrder = 1;
            d.dataPolarity = 1;
            d.oePolarity = 2;
            d.decoderOutput = 1;
            d.blankingTime = 10;
            d.scanMode = 16;
            d.dataRows = 2;
            for (uint8_t i = 0; i < 8; ++i) d.scanOrder[i] = i;
            return bytesOf(d);
        }
        case cmd::kSerial: {
            SerialParameters s;
            s.baudRate = 9600;
            s.timeout = 100;
            return bytesOf(s);
        }
        case cmd::kNetwork: {
            NetworkParameters n;
            n.workMode = 1;
            n.protocol = 1;
            const uint8_t ip[4] = {192, 168, 1, 100}, mask[4] = {255, 255, 255, 0},
                          gateway[4] = {192, 168, 1, 1}, server[4] = {192, 168, 1, 2};
            std::memcpy(n.ip, ip, 4);
            std::memcpy(n.mask, mask, 4);
            std::memcpy(n.gateway, gateway, 4);
            std::memcpy(n.serverIp, server, 4);
            n.port = 5005;
            n.serverPort = 6000;
            return bytesOf(n);
        }
        case cmd::kControllerId:
            // Built from the caller's id, so that the block and the address the controller answers
            // to agree.
            return bytesOf(ControllerIdBlock{id.zone, id.crossing});
        case cmd::kProgramGroups: {
            ProgramGroupParameters g;
            g.portMode = 1;
            return bytesOf(g);
        }
        case cmd::kBrightness: {
            BrightnessParameters b;
            b.adjustMode = 1;
            b.level = 31;
            return bytesOf(b);
        }
        case cmd::kFirmwareVersions: {
            FirmwareVersions v;
            copyText(v.iap, sizeof v.iap, "IAP1.0");
            copyText(v.app, sizeof v.app, "APP1.0");
            return bytesOf(v);
        }
        case cmd::kScreenPower: {
            ScreenPowerParameters p;
            p.mode = 1;
            p.command = 1;
            p.periodCount = 4;
            return bytesOf(p);
        }
        case cmd::kTimedRestart:
            return bytesOf(RestartParameters{2, 0, 0});
        case cmd::kIoOutput: {
            IoOutputSchedule io;
            for (auto& port : io.ports) {
                port.timeSlots[3].endHour = 23;
                port.timeSlots[3].endMinute = 59;
            }
            return bytesOf(io);
        }
        default:
            // resetBlocksLocked() does not get here: each code in kStoredBlocks has a case above.
            return {};
    }
}

// Decides which blocks a reset fills and which codes dispatch() and setBlock() treat as plain
// stored blocks. A code added here needs a case in defaultBlock(), or its block starts out empty.
constexpr uint8_t kStoredBlocks[] = {
    cmd::kDisplay,       cmd::kSerial,     cmd::kNetwork,          cmd::kControllerId,
    cmd::kProgramGroups, cmd::kBrightness, cmd::kFirmwareVersions, cmd::kScreenPower,
    cmd::kTimedRestart,  cmd::kIoOutput};

bool isStoredBlock(uint8_t code) {
    for (uint8_t c : kStoredBlocks)
        if (c == code) return true;
    return false;
}

// The two entries share name and size and differ in type, which is enough to keep them apart:
// fontData() matches on all three.
std::vector<FontEntry> defaultFonts() {
    const char song[] = "\xCB\xCE\xCC\xE5";  // "宋体" in GBK
    return {FontEntry::make(song, 1, 16), FontEntry::make(song, 2, 16)};
}

// Wall time, for the simulated clock. The silence after a restart is measured on the steady clock
// instead, so setting the host's time does not stretch it.
int64_t hostSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A command code that is not the request's and not a notification.
uint8_t otherCode(uint8_t code) {
    // The addition wraps in 8 bits, so 0xFF gives 0x00. Skipping the notification code keeps the
    // spoiled reply from passing for a notification.
    uint8_t other = uint8_t(code + 1);
    return other == frame::kCodeNotification ? uint8_t(other + 1) : other;
}

// The CRC covers the frame without its first 4 and last 3 bytes, and sits low byte first in front
// of the final byte. In a 20-byte frame it covers bytes 4 to 16 and is written to 17 and 18.
void resealCrc(Bytes& frame) {
    // On a very short frame the unsigned size - 7 would wrap to a huge length.
    if (frame.size() < frame::kOverhead) return;
    uint16_t crc = crc16Arc(std::span<const uint8_t>(frame.data() + 4, frame.size() - 7));
    writeLe16(frame.data() + frame.size() - 3, crc);
}

// Packet 0 of a program data write names its program in its first byte.
bool refusedProgram(const Faults& f, const frame::Header& h, std::span<const uint8_t> payload) {
    // A negative refuseProgram refuses nothing, which leaves 0 usable as a program number.
    return f.refuseProgram >= 0 && h.type == frame::kTypeWrite && h.code == cmd::kProgramData &&
           h.packetIndex == 0 && !payload.empty() && payload[0] == f.refuseProgram;
}

}  // namespace

std::string FontEntry::nameText() const {
    // strnlen stops at the field's end, since a name that fills the field has no NUL after it.
    return std::string(reinterpret_cast<const char*>(name.data()),
                       strnlen(reinterpret_cast<const char*>(name.data()), name.size()));
}

FontEntry FontEntry::make(std::string_view nameBytes, uint8_t type, uint8_t size) {
    FontEntry e;
    // A longer name is cut by bytes, so a two-byte GBK character can be split at the edge of the
    // field.
    std::memcpy(e.name.data(), nameBytes.data(), std::min(nameBytes.size(), e.name.size()));
    e.type = type;
    e.size = size;
    return e;
}

std::string idText(ControllerAddress id) {
    return std::to_string(id.zone) + "." + std::to_string(id.crossing);
}

// Reads the form idText() writes, "zone.crossing" with both parts from 0 to 255. "1.2" is
// accepted; "1", "1.", "1.256" and "1.2.3" give nullopt.
std::optional<ControllerAddress> parseId(std::string_view text) {
    auto dot = text.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    auto number = [](std::string_view part) -> std::optional<uint8_t> {
        unsigned value = 0;
        // from_chars takes no leading space or sign for an unsigned value, and comparing end with
        // the part's end rejects trailing characters. In "1.2.3" the second part is "2.3", where
        // it stops at the dot.
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || ec != std::errc() || end != part.data() + part.size() || value > 255)
            return std::nullopt;
        return uint8_t(value);
    };
    auto zone = number(text.substr(0, dot));
    auto crossing = number(text.substr(dot + 1));
    if (!zone || !crossing) return std::nullopt;
    return ControllerAddress{*zone, *crossing};
}

Bytes buildFrame(const frame::Header& header, uint8_t status, std::span<const uint8_t> payload) {
    // Starts at the largest frame size to give the builder room, then shrinks to the length it
    // reports.
    Bytes out(frame::kMaxFrame);
    size_t size = frame::build(header, status, payload, out);
    out.resize(size);
    return out;
}

std::optional<Bytes> shapeReply(FaultSet& faults, const Faults& f, Bytes reply) {
    // The drop is asked about first, so replies too short to shape are put to it as well.
    if (faults.dropThisReply() || reply.size() < frame::kOverhead) return std::nullopt;
    if (f.wrongCode) {
        reply[frame::kOffsetCode] = otherCode(reply[frame::kOffsetCode]);
        // With the CRC made right again, the code is the one thing wrong with the reply.
        resealCrc(reply);
    }
    // Comes after resealCrc(), which would otherwise repair it. Flipping the low CRC byte is sure
    // to change it: 0x3C becomes 0xC3.
    if (f.wrongCrc) reply[reply.size() - 3] ^= 0xFF;
    if (f.replyDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(f.replyDelayMs));
    return reply;
}

Controller::Controller(ControllerAddress id) : configuredId_(id), id_(id) {
    // Called without the lock, as no other thread can hold the object during construction.
    resetBlocksLocked();
    fonts_ = defaultFonts();
}

ControllerAddress Controller::id() const {
    std::lock_guard lock(mutex_);
    return id_;
}

std::string Controller::label() const {
    return idText(id());
}

void Controller::connectionOpened() {
    std::lock_guard lock(mutex_);
    ++connections_;
}

// True during the silence that restartLocked() begins. answer() makes the same test for itself.
bool Controller::refusesTraffic() const {
    std::lock_guard lock(mutex_);
    return Clock::now() < silentUntil_;
}

void Controller::setRestartSilence(std::chrono::milliseconds silence) {
    std::lock_guard lock(mutex_);
    // Counts from the next restart; a silence already running keeps its end.
    restartSilence_ = silence;
}

void Controller::coalesceNotificationWithNextReply(std::optional<Bytes> payload) {
    // id() locks and releases mutex_ by itself. The address is fixed here, so a later change of id
    // does not alter the prepared frame.
    ControllerAddress self = id();
    // Without a payload the notification lists this controller alone. A payload that is given but
    // empty is sent as it is.
    if (!payload) payload = encodeOnlineList(OnlineList{0, {self}});
    Header h =
        frame::makeHeader(0, self.zone, self.crossing, frame::kTypeRead, frame::kCodeNotification);
    faults_.coalesceWithNextReply(buildFrame(h, 0, *payload));
}

// Returns the reply frame, or nullopt when the controller stays silent.
std::optional<Bytes> Controller::answer(std::span<const uint8_t> request) {
    // One snapshot serves the whole request, so a change of settings meanwhile cannot apply to
    // half of it. The take calls on faults_ still work on the live set.
    const Faults f = faults_.get();
    Bytes reply;
    {
        // The lock ends with this block, before shapeReply(), whose delay would otherwise hold up
        // the other users of the controller.
        std::lock_guard lock(mutex_);
        // Counted before the checks, so frames that arrive malformed, misaddressed or during the
        // silence count too.
        ++framesReceived_;
        if (Clock::now() < silentUntil_) return std::nullopt;

        // Anything shorter cannot even be answered with a status.
        if (request.size() < frame::kPayloadOffset) return std::nullopt;
        Header h;
        std::memcpy(&h, request.data(), sizeof h);
        const bool addressed = h.zone == id_.zone && h.crossing == id_.crossing;
        // A damaged frame and one for another address are treated alike: no reply when
        // badRequestStatus is 0, otherwise a bare status under the request's own header. That
        // reply leaves directly and does not pass through shapeReply().
        if (!frame::isValidFrame(request) || !addressed) {
            if (f.badRequestStatus == 0) return std::nullopt;
            return buildFrame(h, f.badRequestStatus, {});
        }

        Reply r;
        const auto payload = frame::payloadOf(request);
        // Asked for after the checks above, so a bad frame does not take a refusal. It goes ahead
        // of refuseProgram when both apply.
        if (const uint8_t refusal = faults_.takeRefusal(); refusal != 0)
            r.status = refusal;  // refused before anything is stored
        else if (refusedProgram(f, h, payload))
            r.status = status::kCannotStore;
        else
            r = dispatch(h, payload);
        // Spoils the reported checksum and leaves firmware_.crc as it is: 0x1234 travels as 34 12
        // and leaves as CB 12. Done before framing, so the frame's own CRC is still right. The
        // size test passes over a refused request, which has no payload.
        if (f.wrongFirmwareCrc && h.code == cmd::kFirmwareChecksum && r.payload.size() == 2)
            r.payload[0] ^= 0xFF;
        if (r.status != 0) r.payload.clear();
        // The request's header is echoed unless the handler supplies its own, as programRead()
        // does.
        reply = buildFrame(r.header.value_or(h), r.status, r.payload);
    }

    return shapeReply(faults_, f, std::move(reply));
}

Controller::Reply Controller::dispatch(const Header& h, std::span<const uint8_t> payload) {
    const bool read = h.type == frame::kTypeRead;
    const bool write = h.type == frame::kTypeWrite;
    // With other types turned away here, "not read" means write in the cases below, and the
    // reverse.
    if (!read && !write) return {status::kUnknownCommand};

    switch (h.code) {
        case cmd::kClock:
            if (read) {
                ClockValue v;
                // An offset is stored instead of a time, so the simulated clock runs on with the
                // host's.
                v.seconds = uint32_t(int32_t(hostSeconds() + clockOffset_));
                return {0, bytesOf(v)};
            }
            if (payload.size() != sizeof(ClockValue)) return {status::kBadLength};
            // If the host is at 1000 and 1600 is written, the offset is 600, and a read at host
            // time 1010 gives 1610.
            clockOffset_ = int64_t(decodeBlock<ClockValue>(payload).value()) - hostSeconds();
            return {};
        case cmd::kDirectory:
            if (read) return {0, bytesOf(directory_)};
            if (payload.size() != sizeof(ProgramDirectory)) return {status::kBadLength};
            // With a count above 0 the stored programs stay, including those the new directory
            // does not list.
            directory_ = decodeBlock<ProgramDirectory>(payload);
            if (directory_.count == 0) {
                // Formatting (or downloading no programs) empties the program store.
                programs_.clear();
                // Packets of an unfinished program go too, so nothing from before the format is
                // carried into the next upload.
                programPackets_.reset();
            }
            return {};
        case cmd::kFirmwarePrepare:
            if (!write || !payload.empty())
                return {write ? status::kBadLength : status::kUnknownCommand};
            // A fresh state forgets the CRC and completeness of an earlier upload, so the old file
            // cannot be enabled after a new prepare.
            firmware_ = FirmwareState{};
            firmware_.prepared = true;
            firmwarePackets_.reset();
            return {};
        case cmd::kFirmwareChecksum: {
            if (!read) return {status::kUnknownCommand};
            Bytes crc(2);
            // Covers the file bytes received so far, without the size field in front of them.
            writeLe16(crc.data(), firmware_.crc);
            return {0, crc};
        }
        case cmd::kFirmwareEnable:
            if (!write) return {status::kUnknownCommand};
            if (!firmware_.complete) return {status::kNotPrepared};
            firmware_.enabled = true;
            // More firmware data now needs a new prepare.
            firmware_.prepared = false;
            // The silence starts now, yet this request is still answered, because answer() tested
            // for silence before dispatching.
            restartLocked();  // it boots into the new firmware
            return {};
        case cmd::kFontListOrFactoryReset:
            if (write) {
                if (!payload.empty()) return {status::kBadLength};
                // Resets the blocks and the address; programs, fonts, directory and clock offset
                // stay. The reply still carries the old address, as it echoes the request's
                // header.
                resetBlocksLocked();
                return {};
            } else {
                std::vector<FontListEntry> list;
                // The list has no place for the file's length and CRC, so those show up in fonts()
                // and dump() but not in this reply.
                for (const FontEntry& e : fonts_) list.push_back({e.name, e.type, e.size});
                return {0, encodeFontList(list)};
            }
        case cmd::kRestart:
            if (!write) return {status::kUnknownCommand};
            restartLocked();
            return {};
        case cmd::kProgramData:
            return write ? programData(h, payload) : programRead(h, payload);
        case cmd::kFirmwareData:
            return write ? firmwareData(h, payload) : Reply{status::kUnknownCommand};
        case cmd::kFontData:
            return write ? fontData(h, payload) : Reply{status::kUnknownCommand};
        default:
            if (isStoredBlock(h.code)) return blockCommand(h, payload);
            return {status::kUnknownCommand};
    }
}

Controller::Reply Controller::blockCommand(const Header& h, std::span<const uint8_t> payload) {
    // The glow:: is needed: inside the class the bare name finds this method and not the size
    // table's function.
    const CommandSizes* sizes = glow::blockCommand(h.code);
    // A read needs no entry in the size table. The block exists, since dispatch() passes stored
    // codes alone and the constructor has filled them.
    if (h.type == frame::kTypeRead) return {0, blocks_[h.code]};
    // A writeRequest of 0 marks a block that can be read but not written.
    if (sizes == nullptr || sizes->writeRequest == 0) return {status::kUnknownCommand};
    if (payload.size() != sizes->writeRequest) return {status::kBadLength};
    blocks_[h.code].assign(payload.begin(), payload.end());
    // Keeps id_ in step with the block, so the next request must use the new address.
    if (h.code == cmd::kControllerId) id_ = {payload[0], payload[1]};
    return {};
}

Controller::Reply Controller::programData(const Header& h, std::span<const uint8_t> payload) {
    // Also guarantees that image[0] below has a byte to read.
    if (payload.empty()) return {status::kBadLength};
    // The continuation flag says whether there is more than one packet; a
    // program never takes more than 256 packets, so its last index tells.
    if ((h.multiPacket == 0) != (h.packetIndex == 0 && h.lastPacket == 0))
        return {status::kOutOfSequence};
    auto taken = programPackets_.take(h.packetIndex, h.lastPacket, payload);
    if (taken == PacketAssembler::Result::OutOfSequence) return {status::kOutOfSequence};
    const Bytes& image = programPackets_.bytes();
    // Tested after each packet, so an oversized program is stopped when it passes the limit and
    // not at its last packet.
    if (image.size() > kMaxProgramImage) {
        programPackets_.reset();
        return {status::kBadLength};
    }
    if (h.packetIndex == h.lastPacket) {
        // The first byte is the program number, and an earlier program with that number is
        // replaced. The copy must come before finish(), because image refers to the assembler's
        // own bytes. The directory is not touched; it has its own command.
        programs_[image[0]] = image;
        programPackets_.finish();
    }
    return {};
}

Controller::Reply Controller::programRead(const Header& h, std::span<const uint8_t> payload) {
    // The request holds the program number and then, low byte first, the largest frame the caller
    // accepts.
    if (payload.size() != 3) return {status::kBadLength};
    const uint16_t maxPacket = readLe16(payload.data() + 1);
    // A limit above the overhead leaves at least one byte of data a packet, so the division below
    // cannot be by zero.
    if (maxPacket <= frame::kOverhead || maxPacket > frame::kMaxFrame) return {status::kBadLength};
    auto found = programs_.find(payload[0]);
    if (found == programs_.end()) return {status::kUnknownProgram};

    const Bytes& image = found->second;
    const size_t chunk = maxPacket - frame::kOverhead;
    // Rounds up: 2500 bytes in chunks of 1000 give (2500 + 999) / 1000 = 3 packets. Stored images
    // are not empty, so there is at least one.
    const size_t packets = (image.size() + chunk - 1) / chunk;
    size_t index = h.packetIndex;
    if (index >= packets) return {status::kOutOfSequence};
    // A controller that loses its place answers with the first packet again.
    if (index > 0 && faults_.takeWrongPacket()) index = 0;

    Header reply = h;
    reply.type = frame::kTypeRead;
    reply.multiPacket = packets >= 2 ? 1 : 0;
    // Carries the index actually sent, so a caller that asked for packet 2 and got the first one
    // can tell from the 0 here.
    reply.packetIndex = uint8_t(index);
    reply.lastPacket = uint8_t(packets - 1);
    const size_t begin = index * chunk;
    // The last packet may be short: at index 2, with 2500 bytes in chunks of 1000, it runs from
    // 2000 to 2500.
    const size_t end = std::min(image.size(), begin + chunk);
    return {0, Bytes(image.begin() + long(begin), image.begin() + long(end)), reply};
}

Controller::Reply Controller::firmwareData(const Header& h, std::span<const uint8_t> payload) {
    if (!firmware_.prepared) return {status::kNotPrepared};
    if (payload.empty()) return {status::kBadLength};
    // Looser than the test in programData(): a set flag with both numbers 0 is let through,
    // because a last index of 256 becomes 0 in 8 bits.
    if (h.multiPacket == 0 && (h.packetIndex != 0 || h.lastPacket != 0))
        return {status::kOutOfSequence};
    auto taken = firmwarePackets_.take(h.packetIndex, h.lastPacket, payload);
    if (taken == PacketAssembler::Result::OutOfSequence) {
        // Progress is thrown away but prepared stays set, so the caller can send the data again
        // without another prepare.
        firmware_ = FirmwareState{.prepared = true};
        return {status::kOutOfSequence};
    }
    // The stream is a 4-byte size followed by the file; more than 256
    // packets wrap the 8-bit index, so the size field says when it is whole.
    const Bytes& stream = firmwarePackets_.bytes();
    // Reads as 0 until the 4 bytes of the size field are in.
    const uint32_t declared = stream.size() >= 4 ? uint32_t(decodeBlock<le32>(stream)) : 0;
    // Refuses a declared size over the limit as soon as it is known, and a stream longer than it
    // declared. Adding as size_t keeps 4 + declared from wrapping in 32 bits.
    if (declared > kMaxFirmwareFile ||
        (stream.size() >= 4 && stream.size() > 4 + size_t(declared))) {
        firmwarePackets_.reset();
        firmware_ = FirmwareState{.prepared = true};
        return {status::kBadLength};
    }
    std::span<const uint8_t> file;
    if (stream.size() > 4) file = std::span<const uint8_t>(stream).subspan(4);
    firmware_.declaredSize = declared;
    firmware_.received = uint32_t(file.size());
    // Computed afresh over the whole file so far at each packet, so a checksum read halfway
    // matches what has arrived.
    firmware_.crc = crc16Arc(file);
    // A declared size of 1000 is complete at 1004 stream bytes. The length test keeps an
    // unfinished size field, which reads as 0, from counting as a complete empty file.
    firmware_.complete = stream.size() >= 4 && file.size() == declared;
    // Last, because file is a view into the assembler's bytes.
    if (firmware_.complete) firmwarePackets_.finish();
    return {};
}

Controller::Reply Controller::fontData(const Header& h, std::span<const uint8_t> payload) {
    // Two prefix bytes carry the high bytes of the packet index and last index.
    if (payload.size() < 2) return {status::kBadLength};
    // Joined, the numbers go past 255: a high byte of 1 with 44 in the header is packet 300.
    const auto [index, last] = fontPacketNumbers(h, payload);
    if ((h.multiPacket == 0) != (index == 0 && last == 0)) return {status::kOutOfSequence};
    // The prefix is cut off in each packet, so it does not end up in the font file.
    auto taken = fontPackets_.take(index, last, payload.subspan(2));
    if (taken == PacketAssembler::Result::OutOfSequence) return {status::kOutOfSequence};
    const Bytes& stream = fontPackets_.bytes();
    if (stream.size() > kMaxFirmwareFile) {
        fontPackets_.reset();
        return {status::kBadLength};
    }
    if (index != last) return {};

    // Packet 0 began with name (12), type and size; the file follows.
    if (stream.size() < sizeof(FontStreamHeader)) {
        fontPackets_.reset();
        return {status::kBadLength};
    }
    const auto head = decodeBlock<FontStreamHeader>(stream);
    FontEntry entry;
    std::memcpy(entry.name.data(), head.name, entry.name.size());
    entry.type = head.type;
    entry.size = head.size;
    std::span<const uint8_t> file =
        std::span<const uint8_t>(stream).subspan(sizeof(FontStreamHeader));
    // Of the file itself only its length and CRC are kept.
    entry.fileBytes = uint32_t(file.size());
    entry.fileCrc = crc16Arc(file);
    // Ends the upload even if the font is refused below for lack of room. It must follow the CRC,
    // since file points into the assembler.
    fontPackets_.finish();
    for (FontEntry& e : fonts_) {
        // The full name field is compared, padding included. A match is replaced in place, which
        // works even when the list is full.
        if (e.name == entry.name && e.type == entry.type && e.size == entry.size) {
            e = entry;
            return {};
        }
    }
    if (fonts_.size() >= kMaxFonts) return {status::kStoreFull};
    fonts_.push_back(entry);
    return {};
}

void Controller::restartLocked() {
    // A restart is nothing but this silence: stored data and unfinished uploads stay. With a
    // silence of 0 the controller answers again at once.
    silentUntil_ = Clock::now() + restartSilence_;
}

void Controller::resetBlocksLocked() {
    // Must come first, as the controller id block below is made from id_.
    id_ = configuredId_;
    for (uint8_t code : kStoredBlocks) blocks_[code] = defaultBlock(code, id_);
}

Bytes Controller::block(uint8_t code) const {
    std::lock_guard lock(mutex_);
    auto found = blocks_.find(code);
    return found == blocks_.end() ? Bytes{} : found->second;
}

bool Controller::setBlock(uint8_t code, std::span<const uint8_t> bytes) {
    const CommandSizes* sizes = glow::blockCommand(code);
    // Compares with the size of a read reply, not of a write request, so blocks the protocol
    // cannot write can be set here too.
    if (!isStoredBlock(code) || sizes == nullptr || bytes.size() != sizes->readReply) return false;
    std::lock_guard lock(mutex_);
    blocks_[code].assign(bytes.begin(), bytes.end());
    // As in blockCommand(), the address has to follow its block.
    if (code == cmd::kControllerId) id_ = {bytes[0], bytes[1]};
    return true;
}

int64_t Controller::clockOffset() const {
    std::lock_guard lock(mutex_);
    return clockOffset_;
}

void Controller::setClockOffset(int64_t seconds) {
    std::lock_guard lock(mutex_);
    clockOffset_ = seconds;
}

ProgramDirectory Controller::directory() const {
    std::lock_guard lock(mutex_);
    return directory_;
}

void Controller::setDirectory(const ProgramDirectory& directory) {
    std::lock_guard lock(mutex_);
    // Unlike a directory written over the wire, one with a count of 0 does not empty the program
    // store here.
    directory_ = directory;
}

std::map<uint8_t, Bytes> Controller::programs() const {
    std::lock_guard lock(mutex_);
    return programs_;
}

std::optional<Bytes> Controller::program(uint8_t number) const {
    std::lock_guard lock(mutex_);
    auto found = programs_.find(number);
    if (found == programs_.end()) return std::nullopt;
    return found->second;
}

void Controller::storeProgram(Bytes image) {
    if (image.empty()) return;
    std::lock_guard lock(mutex_);
    // Read before the move below, which leaves image without its bytes.
    uint8_t number = image[0];
    programs_[number] = std::move(image);
}

FirmwareState Controller::firmware() const {
    std::lock_guard lock(mutex_);
    return firmware_;
}

std::vector<FontEntry> Controller::fonts() const {
    std::lock_guard lock(mutex_);
    return fonts_;
}

void Controller::setFonts(std::vector<FontEntry> fonts) {
    // Keeps the first kMaxFonts entries, the limit fontData() holds to as well.
    if (fonts.size() > kMaxFonts) fonts.resize(kMaxFonts);
    std::lock_guard lock(mutex_);
    fonts_ = std::move(fonts);
}

void Controller::factoryReset() {
    std::lock_guard lock(mutex_);
    resetBlocksLocked();
}

uint64_t Controller::framesReceived() const {
    std::lock_guard lock(mutex_);
    return framesReceived_;
}

uint64_t Controller::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

QJsonObject Controller::dump() const {
    // Taken before the lock, so the fault settings can be a moment older than the rest, which is
    // read under one lock and fits together.
    const Faults f = faults_.get();
    std::lock_guard lock(mutex_);
    QJsonObject o;
    o["id"] = QString::fromStdString(idText(id_));
    o["configuredId"] = QString::fromStdString(idText(configuredId_));
    o["restarting"] = Clock::now() < silentUntil_;
    o["framesReceived"] = qint64(framesReceived_);
    o["connections"] = qint64(connections_);

    QJsonObject blocks;
    for (const auto& [code, bytes] : blocks_)
        blocks[QString::asprintf("0x%02X", code)] = hexOf(bytes);
    o["blocks"] = blocks;
    o["clockOffset"] = qint64(clockOffset_);

    QJsonArray listed;
    // The count comes from the caller as written and may exceed the table, so the loop stops at
    // the table's end too.
    for (int i = 0; i < directory_.count && i < ProgramDirectory::kMaxPrograms; ++i)
        listed.append(directory_.programs[i]);
    o["directory"] = QJsonObject{
        {"count", directory_.count}, {"programs", listed}, {"hex", hexOf(bytesOf(directory_))}};

    QJsonArray programs;
    for (const auto& [number, image] : programs_)
        programs.append(
            QJsonObject{{"number", number}, {"size", qint64(image.size())}, {"hex", hexOf(image)}});
    o["programs"] = programs;

    o["firmware"] = QJsonObject{
        {"prepared", firmware_.prepared},         {"declaredSize", qint64(firmware_.declaredSize)},
        {"received", qint64(firmware_.received)}, {"crc", firmware_.crc},
        {"complete", firmware_.complete},         {"enabled", firmware_.enabled}};

    QJsonArray fonts;
    QStringDecoder gbk("GBK");
    for (const FontEntry& e : fonts_) {
        QByteArray raw = QByteArray::fromStdString(e.nameText());
        // Where Qt has no GBK decoder the bytes are shown as Latin-1, one character a byte;
        // nameHex gives the exact bytes either way.
        QString name = gbk.isValid() ? QString(gbk(raw)) : QString::fromLatin1(raw);
        fonts.append(QJsonObject{{"name", name},
                                 {"nameHex", hexOf(e.name)},
                                 {"type", e.type},
                                 {"size", e.size},
                                 {"fileBytes", qint64(e.fileBytes)},
                                 {"fileCrc", e.fileCrc}});
    }
    o["fonts"] = fonts;

    o["faults"] = QJsonObject{{"replyDelayMs", f.replyDelayMs},
                              {"dropEveryNth", f.dropEveryNth},
                              {"wrongCrc", f.wrongCrc},
                              {"wrongCode", f.wrongCode},
                              {"fixedStatus", f.fixedStatus},
                              {"fixedStatusCount", f.fixedStatusCount},
                              {"splitPieces", f.splitPieces},
                              {"splitPauseMs", f.splitPauseMs},
                              {"closeAfterFrames", f.closeAfterFrames},
                              {"badRequestStatus", f.badRequestStatus},
                              {"refuseProgram", f.refuseProgram},
                              {"wrongFirmwareCrc", f.wrongFirmwareCrc},
                              {"wrongPacket", f.wrongPacket},
                              {"wrongPacketCount", f.wrongPacketCount}};
    return o;
}

}  // namespace glow::sim
