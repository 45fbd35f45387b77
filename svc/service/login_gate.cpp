/*
 * Admits a login by reserving its name and a place for its address together, or neither; leave()
 * gives both back.
 */
#include "service/login_gate.h"

namespace glow::svc {

bool LoginGate::enter(const QString& name, const QString& address) {
    if (names_.contains(name) || addresses_.value(address) >= perAddress_) return false;
    names_.insert(name);
    ++addresses_[address];
    return true;
}

void LoginGate::leave(const QString& name, const QString& address) {
    names_.remove(name);
    // Erasing at zero keeps finished addresses from piling up in the table.
    if (auto it = addresses_.find(address); it != addresses_.end() && --*it <= 0)
        addresses_.erase(it);
}

}  // namespace glow::svc
