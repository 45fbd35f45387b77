// The sign table: one SignRecord per device index 0..255, owned by the main
// window for the whole run.
//
// A record is allocated on the first write or load of its sign; until then
// the sign reads as a shared all-zero record, so memory grows with the signs
// in use rather than 256 x 2.6 MB. Allocated records are never moved or freed
// while the table lives: references handed out stay valid. Pages of a record
// that hold only zeros are never touched, so they cost nothing.
//
// With a loader (the program store), a sign's record is loaded from its
// file on first use: record() and edit() call it once before they answer,
// so every caller sees the sign's programs whenever it looks. The header
// setters and the online state do not load: the pollers keep their state in
// unloaded records.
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
#include <functional>
#include <mutex>
#include <span>

#include "core/programs/sign_record.h"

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
    // for an index outside 0..255). Loads it first when it was not yet.
    const SignRecord& record(int sign) const;
    // The sign's record for writing, allocated zero-filled on first use and
    // loaded first when it was not yet. Safe to call from any thread. Throws
    // std::out_of_range for a bad index.
    SignRecord& edit(int sign);
    // The same without loading: for the loader itself.
    const SignRecord& stored(int sign) const;
    SignRecord& editStored(int sign);
    bool allocated(int sign) const;
    int allocatedCount() const;

    // Loading on first use. The loader is called with the sign index, from
    // whatever thread asks first; it marks the sign loaded (setLoaded) when
    // it has done its work, and must itself use stored()/editStored().
    using Loader = std::function<void(int sign)>;
    void setLoader(Loader loader);
    bool loaded(int sign) const;
    void setLoaded(int sign, bool loaded);

    // The header parts that were set (by the pollers, say) since the record
    // was last loaded, so that a first load keeps what the controller told.
    enum HeaderPart : uint8_t { kDisplayPart = 1, kDirectoryPart = 2 };
    uint8_t headerParts(int sign) const;

    // Makes the 64 program slots (bytes 95 on) all zero again, giving their
    // pages back rather than writing zeros over them; the header stays.
    void clearPrograms(int sign);

    // Header accessors, safe from any thread. The getters of the blocks load
    // the record first (as record() does); the online state and the setters
    // never do. Setters on an index outside 0..255 do nothing.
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
    // (byte 0 included), for whole-record reads and writes. setHeader forgets
    // which parts were set (headerParts).
    Header header(int sign) const;
    void setHeader(int sign, const Header& bytes);

private:
    SignRecord* find(int sign) const;
    void load(int sign) const;

    std::array<std::atomic<SignRecord*>, kMaxSigns> records_{};
    std::array<std::atomic<uint32_t>, kMaxSigns> plannedSizes_{};  // width | height << 16
    mutable std::array<std::mutex, kMaxSigns> headerLocks_;
    std::array<uint8_t, kMaxSigns> headerParts_{};  // under headerLocks_
    Loader loader_;
    std::array<std::atomic<bool>, kMaxSigns> loaded_{};
};

// Copies the pieces of `from` that hold anything but zeros over `to` (same
// size), which must be all zero: pieces follow the pages of `to`, so a page
// that stays zero is neither written nor read, and costs nothing however
// the system backs reads of untouched memory.
void copyNonZero(std::span<uint8_t> to, std::span<const uint8_t> from);

}  // namespace glow
