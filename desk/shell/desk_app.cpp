#include "shell/desk_app.h"

#include <QCoreApplication>

#include "shell/main_form.h"
#include "shell/message_service.h"
#include "site/ccust.h"

namespace glow {

QString dataFolderFromArguments(const QStringList& arguments) {
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--data-dir" && i + 1 < arguments.size()) return arguments[i + 1];
        if (arguments[i].startsWith("--data-dir=")) return arguments[i].mid(11);
    }
    QByteArray fromEnvironment = qgetenv("GLOWDESK_DATA_DIR");
    if (!fromEnvironment.isEmpty()) return QString::fromLocal8Bit(fromEnvironment);
    return QCoreApplication::applicationDirPath();
}

DeskApp::DeskApp(const DeskServices& services) : services_(services) {}

DeskApp::~DeskApp() = default;

bool DeskApp::start(const QString& dataDir) {
    try {
        site_ = std::make_unique<Ccust>(dataDir);
        site_->loadTables();
    } catch (const ConversionError& e) {
        services_.messages.error(nullptr, e.describe());
        return false;
    }
    site_->setSerialPorts(enumerateSerialPorts());
    mainForm_ = std::make_unique<TMainForm>(*site_, services_);
    return true;
}

void DeskApp::show() {
    mainForm_->show();
    mainForm_->buildTree();
}

}  // namespace glow
