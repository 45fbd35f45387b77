// Files that do not fit the record (short, or with counts and lengths past
// their slots) and writes that fail half-way. Run under the sanitizers: an
// index or copy past a slot shows up there.
#include <unistd.h>

#include <functional>

#include "file_size_limit.h"
#include "store_fixture.h"

namespace glow::testing {
namespace {

// A sound file to damage: three programs, the first with two areas.
QByteArray soundFile(SignTable& signs, CPro& store, const QString& path) {
    // Sign 0 only serves to build the file, so the tests work on other signs. The path must
    // already contain ".dat", or the save would add it and the read below would miss the file.
    SignRecord& record = signs.edit(0);
    ProgramDirectory directory;
    // Kept equal to programCount but stored apart from it, at byte 1 instead of 94: a file cut
    // between the two keeps this count and loses the other.
    directory.count = 3;
    signs.setDirectory(0, directory);
    record.programCount = 3;
    record.programs[0].areaCount = 2;
    for (int a = 0; a < 2; ++a) {
        AreaRecord& area = record.programs[0].areas[a];
        makeNewArea(area, a, 16, 2);
        area.contentType = kPicture;
        area.colourMode = kRed;
        // 16 x 2 pixels in one plane: 2 bytes a row, 4 in all, so the length agrees with the size
        // before any damage.
        area.contentLength = 4;
    }
    EXPECT_TRUE(store.saveListFile(0, path));
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Low byte first, as the format stores it: 60000 is 0xEA60 and goes in as 0x60, 0xEA.
void setLe16(QByteArray& bytes, size_t at, uint16_t value) {
    bytes[qsizetype(at)] = char(value & 0xFF);
    bytes[qsizetype(at + 1)] = char(value >> 8);
}

struct DamageCase {
    const char* name;
    std::function<void(QByteArray&)> damage;
    // Called with the bytes after the damage, because the text for a short file names the size
    // that is left.
    std::function<QString(const QByteArray&)> reason;
    // What a set.dat like this loads as: counts and the content length of area 1 of program 0.
    int programs, areasOfFirst, firstContentLength, directoryCount;
};
void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

// A file that ends early keeps the programs lying wholly inside it: cut at 82315 + 100 bytes it
// still has programs 0 and 1, so 2 load. Cut at 60 it has the directory count but not the program
// count at byte 94, hence 0 and 3. A count past its slots is cut to the number of slots: 200
// programs to 64, 200 areas to 5, a content length of 60000 to 8192.
const DamageCase kDamageCases[] = {
    {"Empty", [](QByteArray& b) { b.clear(); },
     [](const QByteArray&) { return store_text::truncated(0); }, 0, 0, 0, 0},
    {"CutInsideTheThirdProgram",
     [](QByteArray& b) { b.truncate(qsizetype(offset::program(2) + 100)); },
     [](const QByteArray& b) { return store_text::truncated(b.size()); }, 2, 2, 4, 3},
    {"HeaderOnly", [](QByteArray& b) { b.truncate(60); },
     [](const QByteArray& b) { return store_text::truncated(b.size()); }, 0, 0, 0, 3},
    {"ProgramCount200", [](QByteArray& b) { b[94] = char(200); },
     [](const QByteArray&) {
         // Program and area are -1 where the fault belongs to no particular one; the last value is
         // the count as the file had it.
         return store_text::slotFault({SlotFault::kProgramCount, -1, -1, 200});
     },
     64, 2, 4, 3},
    {"AreaCount200", [](QByteArray& b) { b[qsizetype(offset::program(0) + 4)] = char(200); },
     [](const QByteArray&) {
         return store_text::slotFault({SlotFault::kAreaCount, 0, -1, 200});
     },
     3, 5, 4, 3},
    {"ContentLength60000", [](QByteArray& b) { setLe16(b, offset::area(0, 1) + 27, 60000); },
     [](const QByteArray&) {
         return store_text::slotFault({SlotFault::kContentLength, 0, 1, 60000});
     },
     3, 2, 8192, 3},
    {"DirectoryCount200", [](QByteArray& b) { b[1] = char(200); },
     [](const QByteArray&) {
         return store_text::slotFault({SlotFault::kDirectoryCount, -1, -1, 200});
     },
     3, 2, 4, 64},
};

class DamagedFile : public StoreFolder, public ::testing::WithParamInterface<DamageCase> {};

// A list file is taken whole or not at all, unlike a set.dat, which loads in part in the next
// test.
TEST_P(DamagedFile, ListFileIsRefusedWithItsReasonAndChangesNothing) {
    const DamageCase& c = GetParam();
    QByteArray bytes = soundFile(signs, store, file("sound.dat"));
    c.damage(bytes);
    write("damaged.dat", bytes);
    // Sign 3 as it was before the attempt.
    signs.edit(3).programCount = 1;
    signs.edit(3).programs[0].areaCount = 1;
    // Puts record and file in step, so that one copy of the bytes serves as the expected value for
    // both.
    ASSERT_TRUE(store.writeSetDat(3));
    markArea(3, 0, 0);
    const QByteArray before = bytesOf(3);

    const StoreResult result = store.openListFile(3, file("damaged.dat"));

    EXPECT_EQ(result.kind, StoreResult::Kind::Refused);
    EXPECT_EQ(result.message, store_text::listFileDamaged(file("damaged.dat"), c.reason(bytes)));
    // Record, set.dat, preview and rich text are checked one by one: a refusal that came after the
    // clearing had begun would show in one of them.
    EXPECT_EQ(bytesOf(3), before);
    EXPECT_EQ(setDat(3), before);
    EXPECT_EQ(previewWidth(3, 0, 0), markerWidth(0, 0));
    EXPECT_EQ(rtf(3, 0, 0), rtfMarker(0, 0));
}

TEST_P(DamagedFile, SetDatLoadsAsFarAsItIsSoundAndIsReported) {
    const DamageCase& c = GetParam();
    QByteArray bytes = soundFile(signs, store, file("sound.dat"));
    c.damage(bytes);
    write("Program/6/set.dat", bytes);

    QString reason;
    EXPECT_EQ(store.loadSetDat(6, &reason), CPro::LoadOutcome::Damaged);
    EXPECT_EQ(reason, c.reason(bytes));

    const SignRecord& record = signs.record(6);
    EXPECT_EQ(record.programCount, c.programs);
    EXPECT_EQ(record.programs[0].areaCount, c.areasOfFirst);
    // Read even where no area is in use: bytes past the end of a short file load as zero, so the
    // empty and header-only cases expect 0.
    EXPECT_EQ(record.programs[0].areas[1].contentLength, c.firstContentLength);
    EXPECT_EQ(signs.directory(6).count, c.directoryCount);
    // The cut counts must pass the slot check themselves, or the walks below would index past the
    // arrays.
    EXPECT_FALSE(checkSlots(record));

    // Everything that walks the record stays inside it.
    EXPECT_TRUE(store.rebuildPreviews(6));
    EXPECT_TRUE(store.copyRecord(6, 7));  // sign 7 takes it whole

    // An edit would replace the file with the part that loaded: refused,
    // naming the file and the damage, until a repair is allowed.
    const StoreResult refused = store.deleteArea(6, 0, 0);
    EXPECT_EQ(refused.kind, StoreResult::Kind::Damaged);
    EXPECT_EQ(refused.message,
              store_text::damagedRecord(file("Program/6/set.dat"), c.reason(bytes)));
    // Byte for byte the damaged file, so whatever did not load can still be recovered from it.
    EXPECT_EQ(setDat(6), bytes);
    EXPECT_EQ(store.damage(6), c.reason(bytes));
    store.allowRepair(6);
    // With no program or area loaded there is nothing to delete and the call may fail; the other
    // two conditions let those cases pass. The deletion runs first, so the counts are read after
    // it.
    EXPECT_TRUE(store.deleteArea(6, 0, 0) || record.programCount == 0 ||
                record.programs[0].areaCount == 0);
    // The result is ignored on purpose: without programs the index is -1, which is refused. With
    // 200 cut to 64 it is 63, the last slot.
    store.deleteProgram(6, record.programCount - 1);
    // Needed for the cases where both deletions were refused and so wrote nothing.
    EXPECT_TRUE(store.writeSetDat(6));
    EXPECT_EQ(setDat(6).size(), qsizetype(offset::kRecordSize));
    // A successful write ends the damaged state, since file and record agree again.
    EXPECT_TRUE(store.damage(6).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Store, DamagedFile, ::testing::ValuesIn(kDamageCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreFolder, MissingListFileIsRefusedWithAMessage) {
    // Set in memory only and never written, so finding 1 afterwards shows that the failed open
    // neither cleared nor reloaded the record.
    signs.edit(2).programCount = 1;
    const StoreResult result = store.openListFile(2, file("nowhere.dat"));
    EXPECT_EQ(result.message, store_text::listFileUnreadable(file("nowhere.dat")));
    EXPECT_EQ(signs.record(2).programCount, 1);
}

// Bytes past a record would be lost by a rewrite: an oversized set.dat loads
// its record and counts as damaged like a short one.
TEST_F(StoreFolder, OversizedSetDatLoadsItsRecordAndIsNotRewrittenUnasked) {
    QByteArray bytes = soundFile(signs, store, file("sound.dat"));
    write("Program/4/set.dat", bytes + QByteArray(100, '\x5A'));
    QString reason;
    EXPECT_EQ(store.loadSetDat(4, &reason), CPro::LoadOutcome::Damaged);
    EXPECT_EQ(reason, store_text::oversized(bytes.size() + 100));
    bytes[0] = 0;  // the online state is the table's
    EXPECT_EQ(bytesOf(4), bytes);
    // Adding a program would rewrite the file at record size and drop the 100 extra bytes, so it
    // is refused until the repair is allowed.
    EXPECT_EQ(store.addProgram(4).kind, StoreResult::Kind::Damaged);
    EXPECT_EQ(setDat(4).size(), bytes.size() + 100);
    store.allowRepair(4);
    EXPECT_TRUE(store.addProgram(4));
    EXPECT_EQ(setDat(4).size(), qsizetype(offset::kRecordSize));
}

// Extra bytes are no damage here: opening only reads the list file, so nothing in it can be lost.
TEST_F(StoreFolder, LongerListFileUsesItsRecordAndIgnoresTheRest) {
    QByteArray bytes = soundFile(signs, store, file("sound.dat"));
    write("long.dat", bytes + QByteArray(100, '\xFF'));
    EXPECT_TRUE(store.openListFile(1, file("long.dat")));
    // Byte 0 needs no adjusting, because sign 0 was offline when the file was saved.
    EXPECT_EQ(bytesOf(1), bytes);
}

// ---------------------------------------------------------------- atomic write

enum class WriteFailure { ShortWrite, ReadOnlyFolder };
const char* nameOf(WriteFailure failure) {
    return failure == WriteFailure::ShortWrite ? "ShortWrite" : "ReadOnlyFolder";
}
void PrintTo(WriteFailure failure, std::ostream* os) {
    *os << nameOf(failure);
}

class FailedWrite : public StoreFolder, public ::testing::WithParamInterface<WriteFailure> {};

TEST_P(FailedWrite, LeavesThePreviousSetDatWhole) {
    signs.edit(0).programCount = 1;
    ASSERT_TRUE(store.writeSetDat(0));
    const QByteArray before = setDat(0);
    // Left unsaved, so memory says 2 and the file 1; after the failed write the record must be
    // back at 1.
    signs.edit(0).programCount = 2;

    StoreResult written;
    if (GetParam() == WriteFailure::ShortWrite) {
        // A record takes 2,631,135 bytes and the limit is 1,048,576, so the write breaks off
        // part-way. The limit's scope ends with this branch, before the checks.
        FileSizeLimit limit(1 << 20);  // the disk "fills up" after 1 MB
        written = store.writeSetDat(0);
    } else {
        // Skipping returns from the test, so it has to come before the permissions are changed.
        if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
        QFile::Permissions open = QFile(file("Program/0")).permissions();
        // Without write permission on the folder no file can be created or renamed in it, while
        // the existing set.dat stays readable.
        QFile::setPermissions(file("Program/0"), QFile::ReadOwner | QFile::ExeOwner);
        written = store.writeSetDat(0);
        // Restored before the checks, so that the temporary folder can be removed even if one of
        // them fails.
        QFile::setPermissions(file("Program/0"), open);
    }

    EXPECT_EQ(written.kind, StoreResult::Kind::Failed);
    EXPECT_TRUE(written.message.contains(QDir::toNativeSeparators(file("Program/0/set.dat"))));
    EXPECT_EQ(setDat(0), before);
    // Hidden files are listed too, since a temporary file may have a name starting with a dot.
    EXPECT_EQ(QDir(file("Program/0")).entryList(QDir::Files | QDir::Hidden),
              QStringList{"set.dat"});           // no temporary file left behind
    EXPECT_EQ(signs.record(0).programCount, 1);  // the record is what the file holds
}

INSTANTIATE_TEST_SUITE_P(Store, FailedWrite,
                         ::testing::Values(WriteFailure::ShortWrite, WriteFailure::ReadOnlyFolder),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

}  // namespace
}  // namespace glow::testing
