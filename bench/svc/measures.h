// What the service benchmarks measure besides time: percentiles of a
// sample and the process's resident memory.
#pragma once

#include <QFile>
#include <algorithm>
#include <vector>

namespace glow::bench {

// The value below which a share `p` (0..1) of `values` lies; 0 for none.
inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// This process's resident memory in KiB (0 when it cannot be read).
inline long residentKiB() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

}  // namespace glow::bench
