/*
 * Keeps one large record per sign behind an array of atomic pointers and creates each record on
 * its first write. Readers go through find() and fall back to the shared zero record, while
 * writers go through editStored(), which allocates and publishes without a table-wide lock.
 * record(), edit() and the getters of the header blocks first give the loader a chance to fill the
 * sign. Header bytes have their own rules: byte 0 is accessed atomically and the rest under a lock
 * per sign, which also covers the note of which parts were set. The helpers at the end copy
 * record-sized data without touching pages that stay zero.
 */
#include "core/programs/sign_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#if defined(__unix__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace glow {

namespace {

// Constant-initialised to zero, so it lies in .bss and costs no memory until
// read; handed out only as const.
constinit SignRecord zeroRecord;

#if defined(__unix__)
// Each record gets its own anonymous mapping: zero pages that cost nothing
// until written (the heap may reuse and clear memory instead), and a guard
// page right after the record's last byte, so that a write past the record
// faults at once instead of landing in another sign.
size_t pageSize() {
    return size_t(sysconf(_SC_PAGESIZE));
}
// Rounds the record size up to whole pages. With 4096-byte pages, a size of 10000 gives (10000 +
// 4095) / 4096 = 3 pages, or 12288 bytes.
size_t mappedBody() {
    return (sizeof(SignRecord) + pageSize() - 1) / pageSize() * pageSize();
}

SignRecord* allocateRecord() {
    // The record sits at the end of the body, not at its start, so that its last byte touches the
    // guard page. The slack from rounding lies in front of it, so a record need not start on a
    // page boundary.
    const size_t body = mappedBody();
    void* base = mmap(nullptr, body + pageSize(), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) throw std::bad_alloc();
    mprotect(static_cast<char*>(base) + body, pageSize(), PROT_NONE);
    // All-zero bytes are a valid SignRecord (an implicit-lifetime aggregate).
    return reinterpret_cast<SignRecord*>(static_cast<char*>(base) + body - sizeof(SignRecord));
}

// Gives the pages that lie wholly inside [begin, end) back to the system (they
// read as zero again) and zeroes the rest of the range by writing.
void dropRange(uint8_t* begin, uint8_t* end) {
    const uintptr_t page = pageSize();
    // first is begin rounded up to a page and last is end rounded down. With 4096-byte pages, a
    // range from 5000 to 20000 gives 8192 and 16384: two whole pages are dropped, and the 3192
    // bytes before and 3616 after are written.
    uint8_t* first =
        reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(begin) + page - 1) / page * page);
    uint8_t* last = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(end) / page * page);
    // A range holding no whole page can round to first > last: 5000 to 8000 gives 8192 and 4096.
    // The sizes computed below would then wrap around, so the range is cleared by writing.
    if (first >= last) {
        std::memset(begin, 0, size_t(end - begin));
        return;
    }
    std::memset(begin, 0, size_t(first - begin));
    // On a private anonymous mapping, dropped pages read as zero at the next access. If the call
    // fails, writing zeros gives the same contents without returning the memory.
    if (madvise(first, size_t(last - first), MADV_DONTNEED) != 0)
        std::memset(first, 0, size_t(last - first));
    std::memset(last, 0, size_t(end - last));
}

void releaseRecord(SignRecord* record) {
    if (!record) return;
    // Undoes the offset applied by allocateRecord() to get back the mapping's start, so both must
    // compute the same body size. The unmapped length includes the guard page.
    char* base = reinterpret_cast<char*>(record) + sizeof(SignRecord) - mappedBody();
    munmap(base, mappedBody() + pageSize());
}
#else
SignRecord* allocateRecord() {
    auto* record = static_cast<SignRecord*>(std::calloc(1, sizeof(SignRecord)));
    if (!record) throw std::bad_alloc();
    return record;
}

void releaseRecord(SignRecord* record) {
    std::free(record);
}

// Memory from calloc cannot be handed back page by page, so here the whole range is zeroed by
// writing.
void dropRange(uint8_t* begin, uint8_t* end) {
    std::memset(begin, 0, size_t(end - begin));
}
#endif

// The state is a plain byte inside the record, which keeps the record copyable as raw bytes.
// Threads that share it must all reach it through this reference, since mixing in plain access
// would be a data race.
std::atomic_ref<uint8_t> onlineByte(SignRecord& record) {
    return std::atomic_ref<uint8_t>(record.onlineState);
}

}  // namespace

SignTable::SignTable() = default;

SignTable::~SignTable() {
    // Slots never written hold null, which releaseRecord() accepts. No other thread may still be
    // using the table or a reference from it.
    for (auto& slot : records_) releaseRecord(slot.load());
}

