#include "core/common/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstring>

namespace glow {
namespace {

// Texts of Qt's file dialogs that Qt's own Chinese translation does not
// have under the context Qt 6 looks them up in.
class MissingQtTexts : public QTranslator {
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int) const override {
        if (context == nullptr || source == nullptr ||
            std::strcmp(context, "QAbstractFileIconProvider") != 0)
            return {};
        static const struct {
            const char* source;
            const char* text;
        } texts[] = {{"Folder", "文件夹"},     {"File Folder", "文件夹"}, {"Drive", "驱动器"},
                     {"Shortcut", "快捷方式"}, {"Alias", "替身"},         {"Unknown", "未知"}};
        for (const auto& t : texts)
            if (std::strcmp(source, t.source) == 0) return QString::fromUtf8(t.text);
        return {};
    }
};

}  // namespace

void useChineseLocale() {
    // Qt takes the system locale from these when it starts (dates in file
    // dialogs), fontconfig the language of the family names. The C library
    // keeps "C" where the locale is not installed, which changes nothing.
    qputenv("LC_ALL", "zh_CN.UTF-8");
    qputenv("LANGUAGE", "zh_CN");
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
}

bool installQtTranslations() {
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), "qtbase", "_",
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    // Looked at first: it answers only what the file above lacks.
    QCoreApplication::installTranslator(translator);
    return QCoreApplication::installTranslator(new MissingQtTexts(QCoreApplication::instance()));
}

}  // namespace glow
