// Resident memory of the sign table: empty, after the pollers have touched
// every sign's online state, and with 10 signs loaded from set.dat.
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
    bench::StoreData data(10);  // files written by a table that is gone again

    const long before = residentKiB();
    SignTable signs;
    CPro store(signs, data.dir.path(), data.messages, data.renderer);
    const long empty = residentKiB();

    Ccust noSigns(data.dir.path());
    store.loadAll(noSigns);
    const long zeroLoaded = residentKiB();

    store.loadAll(*data.site);
    const long tenLoaded = residentKiB();

    for (int sign = 0; sign < kMaxSigns; ++sign) signs.setOnlineState(sign, 1);
    const long allOnline = residentKiB();

    std::printf(
        "resident KiB: before table %ld, empty table %ld, 0 signs loaded %ld, "
        "10 signs loaded %ld (+%ld), then all 256 online %ld (+%ld)\n",
        before, empty, zeroLoaded, tenLoaded, tenLoaded - zeroLoaded, allOnline,
        allOnline - tenLoaded);
    std::printf("records allocated: %d of %d; one record %zu bytes; whole table would be %zu\n",
                signs.allocatedCount(), kMaxSigns, sizeof(SignRecord),
                sizeof(SignRecord) * kMaxSigns);
    return 0;
}
