// The store's operations on records and on the files beside them.
#include <sys/mman.h>
#include <unistd.h>

#include <QSet>
#include <algorithm>
#include <functional>
#include <thread>

#include "core/site/ccust.h"
#include "store_fixture.h"

namespace glow::testing {
namespace {

using Store = StoreFolder;

// ---------------------------------------------------------------- limits

struct LimitCase {
    const char* name;
    std::function<void(SignRecord&)> fillToLimit;
    std::function<StoreResult(CPro&)> addOneMore;
    const char* message;
};
void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.name;
}

class StoreLimits : public StoreFolder, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(StoreLimits, OneMoreIsRefusedWithTheRealLimitAndChangesNothing) {
    const LimitCase& c = GetParam();
    c.fillToLimit(signs.edit(0));
    ASSERT_TRUE(store.writeSetDat(0));
    const QByteArray before = bytesOf(0);

    const StoreResult result = c.addOneMore(store);
    EXPECT_EQ(result.kind, StoreResult::Kind::Refused);
    EXPECT_EQ(result.message, QString::fromUtf8(c.message));
    EXPECT_EQ(bytesOf(0), before);
    EXPECT_EQ(setDat(0), before);
}

INSTANTIATE_TEST_SUITE_P(Store, StoreLimits,
                         ::testing::Values(LimitCase{"Programs",
                                                     [](SignRecord& r) { r.programCount = 64; },
                                                     [](CPro& s) { return s.addProgram(0); },
                                                     "每个大屏最大支持64个节目"},
                                           LimitCase{"Areas",
                                                     [](SignRecord& r) {
                                                         r.programCount = 1;
                                                         r.programs[0].areaCount = 5;
                                                     },
                                                     [](CPro& s) { return s.addArea(0, 0); },
                                                     "每个节目最大支持5个区域"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Store, TheLastFreeSlotsAreStillGiven) {
    signs.edit(0).programCount = 63;
    EXPECT_TRUE(store.addProgram(0));
    EXPECT_EQ(signs.record(0).programCount, 64);
    signs.edit(0).programs[63].areaCount = 4;
    EXPECT_TRUE(store.addArea(0, 63));
    EXPECT_EQ(signs.record(0).programs[63].areaCount, 5);
    EXPECT_TRUE(messages.texts().isEmpty());
    EXPECT_EQ(setDat(0), bytesOf(0));
}

TEST_F(Store, NewProgramClearsFlagsAndAreaCountAndKeepsTheRestOfItsSlot) {
    ProgramRecord& slot = signs.edit(0).programs[0];
    slot.flags = 0x07;
    slot.areaCount = 3;
    slot.number = 42;
    ASSERT_TRUE(store.addProgram(0));
    EXPECT_EQ(slot.flags, 0);
    EXPECT_EQ(slot.areaCount, 0);
    EXPECT_EQ(slot.number, 42);
    EXPECT_EQ(signs.record(0).programCount, 1);
}

// ---------------------------------------------------------------- delete program

TEST_F(Store, DeletingProgramZeroOfThreeMovesRecordsPreviewsAndRichText) {
    makePrograms(0, {1, 2, 1});
    for (int p = 0; p < 3; ++p)
        for (int a = 0; a < signs.record(0).programs[p].areaCount; ++a) markArea(0, p, a);
    const SignRecord& record = signs.record(0);
    auto slot = [&](int p) {
        return QByteArray(reinterpret_cast<const char*>(&record.programs[p]),
                          sizeof(ProgramRecord));
    };
    const QByteArray oldSlot1 = slot(1), oldSlot2 = slot(2);

    ASSERT_TRUE(store.deleteProgram(0, 0));

    EXPECT_EQ(record.programCount, 2);
    EXPECT_EQ(slot(0), oldSlot1);
    EXPECT_EQ(slot(1), oldSlot2);
    EXPECT_EQ(slot(2), oldSlot2);  // left in place, unused
    EXPECT_EQ(setDat(0), bytesOf(0));

    // Files now at (program, area) came from (program + 1, area).
    EXPECT_EQ(previewWidth(0, 0, 0), markerWidth(1, 0));
    EXPECT_EQ(previewWidth(0, 0, 1), markerWidth(1, 1));
    EXPECT_EQ(previewWidth(0, 1, 0), markerWidth(2, 0));
    EXPECT_EQ(previewWidth(0, 1, 1), -1);  // program 2 had one area only
    EXPECT_EQ(previewWidth(0, 2, 0), -1);
    EXPECT_EQ(rtf(0, 0, 0), rtfMarker(1, 0));
    EXPECT_EQ(rtf(0, 0, 1), rtfMarker(1, 1));
    EXPECT_EQ(rtf(0, 1, 0), rtfMarker(2, 0));
    EXPECT_FALSE(exists("Rtf/0/1/1.rtf"));
    EXPECT_FALSE(exists("Rtf/0/2/0.rtf"));
}

TEST_F(Store, DeletingOutsideTheUsedProgramsDoesNothing) {
    makePrograms(0, {1});
    EXPECT_FALSE(store.deleteProgram(0, 1));
    EXPECT_FALSE(store.deleteProgram(0, -1));
    EXPECT_FALSE(store.deleteProgram(1, 0));  // a sign without programs
    EXPECT_EQ(signs.record(0).programCount, 1);
    EXPECT_FALSE(exists("Program/0/set.dat"));
}

// ---------------------------------------------------------------- delete area

struct DeleteAreaCase {
    int deleted;
    std::vector<int> remainingFrom;  // original slot of each remaining area
};
void PrintTo(const DeleteAreaCase& c, std::ostream* os) {
    *os << "delete area " << c.deleted;
}

class DeleteArea : public StoreFolder, public ::testing::WithParamInterface<DeleteAreaCase> {};

TEST_P(DeleteArea, LaterAreasMoveUpWithTheirFilesAndTheDeletedOnesGo) {
    const DeleteAreaCase& c = GetParam();
    makePrograms(0, {3});
    for (int a = 0; a < 3; ++a) {
        markArea(0, 0, a);
        // Sized like its marker picture, so that no stretching hides where it came from.
        signs.edit(0).programs[0].areas[a].width = uint16_t(markerWidth(0, a));
        signs.edit(0).programs[0].areas[a].height = 4;
    }

    ASSERT_TRUE(store.deleteArea(0, 0, c.deleted));

    const ProgramRecord& program = signs.record(0).programs[0];
    ASSERT_EQ(program.areaCount, 2);
    for (int a = 0; a < 2; ++a) {
        const int from = c.remainingFrom[a];
        EXPECT_EQ(program.areas[a].x, from) << "area " << a;
        EXPECT_EQ(previewWidth(0, 0, a), markerWidth(0, from)) << "area " << a;
        EXPECT_EQ(rtf(0, 0, a), rtfMarker(0, from)) << "area " << a;
    }
    // Nothing of the deleted area stays for a later area in slot 2.
    EXPECT_FALSE(exists("Rtf/0/0/2.rtf"));
    EXPECT_FALSE(exists("Shape/0/0/2.bmp"));
    EXPECT_EQ(setDat(0), bytesOf(0));
}

TEST_F(Store, RemainingPreviewsAreStretchedToTheirAreasAfterADelete) {
    makePrograms(0, {2});
    markArea(0, 0, 1);  // 9 x 4, while the area is 64 x 32
    ASSERT_TRUE(store.deleteArea(0, 0, 0));
    EXPECT_EQ(QImage(store.shapePath(0, 0, 0)).size(), QSize(64, 32));
}

INSTANTIATE_TEST_SUITE_P(Store, DeleteArea,
                         ::testing::Values(DeleteAreaCase{0, {1, 2}}, DeleteAreaCase{1, {0, 2}},
                                           DeleteAreaCase{2, {0, 1}}));

// ---------------------------------------------------------------- swap

struct SwapCase {
    const char* name;
    bool programFolder;            // Program/0 exists (set.dat can be written)
    std::vector<int> withFolders;  // programs that have Shape and Rtf folders
    bool staleTmp;                 // a leftover Shape/0/itmp
    bool swapped;                  // else the record is as set.dat has it (none without one)
    std::vector<int> previewAt0, previewAt1;  // original program of the files, if any
};
void PrintTo(const SwapCase& c, std::ostream* os) {
    *os << c.name;
}

class SwapPrograms : public StoreFolder, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(SwapPrograms, FoldersChangePlacesOnlyWhenSetDatWasWritten) {
    const SwapCase& c = GetParam();
    makePrograms(0, {1, 1});
    if (c.programFolder) {
        ASSERT_TRUE(store.writeSetDat(0));
    }
    for (int p : c.withFolders) markArea(0, p, 0);
    if (c.staleTmp) write("Shape/0/itmp/0.bmp", QByteArray("junk"));

    const StoreResult result = store.swapPrograms(0, 0, 1);
    EXPECT_EQ(result.ok(), c.swapped);

    EXPECT_EQ(exists("Program/0"), c.programFolder);
    if (c.swapped) {
        EXPECT_EQ(signs.record(0).programs[0].number, 11);
        EXPECT_EQ(signs.record(0).programs[1].number, 10);
        EXPECT_EQ(setDat(0), bytesOf(0));
    } else {
        // The failed write names the file; the record holds no more than it.
        EXPECT_EQ(result.kind, StoreResult::Kind::Failed);
        EXPECT_TRUE(result.message.contains(QDir::toNativeSeparators(file("Program/0/set.dat"))));
        EXPECT_EQ(signs.record(0).programCount, 0);
    }

    auto expectFilesAt = [&](int p, const std::vector<int>& from) {
        if (from.empty()) {
            EXPECT_EQ(previewWidth(0, p, 0), -1) << "program " << p;
            EXPECT_FALSE(exists(QStringLiteral("Rtf/0/%1/0.rtf").arg(p))) << "program " << p;
        } else {
            EXPECT_EQ(previewWidth(0, p, 0), markerWidth(from[0], 0)) << "program " << p;
            EXPECT_EQ(rtf(0, p, 0), rtfMarker(from[0], 0)) << "program " << p;
        }
    };
    expectFilesAt(0, c.previewAt0);
    expectFilesAt(1, c.previewAt1);
    if (c.swapped) {
        EXPECT_FALSE(exists("Shape/0/itmp"));
        EXPECT_FALSE(exists("Rtf/0/itmp"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Store, SwapPrograms,
    ::testing::Values(SwapCase{"BothHaveFolders", true, {0, 1}, false, true, {1}, {0}},
                      SwapCase{"OnlyTheSecondHasAFolder", true, {1}, false, true, {1}, {}},
                      SwapCase{"OnlyTheFirstHasAFolder", true, {0}, false, true, {}, {0}},
                      SwapCase{"LeftoverTemporaryFolder", true, {0, 1}, true, true, {1}, {0}},
                      SwapCase{"NoProgramFolder", false, {0, 1}, false, false, {0}, {1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Store, SwapNeedsTwoDifferentUsedPrograms) {
    makePrograms(0, {1, 1});
    EXPECT_FALSE(store.swapPrograms(0, 0, 0));
    EXPECT_FALSE(store.swapPrograms(0, 1, 2));
    EXPECT_EQ(signs.record(0).programs[0].number, 10);
    EXPECT_EQ(signs.record(0).programs[1].number, 11);
}

// ---------------------------------------------------------------- clear

TEST_F(Store, ClearTableEmptiesRecordAndFilesButWritesNothing) {
    makePrograms(0, {2, 1});
    ASSERT_TRUE(store.writeSetDat(0));
    markArea(0, 0, 1);
    markArea(0, 1, 0);
    markArea(0, 63, 4);  // a stray file in the last slot

    EXPECT_TRUE(store.clearTable(0).clean());

    EXPECT_EQ(signs.record(0).programCount, 0);
    for (const ProgramRecord& program : signs.record(0).programs) EXPECT_EQ(program.areaCount, 0);
    EXPECT_FALSE(exists("Program/0/set.dat"));
    EXPECT_TRUE(QDir(file("Shape/0")).entryList({"*.bmp"}, QDir::Files).isEmpty());
    for (auto [p, a] : {std::pair{0, 1}, {1, 0}, {63, 4}}) {
        EXPECT_EQ(previewWidth(0, p, a), -1);
        EXPECT_FALSE(exists(QStringLiteral("Rtf/0/%1/%2.rtf").arg(p).arg(a)));
    }
}

// ---------------------------------------------------------------- list files

struct SaveCase {
    const char* typed;
    const char* written;
};
void PrintTo(const SaveCase& c, std::ostream* os) {
    *os << c.typed;
}

class SaveListFile : public StoreFolder, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveListFile, NameGetsDatUnlessItHoldsItAnywhere) {
    makePrograms(0, {1});
    ASSERT_TRUE(store.saveListFile(0, file(GetParam().typed)));
    EXPECT_EQ(read(GetParam().written), bytesOf(0));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{GetParam().written});
}

INSTANTIATE_TEST_SUITE_P(Store, SaveListFile,
                         ::testing::Values(SaveCase{"list", "list.dat"},
                                           SaveCase{"list.dat", "list.dat"},
                                           SaveCase{"my.dat.old", "my.dat.old"},
                                           SaveCase{"list.DAT", "list.DAT.dat"}));

TEST_F(Store, SaveWithoutProgramsWritesNothing) {
    signs.setOnlineState(0, 1);
    EXPECT_FALSE(store.saveListFile(0, file("empty")));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(Store, OpeningAListFileRestoresItWholeAndRebuildsPreviews) {
    // The file: saved from sign 0 while it was online, with a picture area
    // whose planes light pixel (1, 0) red and a text area.
    makePrograms(0, {2});
    DisplayParameters display;
    display.width = 64;
    display.height = 32;
    display.scanMode = 8;
    signs.setDisplayParameters(0, display);
    signs.setOnlineState(0, 2);
    AreaRecord& picture = signs.edit(0).programs[0].areas[1];
    picture.contentType = kPicture;
    picture.contentWidth = 16;
    picture.contentHeight = 2;
    picture.colourMode = kRed;
    picture.contentLength = 4;
    picture.content[0] = 0x40;
    ASSERT_TRUE(store.saveListFile(0, file("saved")));

    // Sign 5 had other programs and their files, which must all go.
    makePrograms(5, {1, 1, 1});
    markArea(5, 0, 0);
    markArea(5, 2, 0);

    ASSERT_TRUE(store.openListFile(5, file("saved.dat")));

    // All of the file but the online state: whether sign 5 is online is
    // its pollers' to say (the file was saved while sign 0 was).
    QByteArray expected = read("saved.dat");
    expected[0] = 0;
    EXPECT_EQ(bytesOf(5), expected);
    EXPECT_EQ(signs.onlineState(5), 0);
    EXPECT_EQ(signs.displayParameters(5).scanMode, 8);
    EXPECT_EQ(setDat(5), expected);
    EXPECT_EQ(QImage(store.shapePath(5, 0, 0)).size(), QSize(64, 32));  // text: black W x H
    QImage decoded(store.shapePath(5, 0, 1));
    ASSERT_EQ(decoded.size(), QSize(16, 2));
    EXPECT_EQ(decoded.pixel(1, 0), qRgb(255, 0, 0));
    EXPECT_EQ(decoded.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(previewWidth(5, 2, 0), -1);
    EXPECT_FALSE(exists("Rtf/5/0/0.rtf"));
}

// ---------------------------------------------------------------- copy

TEST_F(Store, CopyingARecordTakesEverythingAndTheRichTextAlong) {
    makePrograms(1, {1, 2});
    signs.setOnlineState(1, 1);
    setScreen(1, 64, 32);
    markArea(1, 1, 1);  // rich text of a used area
    makePrograms(2, {1, 1, 1});
    markArea(2, 2, 0);

    ASSERT_TRUE(store.copyRecord(1, 2));

    // Everything but the online state: sign 2 is not online for sign 1 being so.
    QByteArray expected = bytesOf(1);
    expected[0] = 0;
    EXPECT_EQ(signs.onlineState(2), 0);
    EXPECT_EQ(bytesOf(2), expected);
    EXPECT_EQ(setDat(2), expected);
    EXPECT_EQ(rtf(2, 1, 1), rtfMarker(1, 1));
    EXPECT_EQ(rtf(1, 1, 1), rtfMarker(1, 1));  // the source keeps its own
    EXPECT_EQ(previewWidth(2, 1, 1), 64);      // rebuilt from the record
    EXPECT_EQ(previewWidth(2, 2, 0), -1);
    EXPECT_FALSE(exists("Rtf/2/2/0.rtf"));
    EXPECT_FALSE(store.copyRecord(2, 2));
}

// ---------------------------------------------------------------- load

// The online state is the pollers': a file never brings one (a fresh table
// starts offline), and reading a file again keeps the state the sign has.
TEST_F(Store, LoadTakesNoOnlineStateFromTheFileAndLeavesMissingFilesAlone) {
    makePrograms(0, {1});
    signs.setOnlineState(0, 1);
    ASSERT_TRUE(store.writeSetDat(0));
    ASSERT_EQ(uint8_t(setDat(0)[0]), 1);  // written as it was

    SignTable fresh;
    CPro other(fresh, dir.path(), renderer);
    EXPECT_EQ(other.loadSetDat(0), CPro::LoadOutcome::Loaded);
    EXPECT_EQ(fresh.onlineState(0), 0);
    EXPECT_EQ(fresh.record(0).programCount, 1);

    signs.edit(0).programCount = 0;
    signs.setOnlineState(0, 2);
    EXPECT_EQ(store.loadSetDat(0), CPro::LoadOutcome::Loaded);
    EXPECT_EQ(signs.onlineState(0), 2);
    EXPECT_EQ(signs.record(0).programCount, 1);

    EXPECT_EQ(store.loadSetDat(9), CPro::LoadOutcome::Missing);
    EXPECT_FALSE(signs.allocated(9));
}

// What the pollers stored before a sign's first load (it loads on first use,
// long after they started) stays; a later read of the file takes the file's.
TEST_F(Store, FirstLoadKeepsWhatThePollersStoredBeforeIt) {
    makePrograms(0, {1});
    setScreen(0, 64, 32);
    ProgramDirectory stored;
    stored.count = 1;
    signs.setDirectory(0, stored);
    ASSERT_TRUE(store.writeSetDat(0));

    SignTable fresh;
    CPro other(fresh, dir.path(), renderer);
    fresh.setScreenSize(0, {128, 16});  // the controller's, read by a poller
    ProgramDirectory polled;
    polled.count = 5;
    fresh.setDirectory(0, polled);
    EXPECT_EQ(fresh.record(0).programCount, 1);  // loaded on first use
    EXPECT_EQ(fresh.screenSize(0).width, 128);
    EXPECT_EQ(fresh.directory(0).count, 5);

    EXPECT_EQ(other.loadSetDat(0), CPro::LoadOutcome::Loaded);
    EXPECT_EQ(fresh.screenSize(0).width, 64);
    EXPECT_EQ(fresh.directory(0).count, 1);
}

TEST_F(Store, LoadAllWalksTheNamedDevicesOfZonesInUse) {
    Ccust site(dir.path());
    setField(site.zones[0].name, "North");
    site.zones[0].number = 4;
    setField(site.zones[1].name, "Also north");  // a second zone with the same number
    site.zones[1].number = 4;
    site.zones[2].number = 6;  // a zone without a name is not in use
    auto device = [&](int index, const char* name, uint8_t zone) {
        setField(site.devices[index].name, name);
        site.devices[index].zone = zone;
    };
    device(3, "loaded", 4);
    device(7, "damaged", 4);
    device(8, "in an unused zone", 6);
    site.devices[9].zone = 4;  // no name
    for (int sign : {3, 7, 8, 9}) {
        makePrograms(sign, {2, 3});
        ASSERT_TRUE(store.writeSetDat(sign));
    }
    write("Program/7/set.dat", read("Program/7/set.dat").left(1000));
    write("Program/8/set.dat", read("Program/8/set.dat").left(1000));  // not in the tree

    // At start-up nothing is loaded: the tree needs the counts only.
    SignTable fresh;
    CPro other(fresh, dir.path(), renderer);
    QList<DamagedSign> damaged = other.loadAll(site);

    ASSERT_EQ(damaged.size(), 1);
    EXPECT_EQ(damaged[0].device, 7);
    EXPECT_EQ(damaged[0].deviceName, "damaged");
    EXPECT_EQ(damaged[0].reason, store_text::truncated(1000));
    EXPECT_TRUE(damagedSignsText(damaged).contains("damaged"));
    EXPECT_EQ(fresh.allocatedCount(), 0);
    const SignCounts counts = other.counts(3);
    EXPECT_EQ(counts.programs, 2);
    EXPECT_EQ(counts.areas[0], 2);
    EXPECT_EQ(counts.areas[1], 3);
    EXPECT_EQ(other.counts(7).programs, 0);  // as a load would cut it
    EXPECT_EQ(fresh.allocatedCount(), 0);
    // On first use the record is there, and counts come from it.
    EXPECT_EQ(fresh.record(3).programCount, 2);
    EXPECT_EQ(other.counts(3), counts);
}

// A second table over the same folder, as glowctl or a restarted glowdesk
// sees it: nothing loaded yet. Every operation works on what set.dat holds.
TEST_F(Store, AnOperationOnARecordNeverLoadedWorksOnTheFile) {
    makePrograms(5, {1, 2, 1});
    ASSERT_TRUE(store.writeSetDat(5));
    const QByteArray threePrograms = setDat(5);

    struct Case {
        const char* name;
        std::function<StoreResult(CPro&)> write;
        int programs;  // in set.dat afterwards
    };
    const std::vector<Case> writes = {
        {"writeSetDat", [](CPro& s) { return s.writeSetDat(5); }, 3},
        {"addProgram", [](CPro& s) { return s.addProgram(5); }, 4},
        {"deleteProgram", [](CPro& s) { return s.deleteProgram(5, 2); }, 2},
        {"followScreenSize", [](CPro& s) { return s.followScreenSize(5, 32, 16); }, 3},
    };
    for (const Case& c : writes) {
        SCOPED_TRACE(c.name);
        write("Program/5/set.dat", threePrograms);
        SignTable fresh;
        CPro other(fresh, dir.path(), renderer);
        ASSERT_TRUE(c.write(other));
        EXPECT_EQ(uint8_t(setDat(5)[offset::kProgramsStart - 1]), c.programs);
        EXPECT_EQ(setDat(5).mid(offset::area(0, 0) + 2, 2),
                  threePrograms.mid(offset::area(0, 0) + 2, 2));
    }
}

// The load leaves the pages that stay zero untouched; whatever the record
// held before, it ends with the file's bytes, stale bytes of unused slots
// included, and zero where a short file ends.
TEST_F(Store, LoadGivesTheFileBytesWhateverTheRecordHeld) {
    std::vector<uint8_t> bytes(offset::kRecordSize, 0);
    bytes[offset::kProgramsStart - 1] = 2;                              // program count
    bytes[offset::program(0) + 4] = 1;                                  // one area
    std::fill_n(bytes.begin() + offset::area(0, 0) + 29, 300, 0x5A);    // its content
    std::fill_n(bytes.begin() + offset::area(40, 3) + 29, 5000, 0xA5);  // stale, unused
    bytes[offset::kRecordSize - 1] = 0x77;                              // the very last byte
    write("Program/3/set.dat", bytes);

    struct Case {
        const char* name;
        uint8_t before;  // what the record held in every byte
        size_t fileSize;
    };
    for (const Case& c : {Case{"FreshRecord", 0, offset::kRecordSize},
                          Case{"FullRecord", 0xFF, offset::kRecordSize},
                          Case{"ShortFile", 0xFF, offset::area(20, 0)}}) {
        SCOPED_TRACE(c.name);
        write("Program/3/set.dat", std::vector<uint8_t>(bytes.begin(), bytes.begin() + c.fileSize));
        SignTable table;
        CPro loader(table, dir.path(), renderer);
        if (c.before != 0) {
            auto raw = recordBytes(table.edit(3));
            std::fill(raw.begin(), raw.end(), c.before);
        }
        loader.loadSetDat(3);
        std::vector<uint8_t> expected(offset::kRecordSize, 0);
        std::copy_n(bytes.begin(), c.fileSize, expected.begin());
        expected[0] = c.before;  // the online state is the table's
        auto raw = recordBytes(table.record(3));
        EXPECT_TRUE(std::equal(raw.begin(), raw.end(), expected.begin()));
    }
}

// Pages of a record the system has backed (or mapped for a read: reading an
// untouched page counts too, as it does on systems that back such reads).
size_t touchedPages(const SignRecord& record) {
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = reinterpret_cast<uintptr_t>(&record) / page * page;
    const uintptr_t end =
        (reinterpret_cast<uintptr_t>(&record) + sizeof(SignRecord) + page - 1) / page * page;
    std::vector<unsigned char> resident((end - begin) / page);
    if (mincore(reinterpret_cast<void*>(begin), end - begin, resident.data()) != 0) return 0;
    return size_t(
        std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
}

// A record costs the pages its bytes need: a load neither reads nor clears
// the pages that stay zero, and a record read again gives back the pages of
// what it held before (643 pages of 4 KiB make a whole record).
TEST_F(Store, LoadingTouchesOnlyThePagesThatHoldSomething) {
    makePrograms(0, {1});
    signs.edit(0).programs[0].areas[0].contentLength = 100;
    std::fill_n(signs.edit(0).programs[0].areas[0].content, 100, uint8_t(0x5A));
    ASSERT_TRUE(store.writeSetDat(0));
    const QByteArray small = setDat(0);

    SignTable fresh;
    CPro other(fresh, dir.path(), renderer);
    ASSERT_EQ(other.loadSetDat(0), CPro::LoadOutcome::Loaded);
    EXPECT_LE(touchedPages(fresh.record(0)), 16u);

    // A full record, then the small file again.
    std::vector<uint8_t> full(offset::kRecordSize, 0x11);
    full[offset::kProgramsStart - 1] = 1;
    full[offset::program(0) + 4] = 1;
    full[1] = 0;
    write("Program/0/set.dat", full);
    other.loadSetDat(0);
    EXPECT_GT(touchedPages(fresh.record(0)), 600u);
    write("Program/0/set.dat", small);
    ASSERT_EQ(other.loadSetDat(0), CPro::LoadOutcome::Loaded);
    EXPECT_LE(touchedPages(fresh.record(0)), 16u);
    auto raw = recordBytes(fresh.record(0));
    EXPECT_TRUE(std::equal(raw.begin() + 1, raw.end(), small.begin() + 1));
}

TEST(CopyNonZero, CopiesEveryByteAcrossPageBoundaries) {
    // Unaligned spans over several pages, zero and non-zero pieces mixed.
    std::vector<uint8_t> from(5 * 4096 + 123, 0), to(from.size() + 7, 0);
    std::fill_n(from.begin() + 10, 20, 1);
    std::fill_n(from.begin() + 4096 * 3 - 5, 10, 2);
    from.back() = 3;
    to[3] = 0xEE;
    copyNonZero(std::span(to).subspan(7), from);
    EXPECT_TRUE(std::equal(from.begin(), from.end(), to.begin() + 7));
    EXPECT_EQ(to[3], 0xEE);
}

// ---------------------------------------------------------------- screen size

struct ScreenCase {
    const char* name;
    uint16_t width, height;
    bool reset;
};
void PrintTo(const ScreenCase& c, std::ostream* os) {
    *os << c.name;
}

class ScreenSizeChange : public StoreFolder, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(ScreenSizeChange, OnlyANewSizeResetsEveryUsedArea) {
    const ScreenCase& c = GetParam();
    setScreen(0, 64, 32);
    makePrograms(0, {2, 1});
    SignRecord& record = signs.edit(0);
    for (ProgramRecord& program : record.programs)
        for (AreaRecord& area : program.areas) {
            area.y = 3;
            area.width = 8;
            area.height = 8;
        }
    const QByteArray before = bytesOf(0);

    ASSERT_TRUE(store.followScreenSize(0, c.width, c.height));

    EXPECT_EQ(signs.screenSize(0).width, c.width);
    EXPECT_EQ(signs.screenSize(0).height, c.height);
    EXPECT_EQ(setDat(0), bytesOf(0));  // written in both cases
    if (!c.reset) {
        EXPECT_EQ(bytesOf(0), before);
        return;
    }
    for (auto [p, a] : {std::pair{0, 0}, {0, 1}, {1, 0}}) {
        const AreaRecord& area = record.programs[p].areas[a];
        EXPECT_EQ(area.x, 0);
        EXPECT_EQ(area.y, 0);
        EXPECT_EQ(area.width, c.width);
        EXPECT_EQ(area.height, c.height);
        EXPECT_EQ(area.contentWidth, 64);  // the content keeps its size
    }
    // Unused slots keep their bytes.
    EXPECT_EQ(record.programs[1].areas[1].y, 3);
    EXPECT_EQ(record.programs[2].areas[0].y, 3);
}

INSTANTIATE_TEST_SUITE_P(Store, ScreenSizeChange,
                         ::testing::Values(ScreenCase{"SameSize", 64, 32, false},
                                           ScreenCase{"Wider", 128, 32, true},
                                           ScreenCase{"Lower", 64, 16, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- sign table

TEST(SignTableMemory, SignsReadAsZeroUntilWrittenAndAllocateOnce) {
    SignTable signs;
    for (int sign : {0, 255, -1, 256}) {
        auto bytes = recordBytes(signs.record(sign));
        EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; }));
    }
    signs.setOnlineState(4, 0);  // a zero write needs no record
    EXPECT_EQ(signs.allocatedCount(), 0);

    // Pollers may reach a sign first from several threads at once.
    std::vector<SignRecord*> seen(8);
    std::vector<std::thread> pollers;
    for (int t = 0; t < 8; ++t)
        pollers.emplace_back([&, t] {
            signs.setOnlineState(200, 1);
            seen[t] = &signs.edit(200);
        });
    for (auto& poller : pollers) poller.join();
    EXPECT_EQ(QSet<SignRecord*>(seen.begin(), seen.end()).size(), 1);
    EXPECT_EQ(signs.allocatedCount(), 1);
    EXPECT_EQ(&signs.record(200), seen[0]);
    EXPECT_EQ(signs.onlineState(200), 1);
    EXPECT_THROW(signs.edit(256), std::out_of_range);
}

}  // namespace
}  // namespace glow::testing
