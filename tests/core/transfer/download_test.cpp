// Program download through the transfer worker against glowsim: the packet
// rule on the wire, progress and messages as the dialog would show them, the
// link drop after a failure, directly and through a relay server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "file_size_limit.h"
#include "core/transfer/program_image.h"
#include "core/transfer/transfer_link.h"
#include "core/transfer/transfer_text.h"
#include "transfer_site.h"

namespace glow::testing {
namespace {

using View = RecordingTransferView;

// Runs whole downloads for sign 0 against a simulated controller and checks them from both ends:
// the frames logged on the wire and the reports and progress that a recording view collects. A
// test makes its devices, loads the sign, composes programs by content size if it needs them, and
// then posts the request. The programs go out first and the directory last, so a refused program
// leaves the old directory in force. Reports pile up in one view, so a test that downloads again
// passes the number already there to pick out its own.
class Download : public TransferSite {
protected:
    // Posts a download and waits for its message.
    QString download(int reportsBefore = 0) {
        workers->post(kRequestSendPrograms);
        EXPECT_TRUE(view.waitForReports(reportsBefore + 1));
        // The wait above does not end the test when it times out, so the size is checked before
        // indexing and a missing report comes back as a null string.
        QStringList reports = view.reports();
        return reports.size() > reportsBefore ? reports[reportsBefore] : QString();
    }
    // Lengths come in the order the frames were logged. The length field is five more than the
    // image bytes carried, so 1005 means 1000 bytes of image.
    std::vector<int> programLengths() {
        std::vector<int> lengths;
        for (const LoggedFrame& f : requests('T', cmd::kProgramData)) lengths.push_back(f.length);
        return lengths;
    }
};

// With nothing composed, the download is the directory alone, written with count 0. The controller
// starts with a directory of one program and a stored image, so both checks at the end can only
// pass if that write cleared them.
TEST_F(Download, ASignWithoutProgramsEmptiesTheControllersProgramSet) {
    auto controller = directDevice(0, {3, 7});
    ProgramDirectory held;
    held.count = 1;
    controller->setDirectory(held);
    controller->storeProgram(Bytes(40, 0));
    load(0);

    EXPECT_EQ(download(), transfer_text::sendDone());
    // The close can arrive after the report that download() waited for, so it is polled for
    // instead of read once.
    EXPECT_TRUE(eventually([&] { return view.count(View::kClose) == 1; }));
    // The bar counts one step per program plus one for the directory: 0 + 1 here.
    EXPECT_EQ(view.maximum(), 1);
    EXPECT_EQ(view.position(), 1);
    EXPECT_TRUE(requests('T', cmd::kProgramData).empty());
    auto directories = requests('T', cmd::kDirectory);
    ASSERT_EQ(directories.size(), 1u);
    EXPECT_EQ(directories[0].length, 70);
    EXPECT_EQ(controller->directory().count, 0);
    EXPECT_TRUE(controller->programs().empty());
}

struct PacketCase {
    const char* name;
    int maxPacket;
    int content;               // bytes of the program's one area
    std::vector<int> lengths;  // length fields of the program's frames
};
// googletest finds this by its name and argument types and prints the case name in failures
// instead of the raw bytes of the struct.
void PrintTo(const PacketCase& c, std::ostream* os) {
    *os << c.name;
}

class PacketRule : public Download, public ::testing::WithParamInterface<PacketCase> {};

TEST_P(PacketRule, ImageGoesOutInFramesOfTheMaximumPacket) {
    const PacketCase& c = GetParam();
    auto controller = directDevice(0, {3, 7});
    setMaxPacket(c.maxPacket);
    load(0);
    compose(0, {c.content});

    EXPECT_EQ(download(), transfer_text::sendDone());
    EXPECT_EQ(programLengths(), c.lengths);
    auto frames = requests('T', cmd::kProgramData);
    for (size_t i = 0; i < frames.size(); ++i) {
        // Frames are numbered from 0, and each one also carries the number of the last, so three
        // frames read 0, 1, 2 with last = 2.
        EXPECT_EQ(frames[i].index, int(i));
        EXPECT_EQ(frames[i].last, int(c.lengths.size()) - 1);
    }
    // The slot as rewritten, and the controller holding exactly its image.
    const ProgramRecord& program = signs.record(0).programs[0];
    EXPECT_EQ(program.number, 0);
    // The stored lengths nest: the area adds 29 bytes to its content and the program one more,
    // while the image on the wire is content + 34. For content 966 that is 995, 996 and an image
    // of 1000 bytes, just one full packet at a maximum of 1024.
    EXPECT_EQ(program.areas[0].length, c.content + 29);
    EXPECT_EQ(program.length, c.content + 29 + 1);
    EXPECT_EQ(controller->program(0), programImage(program));
    EXPECT_EQ(controller->directory().count, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Images, PacketRule,
    ::testing::Values(PacketCase{"OneFullPacket", 1024, 1000 - 34, {1005}},
                      PacketCase{"OneByteMore", 1024, 1001 - 34, {1005, 6}},
                      PacketCase{"ExactMultiple", 1024, 3000 - 34, {1005, 1005, 1005}},
                      PacketCase{"SmallPackets", 100, 200 - 34, {81, 81, 53}},
                      PacketCase{"WholeArea", 1024, 8192,
                                 [] {
                                     std::vector<int> v(8, 1005);
                                     // 8192 bytes of content make an image of 8226. Eight frames
                                     // of 1000 carry 8000, and the ninth carries the other 226
                                     // with a length field of 231.
                                     v.push_back(8226 - 8000 + 5);
                                     return v;
                                 }()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Download, AFailureInProgram3Of5StopsBeforeTheDirectoryAndDropsTheLink) {
    auto controller = directDevice(0, {3, 7});
    load(0);
    compose(0, {100, 200, 300, 400, 500});
    // Program numbers count from 0, so refusing 3 lets 0, 1 and 2 through and program 4 is not
    // stored either.
    controller->faults().setRefuseProgram(3);

    EXPECT_EQ(download(), transfer_text::programFailed());
    // Five programs and the directory make six steps; the bar stops at the three that were done.
    EXPECT_EQ(view.maximum(), 6);
    EXPECT_EQ(view.position(), 3);
    EXPECT_EQ(view.count(View::kClose), 0);  // the dialog stays open
    auto held = controller->programs();
    EXPECT_EQ(held.size(), 3u);
    for (uint8_t k : {0, 1, 2}) EXPECT_TRUE(held.count(k)) << int(k);
    EXPECT_TRUE(requests('T', cmd::kDirectory).empty());
    EXPECT_EQ(controller->directory().count, 0);
    // The failure marks the sign offline and also closes its device slot.
    EXPECT_EQ(signs.onlineState(0), 0);
    EXPECT_EQ(online.image(0), 4);
    EXPECT_FALSE(slotOpen(0));
}

TEST_F(Download, ADirectoryRefusedAfterThePrograms) {
    auto controller = directDevice(0, {3, 7});
    load(0);
    // No program is composed, so the directory is the first write to meet the refusing status and
    // the report is the directory's, not a program's.
    controller->faults().setFixedStatus(5);

    EXPECT_EQ(download(), transfer_text::directoryFailed());
    EXPECT_EQ(view.count(View::kClose), 0);
    EXPECT_EQ(signs.onlineState(0), 0);
    EXPECT_FALSE(slotOpen(0));
}

TEST_F(Download, PressesDuringADownloadQueueExactlyOneMore) {
    auto controller = directDevice(0, {3, 7});
    load(0);
    compose(0, {1500, 10});
    // Slow replies keep the first download running long enough for the next two presses to arrive
    // during it.
    controller->faults().setReplyDelay(30);
    // The second press comes while the first download runs.
    workers->post(kRequestSendPrograms);
    // The request goes back to idle once the worker has taken it, while the download itself is
    // still running. Posting before that could merge with the first press and leave only one
    // download.
    ASSERT_TRUE(eventually([&] { return workers->state().request == kRequestIdle; }));
    workers->post(kRequestSendPrograms);
    workers->post(kRequestSendPrograms);
    ASSERT_TRUE(view.waitForReports(2));
    EXPECT_EQ(view.reports(), QStringList({transfer_text::sendDone(), transfer_text::sendDone()}));
    EXPECT_EQ(requests('T', cmd::kDirectory).size(), 2u);
    // An image of 1534 bytes takes two frames and one of 44 takes one, so each of the two
    // downloads sends three.
    EXPECT_EQ(requests('T', cmd::kProgramData).size(), 2u * 3);
    // Nothing further was queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(view.reports().size(), 2);
}

TEST_F(Download, ThroughARelayServerWithTheServersRouteWord) {
    auto controller = relayedDevice(0, {2, 9});
    load(0);
    compose(0, {10, 2000, 30});

    EXPECT_EQ(download(), transfer_text::sendDone());
    EXPECT_EQ(controller->directory().count, 3);
    for (uint8_t k = 0; k < 3; ++k)
        EXPECT_EQ(controller->program(k), programImage(signs.record(0).programs[k])) << int(k);
    // The route word is compared with what the route table holds, not with a constant, and must
    // not be 0, the value used on a direct link.
    const int route = routes->routeWord(0);
    EXPECT_NE(route, 0);
    for (const LoggedFrame& f : frames()) {
        if (f.in && f.type == 'T') {
            EXPECT_EQ(f.route, route);
        }
    }
}

// Sign 0 names a server that does not exist, so the download fails at its first program with no
// frame logged. Sign 1 is connected only to show that the failure closes no other link.
TEST_F(Download, ARelayedSignWhoseServerIsMissingFailsWithoutSending) {
    directDevice(1, {3, 7});
    addRelayedEntry(0, {2, 9}, "nowhere");
    load(0);
    compose(0, {10});

    EXPECT_EQ(download(), transfer_text::programFailed());
    EXPECT_TRUE(frames().empty());
    EXPECT_TRUE(slotOpen(1));  // nothing else was closed
}

class MaxPacketSetting : public Download, public ::testing::WithParamInterface<int> {};

TEST_P(MaxPacketSetting, ASettingThePacketRuleCannotUseIsRefusedBeforeSending) {
    directDevice(0, {3, 7});
    setMaxPacket(GetParam());
    load(0);
    compose(0, {10});
    EXPECT_EQ(download(), transfer_text::badMaxPacket(GetParam(), 25));
    EXPECT_TRUE(frames().empty());
}

// Frame overhead takes 24 bytes of the maximum packet, so 24 leaves no room for data and 25 is the
// least that works. 1025 is one above the upper limit of 1024.
INSTANTIATE_TEST_SUITE_P(OutOfRange, MaxPacketSetting, ::testing::Values(0, 24, 1025));

TEST_F(Download, VerifyReadsEverythingBack) {
    auto controller = directDevice(0, {3, 7});
    load(0);
    compose(0, {10, 2500});
    workers->setVerifyDownload(true);

    EXPECT_EQ(download(), transfer_text::verifyClean());
    // Verifying doubles the steps: two programs and a directory sent, then the same three read
    // back.
    EXPECT_EQ(view.maximum(), 6);
    EXPECT_EQ(view.position(), 6);
    EXPECT_TRUE(eventually([&] { return view.count(View::kClose) == 1; }));
    EXPECT_EQ(requests('G', cmd::kDirectory).size(), 1u);
    // Images come back by the same packet rule: 44 bytes in one frame and 2534 in three.
    EXPECT_EQ(requests('G', cmd::kProgramData).size(), 1u + 3);
    EXPECT_TRUE(workers->lastDownload().verified);
}

TEST_F(Download, SetDatHoldsTheRewrittenFields) {
    directDevice(0, {3, 7});
    load(0);
    compose(0, {10, 20});
    // A wrong number in slot 1 gives the download something to correct, since it sets each
    // program's number to its slot.
    store->change(0, [](SignRecord& r) { r.programs[1].number = 9; });

    EXPECT_EQ(download(), transfer_text::sendDone());
    QFile file(store->setDatPath(0));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_EQ(bytes.size(), qsizetype(sizeof(SignRecord)));
    EXPECT_EQ(uint8_t(bytes[1]), 2);  // directory count
    const size_t second = offsetof(SignRecord, programs) + sizeof(ProgramRecord);
    EXPECT_EQ(uint8_t(bytes[qsizetype(second)]), 1);  // program number := slot
    // The length is 50, which fits in one byte, so reading a single byte of the field is enough.
    EXPECT_EQ(uint8_t(bytes[qsizetype(second + 2)]), 20 + 29 + 1);
}

TEST_F(Download, ASetDatWriteThatFailedIsTriedAgainByTheNextDownload) {
    directDevice(0, {3, 7});
    load(0);
    compose(0, {10, 20});
    store->change(0, [](SignRecord& r) { r.programs[1].number = 9; });
    const size_t number = offsetof(SignRecord, programs) + sizeof(ProgramRecord);
    auto storedNumber = [&] {
        QFile file(store->setDatPath(0));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return uint8_t(file.readAll().at(qsizetype(number)));
    };
    {
        FileSizeLimit full(1 << 20);  // set.dat is larger: its write fails
        // Sent, but the file lags: said first, naming the file and why.
        const QString unsaved = download();
        EXPECT_TRUE(unsaved.startsWith(transfer_text::storeNotUpdated({})));
        EXPECT_TRUE(unsaved.contains(QDir::toNativeSeparators(store->setDatPath(0))));
        // One download gives two reports here, the unsaved file first and then the result, which
        // is why the next call passes 2.
        EXPECT_TRUE(view.waitForReports(2));
        EXPECT_EQ(view.reports()[1], transfer_text::sendDone());
    }
    EXPECT_EQ(storedNumber(), 9);

    // The next download finds the rewrite unsaved and saves it.
    EXPECT_EQ(download(2), transfer_text::sendDone());
    EXPECT_EQ(storedNumber(), 1);
}

// set.dat is replaced (a new file renamed over it) only when the download
// rewrote a field; an unchanged sign keeps its file.
TEST_F(Download, SetDatIsRewrittenOnlyWhenTheDownloadChangedTheRecord) {
    directDevice(0, {3, 7});
    load(0);
    compose(0, {10, 20});
    auto fileId = [&] {
        struct stat st{};
        EXPECT_EQ(::stat(store->setDatPath(0).toLocal8Bit().constData(), &st), 0);
        // The new file exists beside the old one until the rename, so the two cannot share an
        // inode number. A changed number therefore proves a rewrite even when the contents are
        // equal.
        return st.st_ino;
    };
    EXPECT_EQ(download(), transfer_text::sendDone());
    const auto afterFirst = fileId();

    EXPECT_EQ(download(1), transfer_text::sendDone());
    EXPECT_EQ(fileId(), afterFirst) << "nothing changed, yet set.dat was written";

    struct Case {
        const char* what;
        std::function<void(SignRecord&)> edit;
    };
    // Each edit spoils one field that the download works out again: the count should be 2, the
    // number 1, the first area's length 39 and the second program's length 50.
    const Case cases[] = {
        {"directory", [](SignRecord& r) { r.directory.count = 0; }},
        {"program number", [](SignRecord& r) { r.programs[1].number = 9; }},
        {"area length", [](SignRecord& r) { r.programs[0].areas[0].length = 1; }},
        {"program length", [](SignRecord& r) { r.programs[1].length = 3; }},
    };
    // Two downloads have reported by now; each case adds one more.
    int reports = 2;
    for (const Case& c : cases) {
        // Changed in memory only, as a field an editor had not saved.
        c.edit(signs.edit(0));
        const auto before = fileId();
        EXPECT_EQ(download(reports++), transfer_text::sendDone()) << c.what;
        EXPECT_NE(fileId(), before) << c.what << " rewritten but set.dat not saved";
        QFile file(store->setDatPath(0));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The file must equal the record in memory byte for byte, so a field corrected in only one
        // of the two is caught.
        EXPECT_EQ(file.readAll(), QByteArray(reinterpret_cast<const char*>(&signs.record(0)),
                                             sizeof(SignRecord)))
            << c.what;
    }
}

// Another program holds the controller (its transfer lock): the download is
// refused at once, naming the holder, and nothing is sent.
TEST_F(Download, ABusyControllerRefusesTheDownloadAtOnce) {
    directDevice(0, {3, 7});
    load(0);
    compose(0, {10, 20});
    DataLock held;
    ASSERT_TRUE(lockTransfer(*context, 0, held).isEmpty());
    EXPECT_EQ(download(), transfer_text::transferBusy(QStringLiteral("D0"), lockHolderName()));
    EXPECT_TRUE(requests('T', cmd::kProgramData).empty());

    // Letting go of the lock shows that the refusal came from the lock alone and left nothing
    // behind that blocks the next download.
    held.release();
    EXPECT_EQ(download(1), transfer_text::sendDone());
}

}  // namespace
}  // namespace glow::testing
