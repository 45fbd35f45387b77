#include "desk/shell/desk_app.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <ctime>

#include "core/common/message_service.h"
#include "core/common/password_store.h"
#include "desk/common/reg_pass_form.h"
#include "core/content/clock_preview.h"
#include "desk/content/devtime_form.h"
#include "desk/content/edit_word_form.h"
#include "desk/content/preview_handlers.h"
#include "core/content/renderers.h"
#include "core/device/controller_fonts.h"
#include "desk/device/maintenance_handlers.h"
#include "core/device/online_monitor.h"
#include "core/device/sign_states.h"
#include "desk/netsetup/arp_set_form.h"
#include "desk/netsetup/find_dev_form.h"
#include "core/netsetup/net_setup.h"
#include "core/oplog/availability_recorder.h"
#include "core/oplog/log_settings.h"
#include "core/oplog/operation_log.h"
#include "desk/oplog/oplog_form.h"
#include "desk/params/para_form.h"
#include "desk/params/scan_form.h"
#include "core/programs/cpro.h"
#include "core/common/data_watcher.h"
#include "desk/shell/main_form.h"
#include "desk/shell/program_edits.h"
#include "desk/site/area_form.h"
#include "core/site/ccust.h"
#include "desk/site/dev_form.h"
#include "desk/site/server_form.h"
#include "desk/transfer/firmware_font_page.h"
#include "desk/transfer/group_send_form.h"
#include "desk/transfer/send_thread_form.h"
#include "desk/transfer/transfer_handlers.h"
#include "desk/transfer/up_font_bat_form.h"

