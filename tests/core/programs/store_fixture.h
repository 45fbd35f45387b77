// A program store over a fresh data folder, with helpers that read its files
// back as raw bytes.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <cstring>
#include <vector>

#include "message_recorder.h"
#include "core/programs/cpro.h"

namespace glow::testing {

// Offsets of the file format, written out from the layout table rather than
// taken from the structs.
namespace offset {
inline constexpr size_t kProgramsStart = 95;
inline constexpr size_t kProgramSize = 41110;
inline constexpr size_t kAreaSize = 8221;
inline constexpr size_t kRecordSize = 2631135;
inline constexpr size_t program(int p) {
    return kProgramsStart + size_t(p) * kProgramSize;
}
inline constexpr size_t area(int p, int a) {
    return program(p) + 5 + size_t(a) * kAreaSize;
}
}  // namespace offset

inline void putLe16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
    bytes[at] = uint8_t(value);
    bytes[at + 1] = uint8_t(value >> 8);
}

class StoreFolder : public ::testing::Test {
  protected:
    QString file(const QString& relative) const { return dir.filePath(relative); }

    QByteArray read(const QString& relative) const {
        QFile f(file(relative));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void write(const QString& relative, const QByteArray& bytes) const {
        QDir().mkpath(QFileInfo(file(relative)).path());
        QFile f(file(relative));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    void write(const QString& relative, const std::vector<uint8_t>& bytes) const {
        write(relative,
              QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    }
    bool exists(const QString& relative) const { return QFileInfo::exists(file(relative)); }

    // The record as raw bytes, for comparing with files.
    QByteArray bytesOf(int sign) const {
        auto raw = recordBytes(signs.record(sign));
        return QByteArray(reinterpret_cast<const char*>(raw.data()), qsizetype(raw.size()));
    }
    QByteArray setDat(int sign) const {
        return read(QStringLiteral("Program/%1/set.dat").arg(sign));
    }

    void setScreen(int sign, uint16_t width, uint16_t height) {
        signs.setScreenSize(sign, {width, height});
    }

    // A sign with one program per entry of areaCounts, each program and area
    // told apart by its fields (program number 10 + p, area X = 100 * p + a).
    void makePrograms(int sign, std::vector<int> areaCounts) {
        SignRecord& record = signs.edit(sign);
        record.programCount = uint8_t(areaCounts.size());
        for (size_t p = 0; p < areaCounts.size(); ++p) {
            ProgramRecord& program = record.programs[p];
            program.number = uint8_t(10 + p);
            program.areaCount = uint8_t(areaCounts[p]);
            for (int a = 0; a < areaCounts[p]; ++a) {
                makeNewArea(program.areas[a], a, 64, 32);
                program.areas[a].x = uint16_t(100 * p + a);
            }
        }
    }

    // Marker files of an area: a preview whose width tells it apart and a
    // rich text file naming its original place.
    void markArea(int sign, int p, int a) {
        QImage marker = blackPicture(markerWidth(p, a), 4);
        ASSERT_TRUE(savePreview(marker, store.shapePath(sign, p, a)));
        write(QStringLiteral("Rtf/%1/%2/%3.rtf").arg(sign).arg(p).arg(a), rtfMarker(p, a));
    }
    static int markerWidth(int p, int a) { return 8 + 10 * p + a; }
    static QByteArray rtfMarker(int p, int a) {
        return QByteArray("rtf of ") + QByteArray::number(p) + '/' + QByteArray::number(a);
    }

    // Width of the preview at Shape/<sign>/<p>/<a>.bmp, or -1 when missing.
    int previewWidth(int sign, int p, int a) const {
        QImage picture(store.shapePath(sign, p, a));
        return picture.isNull() ? -1 : picture.width();
    }
    QByteArray rtf(int sign, int p, int a) const {
        return read(QStringLiteral("Rtf/%1/%2/%3.rtf").arg(sign).arg(p).arg(a));
    }

    QTemporaryDir dir;
    SignTable signs;
    MessageRecorder messages;
    BitPlanePreviewRenderer renderer;
    CPro store{signs, dir.path(), renderer};
};

}  // namespace glow::testing
