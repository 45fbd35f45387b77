// Start-up and exit of glowdesk: the settings and site tables, the sign
// table, the forms in their fixed order, and the background work that the
// first showing of the main window starts.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>

#include "core/common/data_folder.h"
#include "core/common/desk_context.h"
#include "core/common/services.h"

namespace glow {

class AvailabilityRecorder;
class ContentPreviewRenderer;
class DataWatcher;
class GlowRawNet;
class NetSetup;
class ControllerFontTable;
class PasswordStore;
class SignTableStates;
class TEditWordForm;
class TMainForm;
class TOpLogForm;
class TParaForm;
class TRegPassForm;
class TSendThreadForm;
class TreeOnlineView;
namespace oplog {
class OperationLog;
}

class DeskApp {
public:
    explicit DeskApp(const DeskServices& services);
    ~DeskApp();

    // Reads the settings and site tables of dataDir and creates the forms.
    // A value that is not a decimal integer is shown through the message
    // service and start() returns false; nothing has been written then.
    bool start(const QString& dataDir);

    // Shows the main window, then reads what the tree needs of every sign
    // (records load on first use), builds the tree, starts the online
    // monitor and the watch on the data folder.
    void show();

    DeskContext& context() { return *context_; }
    TMainForm& mainForm() { return *mainForm_; }
    TParaForm& paraForm() { return *paraForm_; }
    TEditWordForm& editWordForm() { return *editWordForm_; }
    // Draws area pictures from records; the clock renderer plugs in here.
    ContentPreviewRenderer& previews() { return *previews_; }
    TRegPassForm& regPassForm() { return *regPassForm_; }
    PasswordStore& passwords() { return *passwords_; }
    TSendThreadForm& sendThreadForm() { return *sendThreadForm_; }
    // The controller's fonts as the area editor offers them.
    ControllerFontTable& fontTable() { return *fontTable_; }
    // The operation log (none when its setting is wrong) and its window.
    oplog::OperationLog* operationLog() { return log_.get(); }
    TOpLogForm* opLogForm() { return opLogForm_; }

private:
    DeskServices services_;
    MainState state_;
    std::unique_ptr<Ccust> site_;
    std::unique_ptr<SignTable> signs_;
    std::unique_ptr<ContentPreviewRenderer> previews_;
    std::unique_ptr<CPro> store_;
    std::unique_ptr<SignTableStates> states_;
    std::unique_ptr<TreeOnlineView> view_;
    std::unique_ptr<oplog::OperationLog> log_;
    std::mutex statusMutex_;
    TMainForm* statusForm_ = nullptr;  // from show() on: where the log's warning goes
    QString logProblem_;               // shown on the status line once the window is up
    std::unique_ptr<AvailabilityRecorder> recorder_;
    std::unique_ptr<DeviceRoutes> routes_;
    std::unique_ptr<OnlineMonitor> monitor_;
    std::unique_ptr<DeskContext> context_;
    std::unique_ptr<PasswordStore> passwords_;
    std::unique_ptr<GlowRawNet> rawNet_;
    std::unique_ptr<NetSetup> netSetup_;
    std::unique_ptr<ControllerFontTable> fontTable_;
    std::unique_ptr<TMainForm> mainForm_;
    DataWatcher* watcher_ = nullptr;
    // Children of the main window.
    TParaForm* paraForm_ = nullptr;
    TEditWordForm* editWordForm_ = nullptr;
    TRegPassForm* regPassForm_ = nullptr;
    TSendThreadForm* sendThreadForm_ = nullptr;
    TOpLogForm* opLogForm_ = nullptr;
};

}  // namespace glow
