// Program upload against glowsim: the font list merged into the font table,
// the backup and its restore, the directory and multi-packet program reads,
// replies the program slots cannot hold, and a cancel while reading.
#include <gtest/gtest.h>

#include <cstring>

#include "core/transfer/program_image.h"
#include "core/transfer/transfer_link.h"
#include "core/transfer/transfer_text.h"
#include "transfer_site.h"

namespace glow::testing {
namespace {

using View = RecordingTransferView;

// A program image with one area per entry of `contents` (content bytes of a
// pattern), as a download would send it as program `number`.
Bytes imageOf(uint8_t number, std::initializer_list<int> contents, uint8_t type = kFontText) {
    // The record is built on the heap and filled the way the editor would do it. `contents` can
    // have as many entries as a program has areas, which is five.
    auto program = std::make_unique<ProgramRecord>();
    int a = 0;
    for (int size : contents) {
        makeNewArea(program->areas[a], a, 64, 32);
        program->areas[a].contentType = type;
        program->areas[a].contentLength = uint16_t(size);
        // The program number and the area's index shift the pattern, so equal-sized areas of
        // different programs in the same position do not compare equal.
        for (int i = 0; i < size; ++i) program->areas[a].content[i] = uint8_t(number + a + i * 3);
        ++a;
    }
    program->areaCount = uint8_t(a);
    // This has to come after the contents are set, because the length fields it writes are
    // computed from them and `programImage` needs them.
    prepareProgram(*program, number);
    return programImage(*program);
}

// Encodes a stored slot again, so it can be compared with what the controller sent. Slot bytes
// that are not part of an image do not enter the comparison.
Bytes slotImage(const SignRecord& record, int slot) {
    return programImage(record.programs[slot]);
}

// The steps follow the dialog's life: `begin` reads the font list, backs up the sign's programs
// and clears them, `arm` and the posted request make the worker read, and `finish` either keeps
// the new programs and returns true or restores the old ones and returns false.
class Upload : public TransferSite {
protected:
    std::shared_ptr<sim::Controller> controllerWith(std::vector<Bytes> images) {
        // Must be called before `load`, which reads the device table and opens the slots.
        auto controller = directDevice(0, {3, 7});
        ProgramDirectory directory;
        for (const Bytes& image : images) {
            // The first byte of an image is its program number. The directory lists the numbers in
            // the order of `images`, which need not be ascending.
            directory.programs[directory.count++] = image[0];
            controller->storeProgram(image);
        }
        controller->setDirectory(directory);
        return controller;
    }
    // As the pollers leave it: the directory the controller reported.
    void pollDirectory(int device, uint8_t count) {
        // Sets the PC's copy alone. The controller keeps its own directory, and a test can let the
        // two disagree.
        ProgramDirectory directory;
        directory.count = count;
        signs.setDirectory(device, directory);
    }
    // False means that the font list could not be read or was refused; messages go to the recorder
    // in place of a message box.
    bool begin(int device = 0) {
        return workers->upload().begin(device,
                                       [&](const QString& t) { messages.inform(nullptr, t); });
    }
    bool arm() {
        return workers->upload().arm([&](const QString& t) { messages.inform(nullptr, t); });
    }
    // "获取" and the worker's message.
    QString read() {
        // Counting from the reports already there lets a test read after another transfer has
        // reported, as the round trip does.
        const int before = int(view.reports().size());
        // The request is posted after arming has succeeded; otherwise no report would follow and
        // the wait would run to its limit.
        if (!arm()) return {};
        workers->post(kRequestReadPrograms);
        EXPECT_TRUE(view.waitForReports(before + 1));
        // `value` gives an empty string if the report never came, so the caller's comparison fails
        // without an index error.
        return view.reports().value(before);
    }
    Bytes programsOf(int device) {
        // The programs are the last member of the record, so everything from their offset to the
        // end belongs to them. Screen size, directory and program count lie before it and are not
        // compared.
        const auto bytes = recordBytes(signs.record(device));
        return Bytes(bytes.begin() + offsetof(SignRecord, programs), bytes.end());
    }
};

TEST_F(Upload, ThreeProgramsComeBackAsTheSignsPrograms) {
    const std::vector<Bytes> images = {imageOf(0, {10}), imageOf(1, {20, 300}),
                                       imageOf(2, {5, 6, 7})};
    controllerWith(images);
    load(0);
    // Four programs, one more than the controller has, so a slot that was not cleared would show
    // up in the check of slot 3.
    compose(0, {99, 98, 97, 96});  // what the sign held before
    pollDirectory(0, 3);

    ASSERT_TRUE(begin());
    EXPECT_EQ(read(), transfer_text::readDone());
    // The close comes after the report that `read` waits for, so it may not have arrived yet.
    EXPECT_TRUE(eventually([&] { return view.count(View::kClose) == 1; }));
    // Progress is counted in programs, not in packets or bytes.
    EXPECT_EQ(view.maximum(), 3);
    EXPECT_EQ(view.position(), 3);
    ASSERT_TRUE(workers->upload().finish());

    const SignRecord& record = signs.record(0);
    EXPECT_EQ(record.programCount, 3);
    EXPECT_EQ(record.directory.count, 3);
    for (int p = 0; p < 3; ++p) EXPECT_EQ(slotImage(record, p), images[size_t(p)]) << p;
    // The fourth old program is gone with the rest of the slots.
    EXPECT_EQ(record.programs[3].areaCount, 0);
    // Program 2 has three areas, so this is the preview of the last area read.
    EXPECT_TRUE(QFile::exists(store->shapePath(0, 2, 2)));
    QFile file(store->setDatPath(0));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    const auto bytes = recordBytes(record);
    // The file is the record's memory byte for byte, and it has to show the new programs rather
    // than those `compose` had saved.
    EXPECT_EQ(written,
              QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
}

TEST_F(Upload, AThreePacketImageIsReadWithTheFirstRepliesLastIndex) {
    // 5 + 29 + 2400 = 2434 bytes, sent as packets of 1000, 1000 and 434.
    const Bytes image = imageOf(0, {2400});
    controllerWith({image});
    load(0);
    pollDirectory(0, 1);
    ASSERT_TRUE(begin());
    EXPECT_EQ(read(), transfer_text::readDone());

    auto reads = requests('G', cmd::kProgramData);
    ASSERT_EQ(reads.size(), 3u);
    // The first request cannot know how many packets there are and says last index 0. The reply
    // tells it 2, and the following requests repeat that.
    const int indexes[][2] = {{0, 0}, {1, 2}, {2, 2}};
    for (size_t i = 0; i < reads.size(); ++i) {
        EXPECT_EQ(reads[i].length, 8);
        EXPECT_EQ(reads[i].index, indexes[i][0]);
        EXPECT_EQ(reads[i].last, indexes[i][1]);
    }
    workers->upload().finish();
    EXPECT_EQ(slotImage(signs.record(0), 0), image);
}

TEST_F(Upload, CancelBeforeReadingBringsTheOldProgramsBack) {
    auto controller = controllerWith({imageOf(0, {10})});
    load(0);
    compose(0, {40, 50});
    const Bytes before = programsOf(0);
    // `compose` has already saved the file. Removing it makes any write during the cancelled
    // upload visible.
    QFile::remove(store->setDatPath(0));

    ASSERT_TRUE(begin());
    EXPECT_EQ(programsOf(0), Bytes(before.size(), 0));  // cleared while the dialog is open
    EXPECT_FALSE(workers->upload().finish());
    EXPECT_EQ(programsOf(0), before);
    EXPECT_FALSE(QFile::exists(store->setDatPath(0)));
    EXPECT_EQ(fonts.families().size(), 1);  // the font list was still read
}

TEST_F(Upload, TheFontListIsMergedIntoTheFontTable) {
    auto controller = controllerWith({imageOf(0, {10})});
    const std::string song = "\xCB\xCE\xCC\xE5", hei = "\xBA\xDA\xCC\xE5";  // 宋体, 黑体 in GBK
    // The list mixes kinds and repeats both names. Entries of one family need not stand together.
    controller->setFonts({sim::FontEntry::make(song, 1, 16), sim::FontEntry::make(song, 2, 24),
                          sim::FontEntry::make(hei, 1, 32), sim::FontEntry::make(song, 2, 16),
                          sim::FontEntry::make(hei, 0, 48)});
    load(0);
    ASSERT_TRUE(begin());

    ASSERT_EQ(fonts.families().size(), 2);
    EXPECT_EQ(fonts.families()[0].name, QByteArray::fromStdString(song));
    // Sizes of kind 2 are taken, in the order the controller lists them and without sorting. The
    // size 16 of kind 1 is not what puts 16 here; the fourth entry is.
    EXPECT_EQ(fonts.families()[0].sizes, (QList<int>{24, 16}));
    EXPECT_EQ(fonts.families()[1].name, QByteArray::fromStdString(hei));
    // A family with no entry of kind 2 is still added, with an empty size list.
    EXPECT_TRUE(fonts.families()[1].sizes.isEmpty());
    // The font list is read with route word 0 on a direct link.
    auto lists = requests('G', cmd::kFontListOrFactoryReset);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].route, 0);
    workers->upload().finish();
}

TEST_F(Upload, AFailedFontListStopsEverything) {
    auto controller = controllerWith({imageOf(0, {10})});
    load(0);
    compose(0, {40});
    const Bytes before = programsOf(0);
    // Set after `load`, so the slots are opened first and the font list is the exchange that
    // fails.
    controller->faults().setFixedStatus(2);

    EXPECT_FALSE(begin());
    EXPECT_EQ(messages.texts(), QStringList{transfer_text::fontListFailed()});
    EXPECT_TRUE(fonts.empty());
    // The failure comes before the backup and the clearing, so the programs are untouched and no
    // `finish` is needed.
    EXPECT_EQ(programsOf(0), before);
    EXPECT_EQ(signs.onlineState(0), 0);
    EXPECT_FALSE(slotOpen(0));
}

// Whether there is anything to read is the controller's directory's to say:
// the count on the PC may be stale (a group send, another program wrote to
// the controller since its poller read it).
TEST_F(Upload, TheControllersDirectoryDecidesWhetherThereIsAnythingToRead) {
    struct Case {
        const char* name;
        int countOnThePc;
        bool controllerHolds;
    };
    const Case cases[] = {{"nothing anywhere", 0, false},
                          {"programs sent since the poller looked", 0, true},
                          {"programs gone since the poller looked", 3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes image = imageOf(0, {10});
        // The controller's directory and the PC's count are set separately, so each row can make
        // them disagree.
        controllerWith(c.controllerHolds ? std::vector<Bytes>{image} : std::vector<Bytes>{});
        load(0);
        compose(0, {40, 50});  // what the sign holds on the PC
        const Bytes before = programsOf(0);
        pollDirectory(0, uint8_t(c.countOnThePc));
        messages.clear();
        ASSERT_TRUE(begin());
        if (c.controllerHolds) {
            EXPECT_EQ(read(), transfer_text::readDone());
            ASSERT_TRUE(workers->upload().finish());
            EXPECT_EQ(signs.record(0).programCount, 1);
            EXPECT_EQ(slotImage(signs.record(0), 0), image);
        } else {
            // Said after the directory read, the dialog stays, and closing it
            // brings the sign's own programs back.
            EXPECT_EQ(read(), transfer_text::noPrograms());
            EXPECT_EQ(view.count(View::kClose), 0);
            // One directory read in the whole pass, the one made by the worker.
            EXPECT_EQ(requests('G', cmd::kDirectory).size(), 1u);
            EXPECT_FALSE(workers->upload().finish());
            EXPECT_EQ(programsOf(0), before);
        }
        // The PC's count ends up as the controller's in every row, even where the programs were
        // restored: a stale 3 becomes 0.
        EXPECT_EQ(signs.directory(0).count, c.controllerHolds ? 1 : 0);
        // Ends the pass by hand: the worker is stopped before the links close. Recorded events and
        // frames are then dropped so the counts above start at zero, and the table is cleared
        // because `compose` adds behind the programs already there.
        TearDown();
        view.clear();
        forgetFrames();
        store->clearTable(0);
        QFile::remove(dir.filePath("dev.ini"));
    }
}

TEST_F(Upload, FailedReadsKeepTheDialogOpenAndDropTheLink) {
    struct Case {
        const char* name;
        bool refuseEverything;  // else the directory names a program the controller lacks
        QString message;
    };
    const Case cases[] = {{"directory", true, transfer_text::directoryReadFailed()},
                          {"program", false, transfer_text::readFailed()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto controller = controllerWith({imageOf(0, {10})});
        load(0);
        pollDirectory(0, 1);
        ASSERT_TRUE(begin());
        // The fault is set after `begin`, since the font list must be read for the dialog to open
        // at all.
        if (c.refuseEverything) {
            controller->faults().setFixedStatus(2);
        } else {
            ProgramDirectory directory;
            // The first entry is program 0, which the controller has; the second is 7, which it
            // lacks. The read therefore fails after one program has already come back.
            directory.count = 2;
            directory.programs[1] = 7;
            controller->setDirectory(directory);
        }
        EXPECT_EQ(read(), c.message);
        EXPECT_EQ(view.count(View::kClose), 0);
        // Unlike a reply that cannot be stored, a failed exchange marks the device offline and
        // closes its slot.
        EXPECT_EQ(signs.onlineState(0), 0);
        EXPECT_FALSE(slotOpen(0));
        EXPECT_FALSE(workers->upload().finish());
        controller->faults().clear();
        TearDown();
        view.clear();
        QFile::remove(dir.filePath("dev.ini"));
    }
}

// One reply the program slots cannot hold. `prepare` changes a controller that starts with one
// valid program, and `message` is the full text the worker must report.
struct BeyondCase {
    const char* name;
    std::function<void(sim::Controller&)> prepare;
    QString message;
};
// gtest finds this overload through the argument's type and prints the row's name on a failure.
void PrintTo(const BeyondCase& c, std::ostream* os) {
    *os << c.name;
}

class BeyondTheModel : public Upload, public ::testing::WithParamInterface<BeyondCase> {};

TEST_P(BeyondTheModel, IsRefusedAndNothingOfItStored) {
    auto controller = controllerWith({imageOf(0, {10})});
    GetParam().prepare(*controller);
    load(0);
    pollDirectory(0, 1);
    ASSERT_TRUE(begin());

    EXPECT_EQ(read(), GetParam().message);
    // The old programs were cleared by `begin`, so all zeros means that no part of the refused
    // reply reached the slots.
    EXPECT_EQ(programsOf(0), Bytes(sizeof(SignRecord::programs), 0));
    EXPECT_EQ(signs.onlineState(0), 1);  // the link is fine
    EXPECT_FALSE(workers->upload().finish());
}

Bytes withAreaCount(Bytes image, uint8_t count) {
    // Changes the count alone and leaves the area bytes as they are, so count and contents
    // disagree.
    image[offsetof(ProgramRecord, areaCount)] = count;
    return image;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, BeyondTheModel,
    ::testing::Values(
        BeyondCase{"DirectoryCount",
                   [](sim::Controller& c) {
                       ProgramDirectory d;
                       // One more than the 64 programs a sign holds.
                       d.count = 65;
                       c.setDirectory(d);
                   },
                   transfer_text::directoryRefused(QStringLiteral("节目数65超过64"))},
        BeyondCase{"ProgramNumber",
                   [](sim::Controller& c) {
                       ProgramDirectory d;
                       d.count = 2;
                       // Numbers run from 0 to 63. The bad one is in the second entry, behind a
                       // valid 0, so every listed number has to be looked at.
                       d.programs[1] = 64;
                       c.setDirectory(d);
                   },
                   transfer_text::directoryRefused(QStringLiteral("节目号64超过63"))},
        BeyondCase{"SixAreas",
                   [](sim::Controller& c) {
                       // Five areas are really there, the most a program can have, and the count
                       // claims a sixth.
                       c.storeProgram(withAreaCount(imageOf(0, {1, 1, 1, 1, 1}), 6));
                   },
                   transfer_text::programRefused(0, QStringLiteral("区域数6超过5"))},
        BeyondCase{
            "ContentLength",
            [](sim::Controller& c) {
                Bytes image = imageOf(0, {10});
                writeLe16(&image[5 + offsetof(AreaRecord, contentLength)], 9000);
                // The image is made long enough for all 9000 bytes, so the length over 8192 is the
                // one thing wrong with it.
                image.resize(5 + 29 + 9000);
                c.storeProgram(image);
            },
            transfer_text::programRefused(0, QStringLiteral("区域0的内容长度9000超过8192字节"))},
        BeyondCase{"CutArea",
                   [](sim::Controller& c) { c.storeProgram(withAreaCount(imageOf(0, {10}), 2)); },
                   transfer_text::programRefused(0, QStringLiteral("区域1的数据不完整"))},
        BeyondCase{
            "ImageTooLong",
            [](sim::Controller& c) {
                Bytes image = imageOf(0, {10});
                // One byte over the limit. The area inside is valid and bytes behind the last area
                // are otherwise accepted, so the refusal comes from the total size.
                image.resize(49153);
                c.storeProgram(image);
            },
            transfer_text::programRefused(0, QStringLiteral("节目数据49153字节，超过49152字节"))}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Upload, ADirectoryOutOfOrderFillsTheSlotsInItsOrder) {
    const Bytes four = imageOf(4, {40}), one = imageOf(1, {10});
    auto controller = controllerWith({four, one});
    load(0);
    pollDirectory(0, 2);
    ASSERT_TRUE(begin());
    EXPECT_EQ(read(), transfer_text::readDone());
    ASSERT_TRUE(workers->upload().finish());
    EXPECT_EQ(signs.record(0).programCount, 2);
    // Slots follow the position in the directory, not the program number: program 4 goes to slot 0
    // and keeps the number 4 in its image.
    EXPECT_EQ(slotImage(signs.record(0), 0), four);
    EXPECT_EQ(slotImage(signs.record(0), 1), one);
}

TEST_F(Upload, CancelWhileReadingRestoresAtOnceAndLateRepliesAreNotStored) {
    // Each image is 5 + 29 + 3000 = 3034 bytes and takes four packets, so a complete upload would
    // need twelve program reads.
    auto controller = controllerWith({imageOf(0, {3000}), imageOf(1, {3000}), imageOf(2, {3000})});
    load(0);
    compose(0, {40, 50});
    pollDirectory(0, 3);
    const Bytes before = programsOf(0);
    ASSERT_TRUE(begin());
    // Slowed after `begin`, so the font list comes at full speed and the cancel below falls
    // between two program reads.
    controller->faults().setReplyDelay(60);
    // Arms and posts directly, because `read` would wait for a report that a cancelled upload does
    // not send.
    ASSERT_TRUE(arm());
    workers->post(kRequestReadPrograms);
    ASSERT_TRUE(eventually([&] { return view.position() >= 1; }, std::chrono::seconds(10)));

    // Called while the worker is still reading. The old programs must be back when it returns,
    // without waiting for the worker.
    EXPECT_FALSE(workers->upload().finish());
    EXPECT_EQ(programsOf(0), before);
    // The worker gives up after the read under way and stores nothing more.
    ASSERT_TRUE(
        eventually([&] { return workers->lastUpload().cancelled; }, std::chrono::seconds(10)));
    // Checked a second time after the worker has stopped, since a reply that was still on its way
    // could have overwritten the restored slots.
    EXPECT_EQ(programsOf(0), before);
    EXPECT_TRUE(view.reports().isEmpty());
    // Fewer than twelve requests show that the worker stopped early and did not read on with the
    // results thrown away.
    EXPECT_LT(requests('G', cmd::kProgramData).size(), 3u * 4);
}

// A refused program read is tried again by the library with the very request
// the upload gave, not with the refusal's bytes that came back meanwhile.
TEST_F(Upload, ARefusedProgramReadIsRetriedWithTheSameRequest) {
    const Bytes image = imageOf(5, {2400});
    auto controller = controllerWith({image});
    load(0);
    // Refuses a single reply, so the repeated request succeeds.
    controller->faults().setFixedStatus(sim::status::kOutOfSequence, 1);
    Bytes read;
    // Calls the read on its own, without `begin` or the worker, for program 5 and a packet setting
    // of 1024.
    ProgramRead outcome = readProgramImage(*routes, routes->route(0), 5, 1024, read);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_FALSE(outcome.fault);
    EXPECT_EQ(read, image);
    auto reads = requests('G', cmd::kProgramData);
    ASSERT_EQ(reads.size(), 4u);  // packet 0 refused, then 0, 1, 2
    EXPECT_EQ(reads[0].index, 0);
    EXPECT_EQ(reads[1].index, 0);
    // The repeat has the index and the length of a first request, so the refusal did not leak into
    // it.
    EXPECT_EQ(reads[1].length, 8);
}

// Programs composed on one sign, downloaded, and read back into another sign
// that reaches the same controller: both set.dat files are the same bytes.
TEST_F(Upload, RoundTripGivesTheSameSetDat) {
    auto controller = directDevice(0, {3, 7});
    auto endpoint = simulator.endpoints().back();
    // Device 1 gets the same address and port as device 0, so what one sends the other can read.
    addDirectEntry(1, {3, 7}, endpoint.port);
    load(0);
    // The contents cover one packet, several packets, the largest content allowed and a single
    // byte.
    compose(0, {10, 2500, 8192, 1});
    store->change(0, [](SignRecord& r) {
        // Values that differ from a new program's, together with a second area in program 1, have
        // to survive the trip as well.
        r.programs[1].flags = ProgramRecord::kImmediate;
        r.programs[2].areas[0].contentType = kPicture;
        r.programs[2].areas[0].colourMode = kRedGreen;
    });
    ASSERT_TRUE(store->addArea(0, 1));

    workers->post(kRequestSendPrograms);
    // The upload may start once the download has reported, or it would read a half-written
    // controller.
    ASSERT_TRUE(view.waitForReports(1));
    ASSERT_EQ(view.reports()[0], transfer_text::sendDone());

    state.device = 1;
    pollDirectory(1, 4);
    // The record holds the screen size, which the program images do not bring back. Without this
    // the files would differ there.
    signs.setScreenSize(1, signs.screenSize(0));  // both read from the one controller
    ASSERT_TRUE(begin(1));
    EXPECT_EQ(read(), transfer_text::readDone());
    ASSERT_TRUE(workers->upload().finish());

    auto fileOf = [&](int device) {
        QFile file(store->setDatPath(device));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    };
    const QByteArray sent = fileOf(0), received = fileOf(1);
    ASSERT_EQ(sent.size(), qsizetype(sizeof(SignRecord)));
    // Compared through a bool, so a failure does not print two whole records.
    EXPECT_TRUE(sent == received);
    // Two equal files could both be empty of programs; the count shows that all four made the
    // trip.
    EXPECT_EQ(uint8_t(sent[offsetof(SignRecord, programCount)]), 4);
}

}  // namespace
}  // namespace glow::testing
