#include "programs/sign_table.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace glow {

namespace {

// Constant-initialised to zero, so it lies in .bss and costs no memory until
// read; handed out only as const.
constinit SignRecord zeroRecord;

std::atomic_ref<uint8_t> onlineByte(SignRecord& record) {
    return std::atomic_ref<uint8_t>(record.onlineState);
}

}  // namespace

SignTable::SignTable() = default;

SignTable::~SignTable() {
    for (auto& slot : records_) std::free(slot.load());
}

SignRecord* SignTable::find(int sign) const {
    return validSign(sign) ? records_[sign].load(std::memory_order_acquire) : nullptr;
}

const SignRecord& SignTable::record(int sign) const {
    SignRecord* record = find(sign);
    return record ? *record : zeroRecord;
}

SignRecord& SignTable::edit(int sign) {
    if (!validSign(sign)) throw std::out_of_range("sign index outside 0..255");
    SignRecord* existing = records_[sign].load(std::memory_order_acquire);
    if (existing) return *existing;
    // calloc: the pages stay unbacked until written, and an all-zero block is
    // a valid SignRecord (an implicit-lifetime aggregate).
    auto* fresh = static_cast<SignRecord*>(std::calloc(1, sizeof(SignRecord)));
    if (!fresh) throw std::bad_alloc();
    if (records_[sign].compare_exchange_strong(existing, fresh, std::memory_order_acq_rel))
        return *fresh;
    std::free(fresh);  // another thread allocated it first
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
    if (state == 0 && !allocated(sign)) return;  // already reads as 0
    onlineByte(edit(sign)).store(state, std::memory_order_relaxed);
}

DisplayParameters SignTable::displayParameters(int sign) const {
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
    DisplayParameters display = displayParameters(sign);
    return {display.width, display.height};
}

void SignTable::setScreenSize(int sign, ScreenSize size) {
    if (!validSign(sign)) return;
    SignRecord& target = edit(sign);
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
