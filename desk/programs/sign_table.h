// The sign table: one SignRecord per device index 0..255, owned by the main
// window for the whole run.
//
// A record is allocated on the first write or load of its sign; until then
// the sign reads as a shared all-zero record, so memory grows with the signs
// in use rather than 256 x 2.6 MB. Allocated records are never moved or freed
// while the table lives: references handed out stay valid.
//
// Threads. The program slots (bytes 95 on) belong to the user-interface thread
// and to the transfer worker while its modal dialog is up. The online pollers
// write the header from their own threads: byte 0 (online state) is accessed
// atomically, the directory and the display parameters (bytes 1..93) under a
// per-sign lock. Read and write those through the accessors below, never
// through record()/edit().
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>

#include "programs/sign_record.h"

namespace glow {

struct ScreenSize {
    uint16_t width = 0;
    uint16_t height = 0;
};

class SignTable {
public:
    using Header = std::array<uint8_t, kSignHeaderSize>;

    SignTable();
    ~SignTable();
    SignTable(const SignTable&) = delete;
    SignTable& operator=(const SignTable&) = delete;

    static bool validSign(int sign) { return sign >= 0 && sign < kMaxSigns; }

    // The sign's record, or the shared zero record while it has none (also
    // for an index outside 0..255).
    const SignRecord& record(int sign) const;
    // The sign's record for writing, allocated zero-filled on first use. Safe
    // to call from any thread. Throws std::out_of_range for a bad index.
    SignRecord& edit(int sign);
    // edit(), with every page of the record backed at once: for loads and
    // copies that overwrite the whole record (one call instead of a page
    // fault per 4 KiB).
    SignRecord& editWhole(int sign);
    bool allocated(int sign) const;
    int allocatedCount() const;

    // Whether the sign's record stands for its set.dat: read from it, found
    // without one, written to it, or replaced whole. The store writes set.dat
    // only for such records (or where there is no file yet), so a record
    // that was never read cannot overwrite a sign's programs.
    bool fileRead(int sign) const;
    void setFileRead(int sign);

    // Header accessors, safe from any thread. Setters on an index outside
    // 0..255 do nothing.
    uint8_t onlineState(int sign) const;
    void setOnlineState(int sign, uint8_t state);
    DisplayParameters displayParameters(int sign) const;
    void setDisplayParameters(int sign, const DisplayParameters& block);
    ProgramDirectory directory(int sign) const;
    void setDirectory(int sign, const ProgramDirectory& block);
    // The screen the sign's programs are composed for: the size its
    // controller reported (the display parameters), or while that is 0 x 0
    // the planned size the operator gave for a sign not yet installed.
    ScreenSize screenSize(int sign) const;
    bool screenSizeKnown(int sign) const;
    // Writes the reported size (the display parameters).
    void setScreenSize(int sign, ScreenSize size);
    // The operator's planned size; kept beside the record, never in it or
    // its files, so that a size the controller reports always wins.
    void setPlannedSize(int sign, ScreenSize size);
    ScreenSize plannedSize(int sign) const;

    // The 95 header bytes as one consistent copy, and their replacement
    // (byte 0 included), for whole-record reads and writes.
    Header header(int sign) const;
    void setHeader(int sign, const Header& bytes);

private:
    SignRecord* find(int sign) const;

    std::array<std::atomic<SignRecord*>, kMaxSigns> records_{};
    std::array<std::atomic<bool>, kMaxSigns> fileRead_{};
    std::array<std::atomic<uint32_t>, kMaxSigns> plannedSizes_{};  // width | height << 16
    mutable std::array<std::mutex, kMaxSigns> headerLocks_;
};

// Copies `from` over `to` (same size) page by page of `to`: a piece whose
// new bytes are all zero is written only where `to` holds something, so the
// untouched zero pages of a record stay unbacked (a loaded sign costs memory
// for its used areas, not for its 2.6 MB).
void sparseCopy(std::span<uint8_t> to, std::span<const uint8_t> from);

}  // namespace glow
