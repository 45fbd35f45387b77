// glowd: the site as a headless service. See service/service.h.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTextStream>

#include "service/options.h"
#include "service/service.h"

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    // Nothing more may be done in a signal handler; the event loop does the rest.
    [[maybe_unused]] ssize_t written = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
    // Previews draw text in the controller's fonts, which needs a GUI
    // application: on the offscreen platform unless told otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("glowd"));
    QTextStream out(stdout), err(stderr);

    glow::svc::ServiceOptions options;
    QString message;
    switch (glow::svc::parseCommandLine(app.arguments(), &options, &message)) {
        case glow::svc::CommandLine::Help:
            out << message;
            return 0;
        case glow::svc::CommandLine::Refused:
            err << "glowd: " << message << Qt::endl;
            return 2;
        case glow::svc::CommandLine::Run:
            break;
    }

    // SIGTERM (systemd's stop) and SIGINT end the event loop; the service
    // then stops in order.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        err << "glowd: cannot set up signal handling" << Qt::endl;
        return 1;
    }
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [] {
        char byte;
        [[maybe_unused]] ssize_t got = ::read(signalPipe[0], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    glow::svc::Service service(options);
    QString error;
    if (!service.start(&error)) {
        err << "glowd: " << error << Qt::endl;
        return 1;
    }
    out << "glowd: listening on " << service.url() << Qt::endl;
    const int code = app.exec();
    service.stop();
    err << "glowd: stopped" << Qt::endl;
    return code;
}