namespace glow {

namespace {
// With GLOWDESK_STARTUP_TIMES set, the moments of start-up on the error
// stream (monotonic clock, nanoseconds), for the start-up benchmark.
void startupMark(const char* what) {
    static const bool wanted = qEnvironmentVariableIsSet("GLOWDESK_STARTUP_TIMES");
    if (!wanted) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "glowdesk startup %s %lld\n", what,
                 (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
    std::fflush(stderr);
}

// "参数管理&" (N8): with a zone selected nothing happens; otherwise the
// administrator lock, then the parameter dialog.
void bindAccessLock(TMainForm& main, TRegPassForm& prompt, std::function<void()> open) {
    main.bindMenuAction("N8", [&main, &prompt, open = std::move(open)] {
        if (main.selectedLevel() == int(NodeKind::Zone)) return;
        if (prompt.unlock(TRegPassForm::kAdministrator, &main)) open();
    });
}
}  // namespace

DeskApp::DeskApp(const DeskServices& services) : services_(services) {}

DeskApp::~DeskApp() {
    // The pollers go first: they use the tables, the records and the view.
    if (monitor_) {
        state_.exitFlag = 1;
        monitor_->stop();
    }
    if (recorder_) recorder_->stop();
    // The transfer worker runs the site's operations, which the main window
    // owns: it ends before the window goes (its children go after it).
    if (sendThreadForm_) sendThreadForm_->workers().stop();
    // What could not be written by now waits in the spool file for the next run.
    if (log_) log_->close(std::chrono::milliseconds(2000));
    {
        std::lock_guard lock(statusMutex_);
        statusForm_ = nullptr;
    }
    mainForm_.reset();
}

bool DeskApp::start(const QString& dataDir) {
    try {
        site_ = std::make_unique<Ccust>(dataDir);
        site_->loadTables();
    } catch (const SettingsError& e) {
        services_.messages.error(nullptr, e.describe());
        return false;
    }
    site_->setSerialPorts(enumerateSerialPorts());
    signs_ = std::make_unique<SignTable>();
    previews_ = std::make_unique<ContentPreviewRenderer>();
    previews_->setClockRenderer(clockPreviewRenderer(services_.clock));
    store_ = std::make_unique<CPro>(*signs_, dataDir, *previews_);
    states_ = std::make_unique<SignTableStates>(*signs_);
    view_ = std::make_unique<TreeOnlineView>();
    QString logError;
    const std::optional<LogSettings> logSetup = logSettings(dataDir, {}, &logError);
    if (logSetup) {
        // The writer's one warning reaches the status line on this thread
        // (or waits for the window when it comes first).
        log_ = openOperationLog(*logSetup, QStringLiteral("glowdesk"), [this](const QString& why) {
            const QString text =
                QStringLiteral("操作日志暂时无法写入，记录已留在内存中并将重试：") + why;
            std::lock_guard lock(statusMutex_);
            if (!statusForm_) {
                logProblem_ = text;
                return;
            }
            QMetaObject::invokeMethod(
                statusForm_, [main = statusForm_, text] { main->showStatus(text); },
                Qt::QueuedConnection);
        });
        logProblem_ = logSetup->warning;
    } else {
        logProblem_ = QStringLiteral("操作日志的设置有误，本次运行不记录操作：") + logError;
    }
    recorder_ = std::make_unique<AvailabilityRecorder>(*view_, *site_, log_.get());
    routes_ = std::make_unique<DeviceRoutes>(*site_, services_.link, *states_, *recorder_);
    monitor_ = std::make_unique<OnlineMonitor>(*routes_, *states_, *recorder_, state_.exitFlag);
    recorder_->setWatched([monitor = monitor_.get()](int d) { return monitor->hasTreeNode(d); });
    context_ = std::unique_ptr<DeskContext>(
        new DeskContext{*site_, *signs_, *store_, *routes_, *monitor_, state_, log_.get()});
    mainForm_ = std::make_unique<TMainForm>(*context_, services_);
    view_->attach(mainForm_.get());
    watcher_ = new DataWatcher(dataDir, mainForm_.get());
    watcher_->setHandlers([main = mainForm_.get()] { main->refreshRegistry(); },
                          [main = mainForm_.get()](int sign) { main->refreshSign(sign); });
    watcher_->setHold([] { return QApplication::activeModalWidget() != nullptr; });
    // The other forms in their order; each is a child of the main window and
    // binds its own menu entries and buttons there.
    new TServerForm(*mainForm_, services_);
    new TAreaForm(*mainForm_, services_);
    new TDevForm(*mainForm_, services_);
    new MaintenanceHandlers(*mainForm_, services_);
    passwords_ = std::make_unique<PasswordStore>(dataDir);
    paraForm_ = new TParaForm(*context_, services_, *passwords_, mainForm_->operations(),
                              mainForm_->caller(), mainForm_.get(), mainForm_.get());
    editWordForm_ = new TEditWordForm(*context_, services_, mainForm_.get());
    editWordForm_->setSavedHandler(
        [main = mainForm_.get()](const AreaPlace&) { main->refreshView(); });
    editWordForm_->setStatusSink(mainForm_.get());
    // A save is one step of the sign's undo history, beside the tree's edits,
    // written by the site's operation (which logs it).
    editWordForm_->editor().setHistory(&mainForm_->undoHistory());
    editWordForm_->editor().setWriter([main = mainForm_.get()](
                                          const AreaPlace& place, const AreaRecord& area,
                                          const QImage& picture, const QByteArray& rich) {
        return storeResultOf(
            main->operations().saveArea(main->caller(), place, area, picture, rich));
    });
    mainForm_->setAreaEditor([this] { editWordForm_->editCurrentArea(); });
    auto* scanForm = new TScanForm(mainForm_.get());
    new PreviewHandlers(*mainForm_, services_);
    // The transfer dialog starts the transfer workers; they read the main
    // window's state from their first poll on.
    auto* groupSendForm = new TGroupSendForm(*mainForm_, services_, mainForm_.get());
    fontTable_ = std::make_unique<ControllerFontTable>();
    sendThreadForm_ = new TSendThreadForm(*mainForm_, services_, *fontTable_, mainForm_.get());
    groupSendForm->useTransferDialog(*sendThreadForm_);
    new TransferHandlers(*mainForm_, services_, *sendThreadForm_, *fontTable_);
    rawNet_ = std::make_unique<GlowRawNet>();
    netSetup_ = std::make_unique<NetSetup>(*rawNet_, log_.get());
    auto* findDevForm = new TFindDevForm(*mainForm_, services_, *netSetup_);
    new TDevTimeForm(*context_, services_, *editWordForm_, mainForm_.get());
    regPassForm_ = new TRegPassForm(*passwords_, services_.messages, mainForm_.get());
    auto* batchForm = new TUpFontBatForm(*context_, services_, *sendThreadForm_, mainForm_.get());
    paraForm_->firmwarePage().useTransferDialogs(*sendThreadForm_, *batchForm);
    new TARPSetForm(*findDevForm, services_, *netSetup_);
    paraForm_->useDialogs(*scanForm, *regPassForm_);
    bindAccessLock(*mainForm_, *regPassForm_, [this] { paraForm_->openDialog(); });
    if (logSetup)
        opLogForm_ = new TOpLogForm(*context_, services_, logSetup->database, mainForm_.get());
    mainForm_->bindMenuAction("OpLogMenuItem", [this] {
        if (opLogForm_)
            opLogForm_->openWindow();
        else
            services_.messages.error(mainForm_.get(), logProblem_);
    });
    return true;
}

void DeskApp::show() {
    mainForm_->show();
    startupMark("window-shown");
    mainForm_->loadSignRecords();
    mainForm_->buildTree();
    recorder_->start();
    monitor_->start();
    watcher_->start();
    // Runs once the event loop has taken in everything queued so far: the
    // window answers from then on.
    QTimer::singleShot(0, mainForm_.get(), [] { startupMark("ui-idle"); });
    std::lock_guard lock(statusMutex_);
    statusForm_ = mainForm_.get();
    if (!logProblem_.isEmpty()) mainForm_->showStatus(logProblem_);
}

}  // namespace glow
