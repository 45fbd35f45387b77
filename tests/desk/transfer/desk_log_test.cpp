// What the running application leaves in its operation log when it sends
// programs, reads and writes a parameter block or reads and uploads fonts
// through its dialogs: one entry per step, written as glowdesk.
#include <QComboBox>
#include <QLineEdit>
#include "core/oplog/log_query.h"
#include "core/oplog/log_settings.h"
#include "core/oplog/operation_log.h"

#include "desk/params/para_form.h"
#include "desk/transfer/firmware_font_page.h"
#include "core/transfer/transfer_text.h"
#include "transfer_desk.h"

namespace glow::testing {
namespace {

// Checks what an action in a dialog leaves in the operation log, by driving the application on the
// simulated site of TransferDesk and reading the log's database afterwards. A test runs its action
// to the end first: it waits for the dialog to close, or for the call to return. Then entries()
// flushes the log and loads the stored entries in order of age, and operationsOf() reduces them to
// a list of operation keys to compare. On the way it checks the fields that have to be the same in
// every entry.
class DeskLog : public TransferDesk {
protected:
    // Every entry so far, oldest first.
    std::vector<oplog::LogEntry> entries() {
        std::vector<oplog::LogEntry> found;
        oplog::OperationLog* log = app->operationLog();
        EXPECT_NE(log, nullptr);
        // A helper that returns a value can't use the ASSERT_ macros, so a failure is recorded
        // with EXPECT_ and the function leaves by hand with what it has, an empty list.
        if (!log) return found;
        // The reader below opens the database by itself, so entries still waiting in the log have
        // to be written out before it looks.
        EXPECT_TRUE(log->flush(10s));
        QString error;
        const auto settings = logSettings(dir.path(), {}, &error);
        EXPECT_TRUE(settings) << error.toStdString();
        if (!settings) return found;
        oplog::LogReader reader(settings->database);
        EXPECT_TRUE(reader.open()) << reader.error().toStdString();
        // Inserting at the front turns the reader's order round: visited as C, B, A, the entries
        // end up as A, B, C.
        reader.forEach({}, [&](const oplog::LogEntry& e) { found.insert(found.begin(), e); });
        return found;
    }
    static QStringList operationsOf(const std::vector<oplog::LogEntry>& found) {
        QStringList keys;
        for (const oplog::LogEntry& e : found) {
            keys << e.operation;
            EXPECT_EQ(e.program, "glowdesk") << e.operation.toStdString();
            // The tests of this class all work on the direct sign, so one fixed name fits every
            // entry.
            EXPECT_EQ(e.sign, "直连") << e.operation.toStdString();
            EXPECT_EQ(e.result, 0) << e.operation.toStdString();
        }
        return keys;
    }
};

TEST_F(DeskLog, ASendWithReadBackLeavesOneEntryForEachStep) {
    compose(kDirect, 2);
    select(kDirect);
    press("SpeedButton6");
    child<QCheckBox>("VerifyBox")->setChecked(true);
    child<QPushButton>("Button2")->click();
    ASSERT_TRUE(waitFor([&] { return !form().isVisible(); }));
    EXPECT_EQ(messages.texts(), QStringList{transfer_text::verifyClean()});
    EXPECT_EQ(operationsOf(entries()), (QStringList{"download", "verify"}));
}

TEST_F(DeskLog, ABlockReadThenWrittenLeavesOneEntryEachNamingTheChange) {
    select(kDirect);
    ExtendedPage& page = app->paraForm().extendedPage();
    BrightnessControls controls;
    ASSERT_TRUE(page.readBrightness(controls));
    controls.adjustMode = 1;
    // The new level must differ from the one just read, or the write would have no change of level
    // to name: a 9 becomes 10, anything else becomes 9.
    controls.level = controls.level == 9 ? 10 : 9;
    ASSERT_TRUE(page.writeBrightness(controls));
    EXPECT_EQ(messages.texts(), (QStringList{"获取成功", "设置成功"}));

    const std::vector<oplog::LogEntry> found = entries();
    // A fatal check, because the lines below index found[1].
    ASSERT_EQ(operationsOf(found), (QStringList{"block-read", "block-write"}));
    // The write names what changed since the dialog's read, not every field.
    EXPECT_TRUE(found[1].summary.startsWith("亮度参数(brightness): "))
        << found[1].summary.toStdString();
    EXPECT_TRUE(found[1].summary.contains("→")) << found[1].summary.toStdString();
    EXPECT_FALSE(found[1].summary.contains("timeSlots")) << found[1].summary.toStdString();
}

TEST_F(DeskLog, AFontListAndAFontUploadLeaveOneEntryEach) {
    select(kDirect);
    TParaForm& para = app->paraForm();
    para.setShowsModally(false);
    para.openDialog();
    auto* page = para.findChild<FirmwareFontPage*>("FirmwareFontPage");
    ASSERT_NE(page, nullptr);
    page->Button25Click();
    QFile font(dir.filePath("kai24"));
    ASSERT_TRUE(font.open(QIODevice::WriteOnly));
    font.write(QByteArray(3000, '\x11'));
    font.close();
    para.findChild<QLineEdit*>("Edit16")->setText(font.fileName());
    para.findChild<QLineEdit*>("Edit11")->setText("楷体");
    para.findChild<QComboBox*>("ComboBox49")->setCurrentIndex(1);
    page->Button24Click();
    // Two messages are due, one from the font list and one from the upload. The hidden dialog
    // alone would not prove that the upload has ended.
    ASSERT_TRUE(waitFor([&] { return messages.texts().size() == 2 && !form().isVisible(); }));
    EXPECT_EQ(messages.texts(), (QStringList{"获取成功", "上传字库文件成功"}));
    EXPECT_EQ(operationsOf(entries()), (QStringList{"font-list", "font-upload"}));
}

}  // namespace
}  // namespace glow::testing