SignRecord* SignTable::find(int sign) const {
    // The acquire pairs with the exchange in editStored(): a thread that sees the pointer also
    // sees the record it leads to fully set up.
    return validSign(sign) ? records_[sign].load(std::memory_order_acquire) : nullptr;
}

const SignRecord& SignTable::stored(int sign) const {
    SignRecord* record = find(sign);
    return record ? *record : zeroRecord;
}

void SignTable::load(int sign) const {
    // The flag is set by the loader through setLoaded(), not here. A loader that called record()
    // or edit() for the same sign before setting it would come back here and recurse.
    if (loader_ && validSign(sign) && !loaded_[sign].load(std::memory_order_acquire)) loader_(sign);
}

const SignRecord& SignTable::record(int sign) const {
    load(sign);
    return stored(sign);
}

SignRecord& SignTable::edit(int sign) {
    load(sign);
    return editStored(sign);
}

void SignTable::setLoader(Loader loader) {
    loader_ = std::move(loader);
}

bool SignTable::loaded(int sign) const {
    // Without a loader there is nothing to wait for, so every valid sign counts as loaded.
    return validSign(sign) && (!loader_ || loaded_[sign].load(std::memory_order_acquire));
}

void SignTable::setLoaded(int sign, bool loaded) {
    // The release pairs with the acquire in load(): a thread that finds the flag set also sees
    // what the loader wrote before setting it.
    if (validSign(sign)) loaded_[sign].store(loaded, std::memory_order_release);
}

uint8_t SignTable::headerParts(int sign) const {
    if (!validSign(sign)) return 0;
    std::lock_guard lock(headerLocks_[sign]);
    return headerParts_[sign];
}

void SignTable::clearPrograms(int sign) {
    SignRecord* record = find(sign);
    if (!record) return;  // reads as zero already
    auto* bytes = reinterpret_cast<uint8_t*>(record);
    // The range starts just after the header, usually in the middle of a page. dropRange() clears
    // that partial page by writing, so the header bytes sharing it survive.
    dropRange(bytes + kSignHeaderSize, bytes + sizeof(SignRecord));
}

SignRecord& SignTable::editStored(int sign) {
    if (!validSign(sign)) throw std::out_of_range("sign index outside 0..255");
    SignRecord* existing = records_[sign].load(std::memory_order_acquire);
    if (existing) return *existing;
    SignRecord* fresh = allocateRecord();
    // Only one thread can replace the null pointer. For the others the exchange fails and puts the
    // winner's pointer into existing, so they free their own record and return the winner's; every
    // caller gets the same address.
    if (records_[sign].compare_exchange_strong(existing, fresh, std::memory_order_acq_rel))
        return *fresh;
    releaseRecord(fresh);  // another thread allocated it first
    return *existing;
}

bool SignTable::allocated(int sign) const {
    return find(sign) != nullptr;
}

int SignTable::allocatedCount() const {
    int count = 0;
    for (int sign = 0; sign < kMaxSigns; ++sign) count += allocated(sign);
    return count;
}

uint8_t SignTable::onlineState(int sign) const {
    SignRecord* record = find(sign);
    return record ? onlineByte(*record).load(std::memory_order_relaxed) : 0;
}

void SignTable::setOnlineState(int sign, uint8_t state) {
    if (!validSign(sign)) return;
    // Avoids allocating a whole record just to store the value an absent one already reads as.
    if (state == 0 && !allocated(sign)) return;  // already reads as 0
    onlineByte(editStored(sign)).store(state, std::memory_order_relaxed);
}

DisplayParameters SignTable::displayParameters(int sign) const {
    // Loading comes before locking because a loader may call setHeader() or another header
    // accessor, which takes the same non-recursive mutex and would deadlock.
    load(sign);
    // An invalid index borrows lock 0 merely to have a mutex to hold; stored() then answers with
    // the zero record.
    std::lock_guard lock(headerLocks_[validSign(sign) ? sign : 0]);
    return stored(sign).display;
}

void SignTable::setDisplayParameters(int sign, const DisplayParameters& block) {
    if (!validSign(sign)) return;
    SignRecord& target = editStored(sign);
    std::lock_guard lock(headerLocks_[sign]);
    target.display = block;
    // Set under the same lock as the block itself, so the flag and the data change together for
    // anyone holding it.
    headerParts_[sign] |= kDisplayPart;
}

