// What the fuzz targets share: a check that stops the run on a broken
// promise, and a scratch folder for targets that read files.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

namespace glow::fuzz {

inline void require(bool condition) {
    if (!condition) std::abort();
}

// One folder for the whole run, in memory where the system has /dev/shm.
inline const QString& scratch() {
    static QTemporaryDir dir(QDir("/dev/shm").exists() ? "/dev/shm/glowfuzz-XXXXXX"
                                                       : QDir::tempPath() + "/glowfuzz-XXXXXX");
    static const QString path = dir.path();
    return path;
}

inline void writeFile(const QString& path, const uint8_t* data, size_t size) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    require(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    require(file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size));
}

}  // namespace glow::fuzz
