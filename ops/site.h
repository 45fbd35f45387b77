// The state of one run behind the operations: the data folder with its
// registry, sign table, program store and previews; the routes and the link
// to the controllers, with or without a running online monitor; the
// controller fonts; the password store; the operation log.
//
// glowctl builds a Site per process from its options and everything is
// read on first use, so that a command that looks at one sign reads that
// sign alone. glowdesk builds one from its own run's objects (the monitor
// running, the undo history of its tree), and so may the service. Where a
// monitor runs, the links are its: operations never open or close a slot.
// Where none runs, a transfer or controller command opens the links it
// needs for its own length, the way the pollers would, and opens a slot
// again that the controller closed between two exchanges.
#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace glow {
class Ccust;
class SignTable;
class CPro;
class Clock;
class ContentPreviewRenderer;
class DeviceRoutes;
class GlowLink;
class Link;
class OnlineMonitor;
class PasswordStore;
class UndoHistory;
struct LogSettings;
namespace oplog {
class OperationLog;
}
}  // namespace glow

namespace glow::ops {

class Site {
public:
    struct Options {
        QString dataDir;
        // Receive timeout for devices and servers whose record has none.
        int timeoutMs = 1000;
        // The operation log's setting (glowctl's --database); empty: the
        // environment, set.ini, glow.db in the data folder.
        QString database;
        // The program the log names when a caller gives none.
        QString program = QStringLiteral("glowctl");
        // Added to the warning about a damaged set.dat when the caller may
        // not repair it (how to ask for the repair).
        QString repairHint;
        // Whether a damaged set.dat found on loading is told as a warning
        // (glowdesk tells every damaged sign at start-up instead).
        bool reportDamage = true;
    };

    // A site read on first use, with no monitor (glowctl).
    explicit Site(Options options);

    // The objects of a run that has its own (glowdesk; the service). The
    // routes are the monitor's; nothing here is owned.
    struct Parts {
        Ccust& registry;
        SignTable& signs;
        CPro& store;
        DeviceRoutes& routes;
        OnlineMonitor& monitor;
        oplog::OperationLog* log = nullptr;
        PasswordStore* passwords = nullptr;
        // Where the program edits are recorded for undo (glowdesk).
        UndoHistory* history = nullptr;
        // The PC's clock the controller clocks are set from; none: the system's.
        const Clock* clock = nullptr;
    };
    Site(Options options, Parts parts);
    ~Site();
    Site(const Site&) = delete;
    Site& operator=(const Site&) = delete;

    const Options& options() const { return options_; }
    const QString& dataDir() const { return options_.dataDir; }

    // Loaded on first use; a registry that cannot be read throws its
    // SettingsError (the operations turn it into their outcome).
    Ccust& registry();
    SignTable& signs();
    CPro& store();
    ContentPreviewRenderer& previews();
    PasswordStore& passwords();
    UndoHistory* history() const { return history_; }
    const Clock& clock() const;

    // Where a monitor runs, its routes; none otherwise.
    DeviceRoutes* monitorRoutes() const { return monitorRoutes_; }
    OnlineMonitor* monitor() const { return monitor_; }
    // The link to the controllers of a site without a monitor (glowlink).
    Link& link();

    // The log's settings; nothing and the reason when they do not parse.
    std::optional<LogSettings> logSettings(QString* error);
    // The writer, started on first use (none when its setting is wrong:
    // operations go on unlogged, and closeLog() says why).
    oplog::OperationLog* log();
    // Writes what is still queued (waiting up to `limit`) and stops the
    // writer of a site that started one. The warning for the user when
    // entries could not be written, else an empty text.
    QString closeLog(std::chrono::milliseconds limit);

    // Serialises the operations that read or change the registry tables in
    // this process (the files have their own lock between processes).
    std::recursive_mutex& registryMutex() { return registryMutex_; }

    // Whether the damage of sign d's set.dat was reported to a caller
    // already (once per run is enough); marks it reported.
    bool reportDamageOnce(int device);

private:
    Options options_;
    std::mutex partsMutex_;  // the parts made on first use
    std::unique_ptr<Ccust> ownRegistry_;
    std::unique_ptr<SignTable> ownSigns_;
    std::unique_ptr<ContentPreviewRenderer> previews_;
    std::unique_ptr<CPro> ownStore_;
    std::unique_ptr<GlowLink> link_;
    std::unique_ptr<PasswordStore> ownPasswords_;
    std::unique_ptr<oplog::OperationLog> ownLog_;
    bool logTried_ = false;
    Ccust* registry_ = nullptr;
    SignTable* signs_ = nullptr;
    CPro* store_ = nullptr;
    PasswordStore* passwords_ = nullptr;
    oplog::OperationLog* log_ = nullptr;
    DeviceRoutes* monitorRoutes_ = nullptr;
    OnlineMonitor* monitor_ = nullptr;
    UndoHistory* history_ = nullptr;
    const Clock* clock_ = nullptr;
    std::unique_ptr<Clock> ownClock_;
    std::mutex logMutex_;
    QString logFailure_;  // the writer's first failure
    std::recursive_mutex registryMutex_;
    std::mutex damageMutex_;
    std::vector<bool> damageReported_;
};

}  // namespace glow::ops
