// Start-up and exit of glowdesk: the settings and site tables, the forms in
// their fixed order, and the background work started by the first showing.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

#include "shell/services.h"

namespace glow {

class Ccust;
class TMainForm;

// The data folder: --data-dir DIR (or --data-dir=DIR), else the environment
// variable GLOWDESK_DATA_DIR, else the folder of the executable.
QString dataFolderFromArguments(const QStringList& arguments);

class DeskApp {
public:
    explicit DeskApp(const DeskServices& services);
    ~DeskApp();

    // Reads the settings and site tables of dataDir and creates the forms.
    // A value that is not a decimal integer is shown through the message
    // service and start() returns false; nothing has been written then.
    bool start(const QString& dataDir);

    // Shows the main window and starts what its first showing starts.
    void show();

    Ccust& site() { return *site_; }
    TMainForm& mainForm() { return *mainForm_; }

private:
    DeskServices services_;
    std::unique_ptr<Ccust> site_;
    std::unique_ptr<TMainForm> mainForm_;
};

}  // namespace glow
