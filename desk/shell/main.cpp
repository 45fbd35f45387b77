// glowdesk: manages the LED signs of a site and their controllers.
#include <QApplication>

#include "core/common/file_dialogs.h"
#include "core/common/message_service.h"
#include "core/common/translations.h"
#include "core/device/link.h"
#include "desk/shell/desk_app.h"

int main(int argc, char** argv) {
    // Chinese dates and font names: read when the application starts.
    glow::useChineseLocale();
    QApplication application(argc, argv);
    QApplication::setApplicationName("glowdesk");
    // Standard buttons and file dialogs in Chinese; English if not installed.
    glow::installQtTranslations();

    glow::QtMessageService messages;
    glow::GlowLink link;
    glow::SystemClock clock;
    glow::QtFileDialogService files;
    glow::DeskServices services{messages, link, clock, files};
    glow::DeskApp desk(services);
    if (!desk.start(glow::dataFolderFromArguments(QApplication::arguments()))) return 1;
    desk.show();
    return QApplication::exec();
}
