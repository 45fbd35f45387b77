// glowdesk's eye on the data folder, which other programs (glowctl, the
// service) change too: the registry files in the folder itself and every
// sign's Program/<n>. After a short quiet time it hands on what may have
// changed; the main window compares with what it loaded (the store and the
// registry know the files they read or wrote themselves, so this program's
// own writes change nothing). Nothing is handed on while the holder says so
// (glowdesk: while a modal dialog, an editor or a transfer, is open): the
// records stay as they are under it. glowd watches its data folder the same way.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>
#include <bitset>
#include <functional>

namespace glow {

class DataWatcher : public QObject {
    Q_OBJECT
public:
    explicit DataWatcher(QString dataDir, QObject* parent = nullptr);

    // Called on the user-interface thread.
    void setHandlers(std::function<void()> registry, std::function<void(int sign)> sign);
    // Asked before handing on; true: look again a little later.
    void setHold(std::function<bool()> hold) { hold_ = std::move(hold); }
    void start();

    // How long changes are gathered before they are handed on.
    static constexpr int kQuietMs = 100;

private:
    void watchSignFolders();
    void changed(const QString& path);
    void handOn();

    QString dataDir_;
    QString programDir_;
    QFileSystemWatcher watcher_;
    QTimer quiet_;
    bool registryChanged_ = false;
    std::bitset<256> signsChanged_;
    std::function<void()> registry_;
    std::function<void(int)> sign_;
    std::function<bool()> hold_;
};

}  // namespace glow
