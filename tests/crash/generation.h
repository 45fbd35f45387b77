// What the crash writer writes in generation k, and how the test recognises
// it: set.dat of sign 0 with k spread over several of its pages, and two INI
// files with k in their values. Each file's bytes are a function of k alone.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/common/ini_file.h"
#include "core/programs/sign_record.h"

namespace glow::crash {

// Fields of the record that carry k; every generation writes all of them.
inline void fillRecord(SignRecord& record, uint32_t k) {
    record.programCount = uint8_t(1 + k % 64);
    record.directory.count = uint8_t(k % 65);
    for (int p : {0, 17, 40, 63}) {
        ProgramRecord& program = record.programs[p];
        program.areaCount = uint8_t(k % 6);
        for (AreaRecord& area : program.areas) {
            area.contentLength = uint16_t(k % 8193);
            for (size_t i = 0; i < sizeof area.content; i += 1024) {
                uint32_t value = k * 2654435761u + uint32_t(i);
                std::memcpy(area.content + i, &value, sizeof value);
            }
        }
    }
    std::memcpy(record.programs[0].areas[0].content, &k, sizeof k);  // where the test reads k
}

inline uint32_t recordGeneration(const QByteArray& file) {
    const size_t at = offsetof(SignRecord, programs) + offsetof(ProgramRecord, areas) +
                      offsetof(AreaRecord, content);
    uint32_t k = 0;
    if (size_t(file.size()) >= at + sizeof k) std::memcpy(&k, file.constData() + at, sizeof k);
    return k;
}

// The INI edits of generation k, on a file that holds an earlier generation.
inline void editIni(IniFile& ini, uint32_t k) {
    const QByteArray n = QByteArray::number(k);
    ini.writeString(
        "\xc9\xe8\xb1\xb8"
        "0",
        "\xc3\xfb\xb3\xc6", "sign " + n);  // 设备0 / 名称
    ini.writeString(
        "\xc9\xe8\xb1\xb8"
        "0",
        "port", QByteArray::number(5000 + k % 1000));
    ini.writeString("gen", "k", n);
    ini.writeString("gen", "padding", QByteArray(int(k % 4000), 'x'));
}

inline uint32_t iniGeneration(const IniFile& ini) {
    return ini.readString("gen", "k", "0").toUInt();
}

inline const char* const kIniFiles[] = {"dev.ini", "area.ini"};

}  // namespace glow::crash
