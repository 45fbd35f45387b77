/*
 * Gathers directory notifications into a registry flag and a set of sign numbers, and hands them
 * on once a single-shot timer runs out. Each notification restarts the timer, so a burst of
 * changes ends in one round of handler calls. A change in the data folder or in Program also
 * triggers a search for sign folders that are not watched yet.
 */
#include "core/common/data_watcher.h"

#include <QDir>
#include <QFileInfo>

namespace glow {

DataWatcher::DataWatcher(QString dataDir, QObject* parent)
    : QObject(parent),
      dataDir_(QDir::cleanPath(std::move(dataDir))),
      programDir_(dataDir_ + QStringLiteral("/Program")) {
    quiet_.setSingleShot(true);
    quiet_.setInterval(kQuietMs);
    connect(&quiet_, &QTimer::timeout, this, [this] { handOn(); });
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this,
            [this](const QString& path) { changed(path); });
}

void DataWatcher::setHandlers(std::function<void()> registry, std::function<void(int)> sign) {
    registry_ = std::move(registry);
    sign_ = std::move(sign);
}

void DataWatcher::start() {
    watcher_.addPath(dataDir_);
    watchSignFolders();
}

// Program/ and every Program/<n> there is; new ones count as changed.
void DataWatcher::watchSignFolders() {
    if (!QFileInfo(programDir_).isDir()) return;
    const QStringList watched = watcher_.directories();
    if (!watched.contains(programDir_)) watcher_.addPath(programDir_);
    const QStringList folders = QDir(programDir_).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : folders) {
        bool number = false;
        const int sign = name.toInt(&number);
        // Accepts just the plain spelling: "7" passes, while "07" converts to 7 but differs from
        // the text of 7. The range check keeps the number inside the bit set.
        if (!number || sign < 0 || sign >= 256 || name != QString::number(sign)) continue;
        const QString path = programDir_ + '/' + name;
        if (watched.contains(path)) continue;
        watcher_.addPath(path);
        // Files may have been written here before the watch existed, and no notification would
        // tell of them.
        signsChanged_.set(size_t(sign));
    }
}

void DataWatcher::changed(const QString& path) {
    if (path == dataDir_) {
        registryChanged_ = true;
        watchSignFolders();  // Program/ may have just appeared
    } else if (path == programDir_) {
        watchSignFolders();
    } else if (path.startsWith(programDir_ + '/')) {
        bool number = false;
        const int sign = path.mid(programDir_.size() + 1).toInt(&number);
        if (number && sign >= 0 && sign < 256) signsChanged_.set(size_t(sign));
    }
    quiet_.start(kQuietMs);
}

void DataWatcher::handOn() {
    // The records stay as they are while held; look again later.
    if (hold_ && hold_()) {
        // The marks stay set, so what was gathered is handed on after the hold ends.
        quiet_.start(3 * kQuietMs);
        return;
    }
    if (registryChanged_ && registry_) registry_();
    registryChanged_ = false;
    // Copied and cleared before the calls, so that a mark set while a handler runs is kept for the
    // next round.
    const std::bitset<256> signs = signsChanged_;
    signsChanged_.reset();
    if (!sign_) return;
    for (int sign = 0; sign < 256; ++sign)
        if (signs[size_t(sign)]) sign_(sign);
}

}  // namespace glow
