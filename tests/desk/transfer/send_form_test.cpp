// The transfer dialog in the running application: created at start-up with
// its workers, opened from the toolbar and the menu for a download or an
// upload, driven by its buttons, closed by the worker or by "取消".
#include "screenshots.h"
#include "core/transfer/program_image.h"
#include "core/transfer/transfer_text.h"
#include "transfer_desk.h"

namespace glow::testing {
namespace {

// Follows the transfer dialog from start-up through sending and fetching programs, on the direct
// and the relayed link. The usual path is to compose programs, select a sign, open the dialog from
// the toolbar or menu, press Button2 and wait until the worker's end closes the dialog. Results
// are then compared on the controller, in the sign table and in the main tree. Delayed replies and
// a refused program make the interrupted and failed runs repeatable.
class TransferDialog : public TransferDesk {};

TEST_F(TransferDialog, CreatedAtStartUpWithItsWorkers) {
    EXPECT_FALSE(form().isVisible());
    EXPECT_EQ(form().size(), QSize(411, 86));
    // A relay group worker for every server with an IP address, named or not in use.
    EXPECT_EQ(form().workers().relayServers(), (std::vector<int>{0, 2}));
    auto* timer = child<QTimer>("Timer1");
    ASSERT_TRUE(timer);
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(timer->interval(), 1000);
    EXPECT_EQ(form().state().request, kRequestIdle);
}

TEST_F(TransferDialog, DownloadFromTheToolbarDirectlyAndThroughTheServer) {
    // Both rounds use the same dialog, so the second also shows that opening it resets what the
    // first left behind, such as the full progress bar.
    for (int device : {kDirect, kRelayed}) {
        SCOPED_TRACE(device);
        messages.clear();
        compose(device, 3);
        select(device);
        press("SpeedButton6");
        ASSERT_TRUE(form().isVisible());
        if (device == kDirect) saveScreenshot(&form(), "send_thread_form");
        EXPECT_EQ(form().windowTitle(), QString("发送节目"));
        EXPECT_FALSE(child<QPushButton>("Button1")->isVisible());
        EXPECT_TRUE(child<QPushButton>("Button2")->isVisible());
        EXPECT_EQ(child<QPushButton>("Button2")->text(), QString("发送"));
        EXPECT_EQ(child<QPushButton>("Button3")->text(), QString("取消"));
        EXPECT_FALSE(child<QCheckBox>("VerifyBox")->isChecked());
        EXPECT_EQ(child<QProgressBar>("ProgressBar1")->value(), 0);
        // Nothing goes out before "发送".
        EXPECT_EQ(form().state().request, kRequestIdle);

        child<QPushButton>("Button2")->click();
        ASSERT_TRUE(waitFor([&] { return !form().isVisible(); }));
        EXPECT_EQ(messages.texts(), QStringList{transfer_text::sendDone()});
        // Three programs and the directory after them make four steps.
        EXPECT_EQ(child<QProgressBar>("ProgressBar1")->value(), 4);
        auto controller = device == kDirect ? direct : relayed;
        EXPECT_EQ(controller->directory().count, 3);
        EXPECT_EQ(controller->program(2), programImage(signs().record(device).programs[2]));
    }
}

TEST_F(TransferDialog, ClosingTheWindowStopsASendQuietly) {
    compose(kDirect, 6);
    // Six programs with each reply held back keep the send running long enough for the exit to
    // fall in the middle of it.
    direct->faults().setReplyDelay(40);
    bool quit = false;
    // The replaced function only notes the request, so the test process survives the exit and can
    // look at the result.
    main().setQuitFunction([&] { quit = true; });
    select(kDirect);
    press("SpeedButton6");
    child<QPushButton>("Button2")->click();
    ASSERT_TRUE(waitFor([&] { return child<QProgressBar>("ProgressBar1")->value() >= 1; }));
    main().requestExit();
    // The worker ends after the exchange under way, without a box.
    ASSERT_TRUE(waitFor([&] { return quit; }));
    // After the workers have stopped they can queue nothing more. Handling the events still
    // waiting then brings out a late message box, if there is one, before the check.
    form().workers().stop();
    QCoreApplication::processEvents();
    EXPECT_EQ(messages.texts(), QStringList{});
    // A finished send would have left a count of 6.
    EXPECT_LT(direct->directory().count, 6);
}

TEST_F(TransferDialog, CancelClosesAtOnceAndTheOutcomeStillShows) {
    compose(kDirect, 3);
    direct->faults().setReplyDelay(40);
    select(kDirect);
    press("SpeedButton6");
    child<QPushButton>("Button2")->click();
    ASSERT_TRUE(waitFor([&] { return child<QProgressBar>("ProgressBar1")->value() >= 1; }));
    // This button hides the dialog but does not stop the worker: the send runs on to its end, and
    // the controller gets all three programs.
    child<QPushButton>("Button3")->click();
    EXPECT_FALSE(form().isVisible());
    EXPECT_TRUE(messages.texts().isEmpty());
    ASSERT_TRUE(waitFor([&] { return !messages.texts().isEmpty(); }));
    EXPECT_EQ(messages.texts(), QStringList{transfer_text::sendDone()});
    EXPECT_EQ(direct->directory().count, 3);
}

TEST_F(TransferDialog, AFailedDownloadLeavesTheDialogOpenForAnotherTry) {
    compose(kDirect, 2);
    direct->faults().setRefuseProgram(1);
    select(kDirect);
    press("SpeedButton6");
    child<QPushButton>("Button2")->click();
    ASSERT_TRUE(waitFor([&] { return !messages.texts().isEmpty(); }));
    EXPECT_EQ(messages.texts(), QStringList{transfer_text::programFailed()});
    EXPECT_TRUE(form().isVisible());
    // Program 0 got through and counts as one step. Program 1 was refused, so the bar stays there.
    EXPECT_EQ(child<QProgressBar>("ProgressBar1")->value(), 1);
    // The sign shows offline until the poller has it back; then "发送" again.
    EXPECT_TRUE(
        waitFor([&] { return TMainForm::nodeImage(main().deviceNode(kDirect)) == kImageOffline; }));
    direct->faults().clear();
    // The fault is cleared first, as the sign has to be back online (1 for the direct link) before
    // the second try.
    ASSERT_TRUE(waitFor([&] { return signs().onlineState(kDirect) == 1; }));
    messages.clear();
    child<QPushButton>("Button2")->click();
    ASSERT_TRUE(waitFor([&] { return !form().isVisible(); }));
    EXPECT_EQ(messages.texts(), QStringList{transfer_text::sendDone()});
}

TEST_F(TransferDialog, UploadFromTheMenuRebuildsTheSignsNodes) {
    // What the controller holds: the programs of the relayed sign, downloaded.
    compose(kRelayed, 2);
    select(kRelayed);
    press("SpeedButton6");
    child<QPushButton>("Button2")->click();
    ASSERT_TRUE(waitFor([&] { return !form().isVisible(); }));
    messages.clear();
    // The direct sign reads them back from the relayed sign's controller.
    ProgramDirectory directory;
    // The images go from controller to controller, past the direct sign's record, so programs
    // found there later must come from the fetch. Each number takes the next free slot, and count
    // ends at 2.
    for (auto [number, image] : relayed->programs()) {
        direct->storeProgram(image);
        directory.programs[directory.count++] = number;
    }
    direct->setDirectory(directory);
    // The controller and the desk's own table both need the directory. An empty one in the table
    // is enough for a fetch to report no programs, as GetWithoutProgramsOnTheControllerSaysSo
    // shows.
    signs().setDirectory(kDirect, directory);  // as the poller would report it

    select(kDirect);
    press("N13");
    ASSERT_TRUE(form().isVisible());
    EXPECT_EQ(form().windowTitle(), QString("获取节目"));
    EXPECT_EQ(child<QPushButton>("Button2")->text(), QString("获取"));
    EXPECT_FALSE(child<QCheckBox>("VerifyBox")->isVisible());
    child<QPushButton>("Button2")->click();
    ASSERT_TRUE(waitFor([&] { return !form().isVisible(); }));
    EXPECT_EQ(messages.texts(), QStringList{transfer_text::readDone()});

    QTreeWidgetItem* sign = main().deviceNode(kDirect);
    // Fatal, because child(1) is used below.
    ASSERT_EQ(sign->childCount(), 2);
    EXPECT_EQ(sign->child(0)->text(0), QString("节目0"));
    EXPECT_EQ(sign->child(1)->text(0), QString("节目1"));
    EXPECT_EQ(sign->child(1)->child(0)->text(0), QString("区域0"));
    EXPECT_TRUE(sign->isExpanded());
    EXPECT_EQ(signs().record(kDirect).programCount, 2);
    EXPECT_EQ(programImage(signs().record(kDirect).programs[1]),
              programImage(signs().record(kRelayed).programs[1]));
    EXPECT_TRUE(QFile::exists(store().setDatPath(kDirect)));

    // With a program node selected the upload does nothing.
    main().tree()->setCurrentItem(sign->child(0));
    messages.clear();
    press("N13");
    EXPECT_FALSE(form().isVisible());
    EXPECT_TRUE(messages.texts().isEmpty());
}

TEST_F(TransferDialog, CancelBeforeGetLeavesTheProgramsAsTheyWere) {
    compose(kDirect, 2);
    const SignRecord& record = signs().record(kDirect);
    // The bytes are copied, since record refers to the live entry in the table and would change
    // along with it.
    const std::vector<uint8_t> before(recordBytes(record).begin(), recordBytes(record).end());
    select(kDirect);
    press("SpeedButton7");
    ASSERT_TRUE(form().isVisible());
    child<QPushButton>("Button3")->click();
    EXPECT_FALSE(form().isVisible());
    const auto after = recordBytes(signs().record(kDirect));
    // The comparison starts at the programs member, so the fields before it are free to change
    // when the dialog opens.
    EXPECT_TRUE(std::equal(after.begin() + offsetof(SignRecord, programs), after.end(),
                           before.begin() + offsetof(SignRecord, programs)));
    // compose() fills the record without reloading the tree, so a sign still without child nodes
    // shows that the cancel rebuilt nothing.
    EXPECT_EQ(main().deviceNode(kDirect)->childCount(), 0);
}

TEST_F(TransferDialog, GetWithoutProgramsOnTheControllerSaysSo) {
    signs().setDirectory(kDirect, ProgramDirectory{});
    select(kDirect);
    press("SpeedButton7");
    child<QPushButton>("Button2")->click();
    ASSERT_TRUE(waitFor([&] { return !messages.texts().isEmpty(); }));
    EXPECT_EQ(messages.texts(), QStringList{transfer_text::noPrograms()});
    EXPECT_TRUE(form().isVisible());
    // After the refusal the request is back to idle while the dialog stays open, so the user can
    // try again or close it.
    EXPECT_EQ(form().state().request, kRequestIdle);
    child<QPushButton>("Button3")->click();
}

}  // namespace
}  // namespace glow::testing
