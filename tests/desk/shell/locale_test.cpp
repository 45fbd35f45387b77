// glowdesk runs in Chinese whatever the desktop's language: Qt's own dates
// and texts in its file dialogs, and the PC's fonts by their Chinese names.
// Its own program: the locale is taken when the application starts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QTemporaryDir>

#include "core/common/translations.h"
#include "core/content/area_editor.h"
#include "eventually.h"
#include "qt_main.h"

namespace glow {
namespace {

class ChineseLocale : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        qputenv("LC_ALL", "en_US.UTF-8");  // a desktop in another language
        qputenv("LANG", "en_US.UTF-8");
        useChineseLocale();
        glow::testing::ensureApplication();
        ASSERT_TRUE(installQtTranslations());
    }
};

TEST_F(ChineseLocale, FileDialogsShowChineseTypesAndDates) {
    EXPECT_EQ(QLocale().name(), "zh_CN");
    EXPECT_EQ(QLocale::system().name(), "zh_CN");
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("Program"));
    QFileDialog dialog(nullptr, QStringLiteral("打开"), dir.path());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.show();
    auto* model = dialog.findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    const QModelIndex folder = model->index(QDir(dir.path()).filePath("Program"));
    ASSERT_TRUE(glow::testing::eventually([&] {
        QCoreApplication::processEvents();
        return !model->index(folder.row(), 2, folder.parent()).data().toString().isEmpty();
    }));
    EXPECT_EQ(model->index(folder.row(), 2, folder.parent()).data().toString(), "文件夹");
    const QString modified = model->index(folder.row(), 3, folder.parent()).data().toString();
    EXPECT_EQ(
        modified,
        QLocale(QLocale::Chinese, QLocale::China)
            .toString(
                QFileInfo(folder.data(QFileSystemModel::FilePathRole).toString()).lastModified(),
                QLocale::ShortFormat));
    EXPECT_FALSE(modified.contains(QLocale(QLocale::English).monthName(1, QLocale::ShortFormat)));
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "名称");
}

TEST_F(ChineseLocale, PcFontsGoByTheirChineseNamesWithoutGenericOnes) {
    const QStringList families = AreaEditor::pcFontFamilies();
    // WenQuanYi, installed with the project's packages, has Chinese names.
    EXPECT_TRUE(families.contains("文泉驿点阵正黑")) << families.join(", ").toStdString();
    EXPECT_FALSE(families.contains("WenQuanYi Zen Hei Sharp"));
    for (const char* generic : {"Sans Serif", "Serif", "Monospace"})
        EXPECT_FALSE(families.contains(generic)) << generic;
}

}  // namespace
}  // namespace glow
