// The page "内核字库" of the parameter dialog in the running application:
// firmware upload and enable, the font list grid, single and batch font
// uploads through the transfer dialog.
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableWidget>

#include "desk/common/reg_pass_form.h"
#include "desk/params/para_form.h"
#include "core/transfer/transfer_text.h"
#include "desk/transfer/up_font_bat_form.h"
#include "transfer_desk.h"
#include "screenshots.h"

namespace glow::testing {
namespace {

// Drives the firmware and font page through its own controls and checks the outcome on three
// sides: the messages shown, the widgets, and what the simulated direct controller holds. SetUp()
// brings every test to the same start, with the page password given, the direct sign selected and
// the page open. Uploads leave the page for the shared transfer dialog, so those tests wait for
// form() to hide before they look at the controller. Input files are made by file() in the test's
// temporary folder, and cell() reads the font grid back.
class FirmwarePage : public TransferDesk {
protected:
    void SetUp() override {
        TransferDesk::SetUp();
        // A failed ASSERT_ in the base SetUp() returns from that function alone, so without this
        // check the lines below would go on with an application that never came up.
        if (HasFatalFailure()) return;
        // The page password confirmed once, as an operator would have.
        TRegPassForm& prompt = app->regPassForm();
        prompt.setMode(TRegPassForm::kPage);
        prompt.findChild<QLineEdit*>("Edit1")->setText("50374");
        prompt.Button1Click();
        // The sign is chosen before the dialog opens, since the tests inspect the direct sign's
        // controller afterwards.
        select(kDirect);
        para().setShowsModally(false);
        para().openDialog();
        para().PageButtonClick(TParaForm::kFirmware);
        ASSERT_EQ(para().shownPage(), TParaForm::kFirmware);
    }
    TParaForm& para() { return app->paraForm(); }
    template <typename W>
    W* control(const char* name) {
        W* w = para().findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    void click(const char* name) { control<QPushButton>(name)->click(); }
    QString file(const QString& name, qsizetype size) {
        // The name may hold a folder, as in "字库/宋体英文64", and opening a file for writing does not
        // create its folders.
        QDir().mkpath(QFileInfo(dir.filePath(name)).path());
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray bytes(size, '\0');
        // A running pattern instead of zeros: 1, 6, 11 and so on, wrapping to 0 at i = 51, so that
        // neighbouring bytes differ.
        for (qsizetype i = 0; i < size; ++i) bytes[i] = char(i * 5 + 1);
        f.write(bytes);
        // The name is taken before f goes out of scope, and its destructor then flushes and closes
        // the file, so the caller finds it complete on disk.
        return f.fileName();
    }
    QString cell(int row, int column) {
        QTableWidgetItem* item = control<QTableWidget>("StringGrid1")->item(row, column);
        // A cell that was never filled has no item at all. It reads as an empty text here, so
        // tests can compare unused rows without a null check.
        return item ? item->text() : QString();
    }
};

TEST_F(FirmwarePage, ShowingThePageClearsItsInputs) {
    control<QLineEdit>("Edit15")->setText("a.bin");
    control<QLineEdit>("Edit16")->setText("f");
    control<QLineEdit>("Edit11")->setText("n");
    control<QComboBox>("ComboBox49")->setCurrentIndex(2);
    // Going to another page and back is what makes the firmware page show again, and the clearing
    // hangs on that.
    para().PageButtonClick(TParaForm::kBasic);
    para().PageButtonClick(TParaForm::kFirmware);
    for (const char* edit : {"Edit15", "Edit16", "Edit11"})
        EXPECT_TRUE(control<QLineEdit>(edit)->text().isEmpty()) << edit;
    // Index -1 means that no size is chosen, the state in which AFontUploadNeedsASize expects an
    // upload to be turned down.
    EXPECT_EQ(control<QComboBox>("ComboBox49")->currentIndex(), -1);
    EXPECT_EQ(cell(0, 1), QString("字库名称"));
    EXPECT_EQ(cell(0, 2), QString("字库大小"));
    EXPECT_FALSE(control<QPushButton>("Button22")->isEnabled());
    auto* grid = control<QTableWidget>("StringGrid1");
    EXPECT_EQ(grid->rowCount(), 64);
    EXPECT_EQ(grid->columnWidth(1), 246);
}

TEST_F(FirmwarePage, UploadVerifyAndEnableAFirmware) {
    // Nothing chosen: nothing happens.
    click("Button21");
    EXPECT_FALSE(form().isVisible());
    EXPECT_TRUE(messages.texts().isEmpty());

    // The script answers the file dialog that Button23 opens, so the answer has to be in place
    // before the click.
    files.answer(file("kernel.bin", 3000));
    click("Button23");
    EXPECT_EQ(files.requests().back().filter, QString("*.bin"));
    EXPECT_EQ(control<QLineEdit>("Edit15")->text(), dir.filePath("kernel.bin"));
    click("Button21");
    ASSERT_TRUE(form().isVisible());
    EXPECT_EQ(form().windowTitle(), QString("上传内核文件"));
    // Firmware needs no second press: the start button is hidden and the transfer runs by itself
    // once the dialog is open.
    EXPECT_FALSE(child<QPushButton>("Button2")->isVisible());
    ASSERT_TRUE(waitFor([&] { return !form().isVisible(); }, 20s));
    EXPECT_EQ(messages.texts(), QStringList{"上传内核文件成功"});
    EXPECT_TRUE(control<QPushButton>("Button22")->isEnabled());
    // Complete and enabled are separate states of the controller. The upload reaches the first,
    // and the second comes with Button22 below.
    EXPECT_TRUE(direct->firmware().complete);

    messages.clear();
    click("Button22");
    EXPECT_EQ(messages.texts(), QStringList{"启用成功"});
    EXPECT_FALSE(control<QPushButton>("Button22")->isEnabled());
    EXPECT_TRUE(direct->firmware().enabled);
}

TEST_F(FirmwarePage, TheFontListFillsTheGrid) {
    // Names are given as GBK bytes and must come back decoded in the grid. Type 1 reads as 英文,
    // type 2 as 中文, and the 7 shows how a type without a name of its own falls back to 缺省.
    direct->setFonts({sim::FontEntry::make("\xCB\xCE\xCC\xE5", 1, 16),
                      sim::FontEntry::make("\xBA\xDA\xCC\xE5", 2, 24),
                      sim::FontEntry::make("X", 7, 32)});
    click("Button25");
    EXPECT_EQ(messages.texts(), QStringList{"获取成功"});
    EXPECT_EQ(cell(1, 1), QString("宋体 英文"));
    EXPECT_EQ(cell(1, 2), QString("16*16"));
    EXPECT_EQ(cell(2, 1), QString("黑体 中文"));
    EXPECT_EQ(cell(3, 1), QString("X 缺省"));
    EXPECT_EQ(cell(3, 2), QString("32*32"));
    // Three fonts fill rows 1 to 3 under the heading row, so row 4 has to stay empty.
    EXPECT_EQ(cell(4, 1), QString());
    saveScreenshot(&para(), "para_form_firmware_fonts");
    // The three columns show whole.
    auto* grid = para().findChild<QTableWidget*>("StringGrid1");
    ASSERT_NE(grid, nullptr);
    EXPECT_GE(grid->viewport()->width(),
              grid->columnWidth(0) + grid->columnWidth(1) + grid->columnWidth(2));
}

TEST_F(FirmwarePage, AFontUploadNeedsASize) {
    // The file exists, which leaves the missing size as the reason for the refusal.
    control<QLineEdit>("Edit16")->setText(file("font", 100));
    click("Button24");
    EXPECT_EQ(messages.texts(), QStringList{font_text::noSizeChosen()});
    EXPECT_FALSE(form().isVisible());
}

TEST_F(FirmwarePage, AFileThatIsNotThereIsSaidBeforeTheDialogOpens) {
    // With a size chosen, the font upload gets past that check and reaches the one for the file.
    control<QComboBox>("ComboBox49")->setCurrentIndex(1);
    const struct {
        const char* edit;
        const char* button;
        QString message;
    } cases[] = {{"Edit15", "Button21", firmware_text::fileUnreadable()},
                 {"Edit16", "Button24", font_text::fileUnreadable()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        messages.clear();
        control<QLineEdit>(c.edit)->setText(dir.filePath("missing"));
        click(c.button);
        EXPECT_EQ(messages.texts(), QStringList{c.message});
        EXPECT_FALSE(form().isVisible());
    }
}

TEST_F(FirmwarePage, UploadOneFont) {
    files.answer(file("kai24", 5000));
    click("Button14");
    control<QLineEdit>("Edit11")->setText("楷体");
    control<QComboBox>("ComboBox49")->setCurrentIndex(1);  // 24*24
    control<QComboBox>("ComboBox50")->setCurrentIndex(1);  // 中文
    click("Button24");
    ASSERT_TRUE(form().isVisible());
    EXPECT_EQ(form().windowTitle(), QString("上传字库文件"));
    ASSERT_TRUE(waitFor([&] { return !form().isVisible(); }, 20s));
    EXPECT_EQ(messages.texts(), QStringList{"上传字库文件成功"});
    // A new font is added at the end of the controller's list, so back() is the one just uploaded.
    const sim::FontEntry uploaded = direct->fonts().back();
    EXPECT_EQ(uploaded.nameText(), toGbk("楷体").toStdString());
    EXPECT_EQ(uploaded.type, 2);
    EXPECT_EQ(uploaded.size, 24);
    EXPECT_EQ(uploaded.fileBytes, 5000u);
}

TEST_F(FirmwarePage, TheBatchDialogChecksAsksAndUploads) {
    // The batch dialog belongs to the main window, not to the parameter dialog, so control() would
    // not find it.
    auto* batch = main().findChild<TUpFontBatForm*>("UpFontBatForm");
    ASSERT_NE(batch, nullptr);
    batch->setShowsModally(false);
    click("Button7");
    ASSERT_TRUE(batch->isVisible());
    saveScreenshot(batch, "up_font_bat_form");
    EXPECT_EQ(batch->windowTitle(), QString("批量上传字库"));
    const QString folder = dir.path() + "/字库";
    EXPECT_EQ(batch->findChild<QLineEdit*>("Edit1")->text(), folder);
    EXPECT_EQ(batch->findChild<QPlainTextEdit*>("Memo1")->toPlainText(),
              QString("宋体英文64\n宋体汉字64"));
    auto* start = batch->findChild<QPushButton*>("Button1");

    // The second file is missing: nothing goes out.
    file("字库/宋体英文64", 1200);
    // The files are checked before the question is asked, so the missing file's message is the
    // only one recorded.
    start->click();
    EXPECT_EQ(messages.texts(), QStringList{"字库文件不存在"});
    EXPECT_FALSE(form().isVisible());

    // Both there, answered No: nothing.
    file("字库/宋体汉字64", 2400);
    messages.clear();
    messages.answer(false);
    start->click();
    EXPECT_EQ(messages.texts(), QStringList{"是否对目录 [" + folder +
                                            "] 下的字库\n宋体英文64\n宋体汉字64\n进行批量上传"});
    EXPECT_FALSE(form().isVisible());

    messages.clear();
    // The No from before does not carry over: the same question now lets the upload go ahead.
    start->click();
    ASSERT_TRUE(form().isVisible());
    EXPECT_EQ(form().windowTitle(), QString("批量上传字库文件"));
    ASSERT_TRUE(waitFor([&] { return !form().isVisible(); }, 20s));
    // The question is recorded too, so the outcome is the last message and not the sole one.
    EXPECT_EQ(messages.texts().last(), QString("批量上传字库文件成功"));
    auto fonts = direct->fonts();
    ASSERT_GE(fonts.size(), 2u);
    // The fonts arrive in the order of the list: the 英文 file as type 1, then the 汉字 file as type
    // 2, both added behind what the controller already had.
    EXPECT_EQ(fonts[fonts.size() - 2].type, 1);
    EXPECT_EQ(fonts.back().type, 2);
    EXPECT_EQ(fonts.back().size, 64);
}

}  // namespace
}  // namespace glow::testing
