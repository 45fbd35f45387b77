// Logins being checked, per name and per address: a second attempt for a
// name, or one more than a few from one address, is turned away at once
// while the others are checked, so that a burst cannot run many password
// checks in parallel before the first failure is recorded.
#pragma once

#include <QHash>
#include <QSet>
#include <QString>

namespace glow::svc {

class LoginGate {
public:
    explicit LoginGate(int perAddress = 4) : perAddress_(perAddress) {}
    // Whether an attempt for `name` from `address` may start now; when it
    // may, leave() must follow.
    bool enter(const QString& name, const QString& address);
    void leave(const QString& name, const QString& address);

private:
    int perAddress_;
    QSet<QString> names_;
    QHash<QString, int> addresses_;
};

}  // namespace glow::svc
