/*
 * Hands out the objects a run works with, built on first request or taken over from a program that
 * already has them. An accessor locks partsMutex_ and builds its object when the pointer is still
 * null, so a Site made from Parts finds most of them set. The log goes its own way: log() tries
 * once to open a writer, failures gather in logFailure_ under logMutex_, and closeLog() ends the
 * writer and turns that text into a warning. Where both mutexes are held, partsMutex_ is taken
 * first.
 */
#include "ops/site.h"

#include <QDateTime>
#include <QDir>

#include "core/common/password_store.h"
#include "core/common/services.h"
#include "core/content/clock_preview.h"
#include "core/content/renderers.h"
#include "core/device/link.h"
#include "core/oplog/log_settings.h"
#include "core/oplog/operation_log.h"
#include "core/programs/cpro.h"
#include "core/programs/sign_table.h"
#include "core/site/ccust.h"

namespace glow::ops {

Site::Site(Options options)
    : options_(std::move(options)), ownClock_(std::make_unique<SystemClock>()) {
    clock_ = ownClock_.get();
}

// Keeps the addresses of the caller's objects, which therefore have to outlive this Site.
Site::Site(Options options, Parts parts)
    : options_(std::move(options)),
      registry_(&parts.registry),
      signs_(&parts.signs),
      store_(&parts.store),
      passwords_(parts.passwords),
      log_(parts.log),
      monitorRoutes_(&parts.routes),
      monitor_(&parts.monitor),
      history_(parts.history),
      clock_(parts.clock) {
    // Counts as tried, so log() hands back parts.log, null included, and opens no writer of its
    // own.
    logTried_ = true;
    if (!clock_) {
        ownClock_ = std::make_unique<SystemClock>();
        clock_ = ownClock_.get();
    }
}

const Clock& Site::clock() const {
    return *clock_;
}

Site::~Site() {
    // Has to run before the members go: ownLog_ is declared ahead of logMutex_ and would outlive
    // it, while the writer's callback locks that mutex. The warning text is dropped here, so a
    // caller who wants it calls closeLog() first.
    closeLog(std::chrono::milliseconds(3000));
}

Ccust& Site::registry() {
    std::lock_guard lock(partsMutex_);
    if (!registry_) {
        // Held locally until the tables are loaded; after a throw registry_ is still null and the
        // next call loads afresh.
        auto site = std::make_unique<Ccust>(options_.dataDir);
        site->loadTables();  // a SettingsError leaves nothing half made
        ownRegistry_ = std::move(site);
        registry_ = ownRegistry_.get();
    }
    return *registry_;
}

SignTable& Site::signs() {
    std::lock_guard lock(partsMutex_);
    if (!signs_) {
        ownSigns_ = std::make_unique<SignTable>();
        signs_ = ownSigns_.get();
    }
    return *signs_;
}

ContentPreviewRenderer& Site::previews() {
    std::lock_guard lock(partsMutex_);
    if (!previews_) {
        // Area pictures drawn as glowdesk draws them: text in the
        // controller's font, clocks at this moment.
        previews_ = std::make_unique<ContentPreviewRenderer>();
        previews_->setClockRenderer([](const AreaRecord& area, const AreaPlace&) {
            return renderClockArea(area, QDateTime::currentDateTime());
        });
    }
    return *previews_;
}

CPro& Site::store() {
    // Both are fetched before the lock below, because signs() and previews() lock the same
    // non-recursive mutex and would deadlock under it.
    SignTable& table = signs();
    ContentPreviewRenderer& renderer = previews();
    std::lock_guard lock(partsMutex_);
    if (!store_) {
        ownStore_ = std::make_unique<CPro>(table, options_.dataDir, renderer);
        store_ = ownStore_.get();
    }
    return *store_;
}

PasswordStore& Site::passwords() {
    std::lock_guard lock(partsMutex_);
    if (!passwords_) {
        ownPasswords_ = std::make_unique<PasswordStore>(options_.dataDir);
        passwords_ = ownPasswords_.get();
    }
    return *passwords_;
}

Link& Site::link() {
    std::lock_guard lock(partsMutex_);
    if (!link_) link_ = std::make_unique<GlowLink>();
    return *link_;
}

std::optional<LogSettings> Site::logSettings(QString* error) {
    return glow::logSettings(options_.dataDir, options_.database, error);
}

oplog::OperationLog* Site::log() {
    std::lock_guard lock(partsMutex_);
    if (!logTried_) {
        // Set before the attempt, so a wrong setting is not parsed again for each operation, and a
        // log closed by closeLog() is not reopened.
        logTried_ = true;
        QString error;
        const std::optional<LogSettings> settings =
            glow::logSettings(options_.dataDir, options_.database, &error);
        // A wrong setting must not stop the operation: it goes unlogged, with a word.
        if (!settings) {
            std::lock_guard failure(logMutex_);
            if (logFailure_.isEmpty()) logFailure_ = error;
            return nullptr;
        }
        // The callback takes logMutex_ alone, so it can run while partsMutex_ is held here.
        ownLog_ = openOperationLog(*settings, options_.program, [this](const QString& why) {
            std::lock_guard failure(logMutex_);
            if (logFailure_.isEmpty()) logFailure_ = why;
        });
        log_ = ownLog_.get();
    }
    return log_;
}

QString Site::closeLog(std::chrono::milliseconds limit) {
    std::unique_ptr<oplog::OperationLog> closing;
    {
        // Only the handover is locked; the wait in close() happens outside, so other threads can
        // still reach the parts. A log passed in through Parts leaves ownLog_ null and is not
        // touched.
        std::lock_guard lock(partsMutex_);
        closing = std::move(ownLog_);
        if (closing) log_ = nullptr;
    }
    // Without a writer of its own only a wrong setting can have something to say.
    bool unwritten = !closing;
    oplog::OperationLog::Closed closed;
    if (closing) {
        closed = closing->close(limit);
        // A failure that a later try got past left nothing behind.
        unwritten = !closing->lastError().isEmpty() || closed.spooled > 0 || closed.lost > 0;
    }
    QString failure;
    {
        std::lock_guard lock(logMutex_);
        failure = logFailure_;
        // Cleared once taken, so a second call does not repeat the warning.
        logFailure_.clear();
    }
    if (failure.isEmpty() || !unwritten) return {};
    QString text = "the operation log could not be written: " + failure;
    if (closed.spooled > 0)
        text += QString(" (%1 entries wait in %2 for the next run)")
                    .arg(closed.spooled)
                    .arg(QDir(options_.dataDir).filePath(QString::fromLatin1(kLogSpoolFile)));
    if (closed.lost > 0) text += QString(" (%1 entries are lost)").arg(closed.lost);
    return text;
}

bool Site::reportDamageOnce(int device) {
    std::lock_guard lock(damageMutex_);
    // Valid numbers are 0 to 255. For device 7 the first call gives true and the next false; -1
    // and 256 give false at once.
    if (damageReported_.empty()) damageReported_.resize(256);
    if (device < 0 || device >= int(damageReported_.size()) || damageReported_[size_t(device)])
        return false;
    damageReported_[size_t(device)] = true;
    return true;
}

}  // namespace glow::ops
