// Resident memory of the sign table: empty, after what start-up reads (the
// counts of 256 signs), with 10 and with all 256 records loaded from set.dat
// (three programs of two text areas each), all read again, and after the
// pollers have touched every sign's online state; and the pages of the
// records that the loads touched.
#include <sys/mman.h>
#include <unistd.h>

#include <QFile>
#include <cstdio>
#include <vector>

#include "store_data.h"

namespace {

long residentKiB() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Pages of the loaded records that the system backs or has mapped for a read
// (a kernel that backs reads of untouched memory makes these resident).
long touchedKiB(const glow::SignTable& signs) {
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    long pages = 0;
    for (int sign = 0; sign < glow::kMaxSigns; ++sign) {
        if (!signs.allocated(sign)) continue;
        const auto at = reinterpret_cast<uintptr_t>(&signs.stored(sign));
        const uintptr_t begin = at / page * page;
        const uintptr_t end = (at + sizeof(glow::SignRecord) + page - 1) / page * page;
        std::vector<unsigned char> resident((end - begin) / page);
        if (mincore(reinterpret_cast<void*>(begin), end - begin, resident.data()) != 0) continue;
        for (unsigned char r : resident) pages += r & 1;
    }
    return pages * long(page) / 1024;
}

}  // namespace

int main() {
    using namespace glow;
    bench::StoreData data(kMaxSigns);  // files written by a table that is gone again

    const long before = residentKiB();
    SignTable signs;
    CPro store(signs, data.dir.path(), data.renderer);
    const long empty = residentKiB();

    // Start-up: what the tree needs, nothing loaded.
    store.loadAll(*data.site);
    for (int sign = 0; sign < kMaxSigns; ++sign) store.counts(sign);
    const long started = residentKiB();

    for (int sign = 0; sign < 10; ++sign) signs.record(sign);
    const long tenLoaded = residentKiB();
    const long tenTouched = touchedKiB(signs);

    for (int sign = 0; sign < kMaxSigns; ++sign) signs.record(sign);
    const long allLoaded = residentKiB();
    const long allTouched = touchedKiB(signs);

    // Read again, as after another program's change.
    for (int sign = 0; sign < kMaxSigns; ++sign) store.loadSetDat(sign);
    const long reloaded = residentKiB();

    for (int sign = 0; sign < kMaxSigns; ++sign) signs.setOnlineState(sign, 1);
    const long allOnline = residentKiB();

    std::printf(
        "resident KiB: before table %ld, empty table %ld, after start-up reads %ld (+%ld), "
        "10 signs loaded %ld (+%ld), 256 signs loaded %ld (+%ld), all read again %ld (+%ld), "
        "then all 256 online %ld (+%ld)\n",
        before, empty, started, started - empty, tenLoaded, tenLoaded - empty, allLoaded,
        allLoaded - empty, reloaded, reloaded - empty, allOnline, allOnline - reloaded);
    std::printf("pages of the records touched: 10 signs %ld KiB, 256 signs %ld KiB\n", tenTouched,
                allTouched);
    std::printf("records allocated: %d of %d; one record %zu bytes; whole table would be %zu\n",
                signs.allocatedCount(), kMaxSigns, sizeof(SignRecord),
                sizeof(SignRecord) * kMaxSigns);
    return 0;
}
