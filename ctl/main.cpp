// glowctl: scripted access to glowdesk's site registry, program store and
// sign controllers.
#include <QGuiApplication>
#include <QTextStream>
#include <cstdio>

#include "cli.h"

namespace {
// The platform's remark about a missing runtime folder says nothing to a
// script's user.
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR"))) return;
    qt_message_output(type, context, message);
}
}  // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler(quietHandler);
    // Clock previews and preview exports draw text and pictures: a GUI
    // application, on the offscreen platform unless told otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    return glow::ctl::run(QGuiApplication::arguments(), out, err);
}
