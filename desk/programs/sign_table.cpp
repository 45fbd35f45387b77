/*
 * Keeps one record per sign, allocated on the first edit; until then reads see zeros. Each slot is
 * an atomic pointer that goes from null to a record once and keeps it until the table is
 * destroyed, so references from edit stay valid that long. The display and directory blocks are
 * copied in and out under the sign's header lock, and the online byte is read and written
 * atomically without it. References from record and edit carry no lock of their own.
 */
#include "programs/sign_table.h"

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
// The record size rounded up to whole pages: with 4096-byte pages, a record of 10000 bytes would
// take 12288.
size_t mappedBody() {
    return (sizeof(SignRecord) + pageSize() - 1) / pageSize() * pageSize();
}

// Maps the rounded body plus one page for the guard, and places the record at the end of the body
// rather than its start, so that its last byte touches the guard. In the example above it would
// begin 2288 bytes in.
SignRecord* allocateRecord() {
    const size_t body = mappedBody();
    void* base = mmap(nullptr, body + pageSize(), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) throw std::bad_alloc();
    mprotect(static_cast<char*>(base) + body, pageSize(), PROT_NONE);
    // All-zero bytes are a valid SignRecord (an implicit-lifetime aggregate).
    return reinterpret_cast<SignRecord*>(static_cast<char*>(base) + body - sizeof(SignRecord));
}

void populate(SignRecord* record) {
#ifdef MADV_POPULATE_WRITE
    // madvise needs a page-aligned start. The slack before the record is less than a page, so
    // rounding down gives the start of the mapping.
    const uintptr_t mask = ~uintptr_t(pageSize() - 1);
    const uintptr_t begin = reinterpret_cast<uintptr_t>(record) & mask;
    const uintptr_t end = reinterpret_cast<uintptr_t>(record) + sizeof(SignRecord);
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);  // a hint
#else
    (void)record;
#endif
}

void releaseRecord(SignRecord* record) {
    if (!record) return;
    // Undoes the offset from allocateRecord: munmap needs the start of the mapping, not the
    // record's address, and the length includes the guard page.
    char* base = reinterpret_cast<char*>(record) + sizeof(SignRecord) - mappedBody();
    munmap(base, mappedBody() + pageSize());
}
#else
SignRecord* allocateRecord() {
    // calloc, because a new record must read as all zeros, just as an unallocated sign does.
    auto* record = static_cast<SignRecord*>(std::calloc(1, sizeof(SignRecord)));
    if (!record) throw std::bad_alloc();
    return record;
}

void releaseRecord(SignRecord* record) {
    std::free(record);
}
#endif

// The field is a plain byte, so any access that may meet another thread's has to go through this
// reference.
std::atomic_ref<uint8_t> onlineByte(SignRecord& record) {
    return std::atomic_ref<uint8_t>(record.onlineState);
}

}  // namespace

SignTable::SignTable() = default;

// No other thread may still use the table or a reference from it; slots never edited hold null,
// which releaseRecord accepts.
SignTable::~SignTable() {
    for (auto& slot : records_) releaseRecord(slot.load());
}

// The acquire pairs with the exchange in edit. Null means an invalid index or a sign not yet
// edited.
SignRecord* SignTable::find(int sign) const {
    return validSign(sign) ? records_[sign].load(std::memory_order_acquire) : nullptr;
}

// A reference to the zero record stays one: after edit allocates the sign, callers must ask again
// to see its data.
const SignRecord& SignTable::record(int sign) const {
    SignRecord* record = find(sign);
    return record ? *record : zeroRecord;
}

SignRecord& SignTable::edit(int sign) {
    if (!validSign(sign)) throw std::out_of_range("sign index outside 0..255");
    SignRecord* existing = records_[sign].load(std::memory_order_acquire);
    if (existing) return *existing;
    SignRecord* fresh = allocateRecord();
    // Two threads may both get here with a fresh record, but only one exchange succeeds. The
    // failed one loads the winner's pointer into `existing`, which is then returned.
    if (records_[sign].compare_exchange_strong(existing, fresh, std::memory_order_acq_rel))
        return *fresh;
    releaseRecord(fresh);  // another thread allocated it first
    return *existing;
}

// For callers about to write the whole record: asks for its pages in one go instead of taking a
// fault on each at its first write.
SignRecord& SignTable::editWhole(int sign) {
    SignRecord& record = edit(sign);
    populate(&record);
    return record;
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
    if (state == 0 && !allocated(sign)) return;  // already reads as 0
    onlineByte(edit(sign)).store(state, std::memory_order_relaxed);
}

DisplayParameters SignTable::displayParameters(int sign) const {
    // An invalid sign borrows lock 0 only to stay inside the array; record then returns the zero
    // record. The copy is made before the lock is released.
    std::lock_guard lock(headerLocks_[validSign(sign) ? sign : 0]);
    return record(sign).display;
}

void SignTable::setDisplayParameters(int sign, const DisplayParameters& block) {
    if (!validSign(sign)) return;
    SignRecord& target = edit(sign);
    std::lock_guard lock(headerLocks_[sign]);
    target.display = block;
}

ProgramDirectory SignTable::directory(int sign) const {
    std::lock_guard lock(headerLocks_[validSign(sign) ? sign : 0]);
    return record(sign).directory;
}

void SignTable::setDirectory(int sign, const ProgramDirectory& block) {
    if (!validSign(sign)) return;
    SignRecord& target = edit(sign);
    std::lock_guard lock(headerLocks_[sign]);
    target.directory = block;
}

ScreenSize SignTable::screenSize(int sign) const {
    // Both sides come from one locked copy, so a width is not paired with the height of another
    // update.
    DisplayParameters display = displayParameters(sign);
    return {display.width, display.height};
}

void SignTable::setScreenSize(int sign, ScreenSize size) {
    if (!validSign(sign)) return;
    SignRecord& target = edit(sign);
    // Changes the two fields in place under the lock; reading the block, altering it and writing
    // it back could lose another thread's change to the rest.
    std::lock_guard lock(headerLocks_[sign]);
    target.display.width = size.width;
    target.display.height = size.height;
}

SignTable::Header SignTable::header(int sign) const {
    Header bytes{};
    SignRecord* record = find(sign);
    if (!record) return bytes;
    bytes[0] = onlineByte(*record).load(std::memory_order_relaxed);
    std::lock_guard lock(headerLocks_[sign]);
    const auto* raw = reinterpret_cast<const uint8_t*>(record);
    // Starts at byte 1, because byte 0 is the online state, which setOnlineState writes without
    // this lock; it is loaded atomically above.
    std::memcpy(bytes.data() + 1, raw + 1, kSignHeaderSize - 1);
    return bytes;
}

void SignTable::setHeader(int sign, const Header& bytes) {
    if (!validSign(sign)) return;
    SignRecord& target = edit(sign);
    {
        std::lock_guard lock(headerLocks_[sign]);
        std::memcpy(reinterpret_cast<uint8_t*>(&target) + 1, bytes.data() + 1, kSignHeaderSize - 1);
    }
    onlineByte(target).store(bytes[0], std::memory_order_relaxed);
}

}  // namespace glow
