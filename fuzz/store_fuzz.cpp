// Feeds arbitrary bytes to the program store as a sign's set.dat (loaded as
// far as it is sound) and as a program list file (padded to a whole record,
// refused or taken whole, with its previews rebuilt). Whatever the bytes,
// every count the store then uses lies within its slots, and a taken list
// file is written back byte for byte.
#include <QFile>

#include "fuzz_check.h"
#include "core/programs/cpro.h"

using namespace glow;

namespace {

void requireWithinSlots(const SignRecord& record) {
    fuzz::require(record.programCount <= kMaxPrograms);
    fuzz::require(record.directory.count <= kMaxPrograms);
    for (int p = 0; p < record.programCount; ++p) {
        fuzz::require(record.programs[p].areaCount <= kMaxAreas);
        for (int a = 0; a < record.programs[p].areaCount; ++a)
            fuzz::require(uint16_t(record.programs[p].areas[a].contentLength) <= kMaxContent);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString dir = fuzz::scratch();
    BitPlanePreviewRenderer previews;
    SignTable signs;
    CPro store(signs, dir, previews);

    size = std::min(size, sizeof(SignRecord));
    fuzz::writeFile(store.setDatPath(0), data, size);
    CPro::LoadOutcome outcome = store.loadSetDat(0);
    fuzz::require(outcome != CPro::LoadOutcome::Missing);
    fuzz::require((outcome == CPro::LoadOutcome::Loaded) == (size == sizeof(SignRecord)) ||
                  outcome == CPro::LoadOutcome::Damaged);
    requireWithinSlots(signs.record(0));

    // The same bytes as a whole list file: the rest of the record zero.
    std::vector<uint8_t> whole(sizeof(SignRecord), 0);
    std::copy_n(data, size, whole.begin());
    const QString list = dir + "/list.dat";
    fuzz::writeFile(list, whole.data(), whole.size());
    if (store.openListFile(1, list)) {
        requireWithinSlots(signs.record(1));
        QFile written(store.setDatPath(1));
        fuzz::require(written.open(QIODevice::ReadOnly));
        fuzz::require(written.readAll() == QByteArray(reinterpret_cast<const char*>(whole.data()),
                                                      qsizetype(whole.size())));
    }
    return 0;
}
