// glowdesk: manages the LED signs of a site and their controllers.
#include <QApplication>

#include "device/link.h"
#include "shell/desk_app.h"
#include "shell/message_service.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("glowdesk");

    glow::QtMessageService messages;
    glow::GlowLink link;
    glow::SystemClock clock;
    glow::DeskServices services{messages, link, clock};
    glow::DeskApp desk(services);
    if (!desk.start(glow::dataFolderFromArguments(QApplication::arguments()))) return 1;
    desk.show();
    return QApplication::exec();
}
