// Resident memory of the sign table: empty, with 10 and with all 256 signs
// loaded from set.dat (three programs of two text areas each), and after the
// pollers have touched every sign's online state.
#include <QFile>
#include <cstdio>

#include "store_data.h"

namespace {

long residentKiB() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

}  // namespace

int main() {
    using namespace glow;
    bench::StoreData data(kMaxSigns);  // files written by a table that is gone again
    Ccust tenSigns(data.dir.path());
    tenSigns.zones[0] = data.site->zones[0];
    for (int sign = 0; sign < 10; ++sign) tenSigns.devices[sign] = data.site->devices[sign];

    const long before = residentKiB();
    SignTable signs;
    CPro store(signs, data.dir.path(), data.renderer);
    const long empty = residentKiB();

    store.loadAll(tenSigns);
    const long tenLoaded = residentKiB();

    store.loadAll(*data.site);
    const long allLoaded = residentKiB();

    for (int sign = 0; sign < kMaxSigns; ++sign) signs.setOnlineState(sign, 1);
    const long allOnline = residentKiB();

    std::printf(
        "resident KiB: before table %ld, empty table %ld, 10 signs loaded %ld (+%ld), "
        "256 signs loaded %ld (+%ld), then all 256 online %ld (+%ld)\n",
        before, empty, tenLoaded, tenLoaded - empty, allLoaded, allLoaded - empty, allOnline,
        allOnline - allLoaded);
    std::printf("records allocated: %d of %d; one record %zu bytes; whole table would be %zu\n",
                signs.allocatedCount(), kMaxSigns, sizeof(SignRecord),
                sizeof(SignRecord) * kMaxSigns);
    return 0;
}
