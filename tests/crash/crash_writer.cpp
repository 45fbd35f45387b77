// The child of the crash test: from generation FIRST on, rewrites sign 0's
// set.dat through the program store and the INI files through the INI layer,
// over and over, until it is killed. Says "writing" on stdout when it starts
// and "done K" after each whole generation K, so that the test can kill it at
// points it chose rather than after a delay tuned to one machine's speed.
//   crash_writer DATA_DIR FIRST
#include <cstdio>
#include <cstdlib>

#include "core/common/message_service.h"
#include "generation.h"
#include "core/programs/cpro.h"

namespace {

class NoMessages : public glow::MessageService {
public:
    void inform(QWidget*, const QString&) override {}
    bool confirm(QWidget*, const QString&) override { return true; }
    void error(QWidget*, const QString&) override {}
};

}  // namespace

int main(int argc, char** argv) {
    using namespace glow;
    if (argc != 3) return 2;
    const QString dir = QString::fromLocal8Bit(argv[1]);
    uint32_t k = uint32_t(std::strtoul(argv[2], nullptr, 10));
    SignTable signs;
    NoMessages messages;
    BitPlanePreviewRenderer previews;
    CPro store(signs, dir, previews);
    store.loadSetDat(0);
    // The test's random moment starts now, not at the process launch.
    std::fputs("writing\n", stdout);
    std::fflush(stdout);
    for (;; ++k) {
        if (!store.change(0, [k](SignRecord& r) { crash::fillRecord(r, k); })) return 1;
        for (const char* name : crash::kIniFiles) {
            IniFile ini(dir + '/' + name);
            crash::editIni(ini, k);
            if (!ini.save()) return 1;
        }
        std::printf("done %u\n", unsigned(k));
        std::fflush(stdout);
    }
}
