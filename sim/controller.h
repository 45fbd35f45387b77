// A simulated sign controller: answers every command of the controller
// protocol and keeps its state (parameter blocks, clock, program directory and
// programs, firmware upload, font libraries). Transport-free: endpoints and
// relay servers hand it whole frames.
#pragma once

#include <QJsonObject>
#include <array>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/codec/blocks.h"
#include "core/codec/online_list.h"
#include "frame.h"
#include "packet_assembler.h"
#include "peer.h"

namespace glow::sim {

// Status bytes with which the simulated controller refuses a request.
namespace status {
inline constexpr uint8_t kUnknownCommand = 1;  // code or type it does not serve
inline constexpr uint8_t kBadLength = 2;       // payload of the wrong size
inline constexpr uint8_t kUnknownProgram = 3;  // program read of a program it does not hold
inline constexpr uint8_t kOutOfSequence = 4;   // packet index or continuation flag out of order
inline constexpr uint8_t kNotPrepared = 5;     // firmware data without 0x0A, enable without upload
inline constexpr uint8_t kStoreFull = 6;       // font list full
inline constexpr uint8_t kCannotStore = 7;     // injected: a program it cannot store
}  // namespace status

struct FontEntry {
    std::array<uint8_t, 12> name{};  // text bytes (GBK), zero-padded
    uint8_t type = 0;                // 1 English, 2 Chinese
    uint8_t size = 0;                // dots
    uint32_t fileBytes = 0;          // bytes of the uploaded file (0 for a preset entry)
    uint16_t fileCrc = 0;            // CRC-16/ARC of those bytes

    std::string nameText() const;  // the bytes up to the first zero
    static FontEntry make(std::string_view nameBytes, uint8_t type, uint8_t size);
};

struct FirmwareState {
    bool prepared = false;      // 0x0A received since the last enable
    uint32_t declaredSize = 0;  // size field of the stream
    uint32_t received = 0;      // file bytes received (not counting the size field)
    uint16_t crc = 0;           // CRC-16/ARC of those bytes: what 0x0B answers
    bool complete = false;      // received == declaredSize
    bool enabled = false;       // 0x0D accepted
};

class Controller : public Peer {
public:
    explicit Controller(ControllerAddress id);

    // The id it answers to now (0x04 writes change it) and the one a factory
    // reset returns to.
    ControllerAddress id() const;
    ControllerAddress configuredId() const { return configuredId_; }

    std::optional<Bytes> answer(std::span<const uint8_t> frame) override;
    void connectionOpened() override;
    bool refusesTraffic() const override;
    FaultSet& faults() override { return faults_; }
    std::string label() const override;

    // How long a restart (0x10, or 0x0D) keeps it silent. Default 1000 ms.
    void setRestartSilence(std::chrono::milliseconds silence);
    // Queues a '/' frame to go out together with the next TCP reply. Its
    // payload defaults to an online list (route 0) naming this controller.
    void coalesceNotificationWithNextReply(std::optional<Bytes> payload = std::nullopt);

    // Stored state. Block codes: 0x01-0x08 (0x07 read-only), 0x11, 0x60.
    Bytes block(uint8_t code) const;
    bool setBlock(uint8_t code,
                  std::span<const uint8_t> bytes);  // false: not a block or wrong size
    int64_t clockOffset() const;                    // seconds ahead of the host
    void setClockOffset(int64_t seconds);
    ProgramDirectory directory() const;
    void setDirectory(const ProgramDirectory& directory);
    std::map<uint8_t, Bytes> programs() const;
    std::optional<Bytes> program(uint8_t number) const;
    void storeProgram(Bytes image);  // keyed by its first byte
    FirmwareState firmware() const;
    std::vector<FontEntry> fonts() const;
    void setFonts(std::vector<FontEntry> fonts);
    // Blocks and id back to their defaults; programs, fonts and clock stay.
    void factoryReset();

    // Frames handed to answer() (also bad and ignored ones), and connections.
    uint64_t framesReceived() const;
    uint64_t connections() const;

    // The whole state as JSON (blocks as hex per code, programs as hex).
    QJsonObject dump() const;

    static constexpr size_t kMaxProgramImage = 49152;
    static constexpr size_t kMaxFirmwareFile = 8 * 1024 * 1024;
    static constexpr size_t kMaxFonts = (frame::kMaxPayload - 1) / 14;

private:
    using Header = frame::Header;
    struct Reply {
        Reply() = default;
        Reply(uint8_t refusal) : status(refusal) {}
        Reply(uint8_t s, Bytes p, std::optional<Header> h = std::nullopt)
            : status(s), payload(std::move(p)), header(h) {}
        uint8_t status = 0;
        Bytes payload;
        std::optional<Header> header;  // when set, replaces the echoed request header
    };

    Reply dispatch(const Header& h, std::span<const uint8_t> payload);
    Reply blockCommand(const Header& h, std::span<const uint8_t> payload);
    Reply programData(const Header& h, std::span<const uint8_t> payload);
    Reply programRead(const Header& h, std::span<const uint8_t> payload);
    Reply firmwareData(const Header& h, std::span<const uint8_t> payload);
    Reply fontData(const Header& h, std::span<const uint8_t> payload);
    void restartLocked();
    void resetBlocksLocked();

    const ControllerAddress configuredId_;
    FaultSet faults_;
    mutable std::mutex mutex_;
    ControllerAddress id_;
    std::map<uint8_t, Bytes> blocks_;
    int64_t clockOffset_ = 0;
    ProgramDirectory directory_;
    std::map<uint8_t, Bytes> programs_;
    PacketAssembler programPackets_{0xFF};
    PacketAssembler firmwarePackets_{0xFF};
    PacketAssembler fontPackets_{0xFFFF};
    FirmwareState firmware_;
    std::vector<FontEntry> fonts_;
    std::chrono::milliseconds restartSilence_{1000};
    std::chrono::steady_clock::time_point silentUntil_{};
    uint64_t framesReceived_ = 0;
    uint64_t connections_ = 0;
};

// "3.7"
std::string idText(ControllerAddress id);
// Parses "3.7" (each part 0..255).
std::optional<ControllerAddress> parseId(std::string_view text);

// The reply-shaping faults of `f` applied to a reply about to go out: the
// drop rule, another command code, a broken CRC, the delay (slept here).
// Nothing when the reply is dropped.
std::optional<Bytes> shapeReply(FaultSet& faults, const Faults& f, Bytes reply);

// A frame carrying `payload`, built on the header of `request` (route, id and
// packet bytes echoed) with the given type, code and status.
Bytes buildFrame(const frame::Header& header, uint8_t status, std::span<const uint8_t> payload);

}  // namespace glow::sim