ProgramDirectory SignTable::directory(int sign) const {
    load(sign);
    std::lock_guard lock(headerLocks_[validSign(sign) ? sign : 0]);
    return stored(sign).directory;
}

void SignTable::setDirectory(int sign, const ProgramDirectory& block) {
    if (!validSign(sign)) return;
    SignRecord& target = editStored(sign);
    std::lock_guard lock(headerLocks_[sign]);
    target.directory = block;
    headerParts_[sign] |= kDirectoryPart;
}

ScreenSize SignTable::screenSize(int sign) const {
    DisplayParameters display = displayParameters(sign);
    // Both sides must be nonzero: a reported 64 x 0 still falls back to the planned size.
    if (display.width != 0 && display.height != 0) return {display.width, display.height};
    return plannedSize(sign);
}

bool SignTable::screenSizeKnown(int sign) const {
    const ScreenSize size = screenSize(sign);
    return size.width != 0 && size.height != 0;
}

void SignTable::setPlannedSize(int sign, ScreenSize size) {
    // Both sides share one atomic word, so a reader never pairs the width of one call with the
    // height of another. 128 x 32 is stored as 32 * 65536 + 128 = 2097280.
    if (validSign(sign)) plannedSizes_[sign] = uint32_t(size.width) | uint32_t(size.height) << 16;
}

ScreenSize SignTable::plannedSize(int sign) const {
    if (!validSign(sign)) return {};
    const uint32_t packed = plannedSizes_[sign];
    return {uint16_t(packed), uint16_t(packed >> 16)};
}

void SignTable::setScreenSize(int sign, ScreenSize size) {
    if (!validSign(sign)) return;
    SignRecord& target = editStored(sign);
    std::lock_guard lock(headerLocks_[sign]);
    target.display.width = size.width;
    target.display.height = size.height;
    headerParts_[sign] |= kDisplayPart;
}

SignTable::Header SignTable::header(int sign) const {
    Header bytes{};
    SignRecord* record = find(sign);
    if (!record) return bytes;
    // Byte 0 is read apart because setOnlineState() does not take the lock. The copy below
    // therefore starts at byte 1 and must not include it.
    bytes[0] = onlineByte(*record).load(std::memory_order_relaxed);
    std::lock_guard lock(headerLocks_[sign]);
    const auto* raw = reinterpret_cast<const uint8_t*>(record);
    std::memcpy(bytes.data() + 1, raw + 1, kSignHeaderSize - 1);
    return bytes;
}

void SignTable::setHeader(int sign, const Header& bytes) {
    if (!validSign(sign)) return;
    SignRecord& target = editStored(sign);
    {
        std::lock_guard lock(headerLocks_[sign]);
        std::memcpy(reinterpret_cast<uint8_t*>(&target) + 1, bytes.data() + 1, kSignHeaderSize - 1);
        // The whole header has been replaced, so earlier notes of single parts no longer apply.
        // Clearing them under the lock keeps a concurrent setter's flag from being lost after its
        // write.
        headerParts_[sign] = 0;
    }
    onlineByte(target).store(bytes[0], std::memory_order_relaxed);
}

namespace {

bool allZero(const uint8_t* bytes, size_t n) {
    // Word by word: a 2.6 MB record is mostly zero and this runs once per page.
    size_t i = 0;
    for (; i + sizeof(uint64_t) <= n; i += sizeof(uint64_t)) {
        uint64_t word;
        // Copied through memcpy because the address need not be aligned for a 64-bit read.
        std::memcpy(&word, bytes + i, sizeof word);
        if (word != 0) return false;
    }
    for (; i < n; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

size_t copyPageSize() {
#if defined(__unix__)
    static const size_t size = size_t(sysconf(_SC_PAGESIZE));
    return size;
#else
    return 4096;
#endif
}

}  // namespace

void copyNonZero(std::span<uint8_t> to, std::span<const uint8_t> from) {
    const size_t n = std::min(to.size(), from.size());
    const size_t page = copyPageSize();
    for (size_t i = 0; i < n;) {
        // The first piece ends at the next page boundary of the target and later ones cover whole
        // pages. Starting 4000 bytes into a 4096-byte page gives 96, then 4096 each time. The
        // result is at least 1, so the loop always advances.
        const size_t toBoundary = page - reinterpret_cast<uintptr_t>(to.data() + i) % page;
        const size_t piece = std::min(n - i, toBoundary);
        // Skipping a zero piece is correct only because the target is already zero; stale bytes
        // there would stay.
        if (!allZero(from.data() + i, piece)) std::memcpy(to.data() + i, from.data() + i, piece);
        i += piece;
    }
}

}  // namespace glow
