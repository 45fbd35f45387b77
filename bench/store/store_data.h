// A data folder of signs with realistic set.dat files, for the store's
// benchmarks and memory measurement.
#pragma once

#include <QTemporaryDir>
#include <memory>

#include "core/common/message_service.h"
#include "core/programs/cpro.h"
#include "core/site/ccust.h"

namespace glow::bench {

// Discards every message (nothing here should be refused).
class SilentMessages : public MessageService {
public:
    void inform(QWidget*, const QString&) override {}
    bool confirm(QWidget*, const QString&) override { return true; }
    void error(QWidget*, const QString&) override {}
};

// One zone with `signCount` devices, each with a set.dat of three programs
// of two areas on a 128 x 32 screen.
class StoreData {
public:
    explicit StoreData(int signCount) {
        site = std::make_unique<Ccust>(dir.path());
        setField(site->zones[0].name, "zone");
        site->zones[0].number = 1;
        SignTable signs;
        CPro store(signs, dir.path(), renderer);
        for (int sign = 0; sign < signCount; ++sign) {
            setField(site->devices[sign].name, QByteArray("sign ") + QByteArray::number(sign));
            site->devices[sign].zone = 1;
            signs.setScreenSize(sign, {128, 32});
            SignRecord& record = signs.edit(sign);
            record.programCount = 3;
            for (ProgramRecord& program : std::span(record.programs, 3)) {
                program.areaCount = 2;
                for (int a = 0; a < 2; ++a) {
                    makeNewArea(program.areas[a], a, 128, 32);
                    program.areas[a].contentLength = 600;
                    std::fill_n(program.areas[a].content, 600, uint8_t(0x5A));
                }
            }
            store.writeSetDat(sign);
        }
    }

    QTemporaryDir dir;
    std::unique_ptr<Ccust> site;
    SilentMessages messages;
    BitPlanePreviewRenderer renderer;
};

}  // namespace glow::bench
