// The texts Qt itself draws (standard buttons, file dialogs) read Chinese
// like the rest of the program, on the real message boxes of the program.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <functional>

#include "core/common/decimal.h"
#include "core/common/message_service.h"
#include "core/common/translations.h"
#include "qt_main.h"
#include "screenshots.h"

namespace glow {
namespace {

class StandardTexts : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        glow::testing::ensureApplication();
        // Installed by scripts/deps.sh (qt6-translations-l10n).
        ASSERT_TRUE(installQtTranslations());
    }

    // Runs `act` on the next modal box while `open` blocks in it; returns the
    // texts of the box's buttons, left to right.
    static QStringList buttonsOf(const std::function<void()>& open, const char* screenshot) {
        QStringList texts;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            poll.stop();
            for (QAbstractButton* b : box->findChild<QDialogButtonBox*>()->buttons())
                texts << b->text();
            glow::testing::saveScreenshot(box, screenshot);
            box->done(QMessageBox::No);  // the answer is not what is checked here
        });
        poll.start(5);
        open();
        return texts;
    }
};

TEST_F(StandardTexts, MessageBoxButtonsComeFromTheChineseTranslation) {
    QtMessageService messages;
    QStringList ok = buttonsOf([&] { messages.inform(nullptr, QStringLiteral("设置成功")); },
                               "message_box_inform");
    EXPECT_EQ(ok, QStringList{"确定"});
    QStringList yesNo =
        buttonsOf([&] { messages.confirm(nullptr, QStringLiteral("是否重启显示屏!")); },
                  "message_box_confirm");
    ASSERT_EQ(yesNo.size(), 2);
    // "是(&Y)" / "否(&N)": the mnemonic may follow the word.
    EXPECT_TRUE(yesNo.contains(QStringLiteral("是(&Y)")) || yesNo.contains(QStringLiteral("是")))
        << yesNo.join(',').toStdString();
    EXPECT_TRUE(yesNo.contains(QStringLiteral("否(&N)")) || yesNo.contains(QStringLiteral("否")))
        << yesNo.join(',').toStdString();
    QStringList error = buttonsOf(
        [&] { messages.conversionError(nullptr, QStringLiteral("端口"), QStringLiteral("abc")); },
        "message_box_conversion");
    EXPECT_EQ(error, QStringList{"确定"});
}

TEST_F(StandardTexts, ConversionErrorNamesItsFieldAndValue) {
    EXPECT_EQ(conversionErrorText("端口", "abc"), "端口: 'abc' 不是有效的整数");
    EXPECT_EQ(conversionErrorText("", ""), "'' 不是有效的整数");
}

TEST_F(StandardTexts, FileDialogButtonsAreChinese) {
    QFileDialog dialog(nullptr, QStringLiteral("打开"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.show();
    QStringList texts;
    for (QAbstractButton* b : dialog.findChild<QDialogButtonBox*>()->buttons()) texts << b->text();
    glow::testing::saveScreenshot(&dialog, "file_dialog");
    dialog.close();
    EXPECT_TRUE(texts.contains(QStringLiteral("取消"))) << texts.join(',').toStdString();
    EXPECT_FALSE(texts.contains(QStringLiteral("Cancel"))) << texts.join(',').toStdString();
}

}  // namespace
}  // namespace glow
