/*
 * Holds the fixed table of operations, each with the level it needs and for some a desktop
 * password, and decides through exchangeable policies whether a caller may run one. operationSpec
 * finds an entry by name, and the allow method of a policy judges that entry. The role policy
 * looks only at the level and the password policy only at the password, so one table serves both.
 * A default Outcome means yes; a refusal carries a status and a reason. Only the password policy
 * changes after it is made, and a mutex guards what it remembers.
 */
#include "ops/access.h"

#include <array>
#include <mutex>

namespace glow::ops {

namespace {

constexpr auto kAdmin = PasswordKind::Administrator;
constexpr auto kPage = PasswordKind::Page;

// Every operation: its name (glowctl's words), its level and the desktop
// password that guards it.
constexpr std::array kSpecs = {
    // registry
    OperationSpec{"servers", Access::Read, {}},
    OperationSpec{"server add", Access::Administer, {}},
    OperationSpec{"server change", Access::Administer, {}},
    OperationSpec{"server delete", Access::Administer, {}},
    OperationSpec{"server batch-add", Access::Administer, {}},
    OperationSpec{"zones", Access::Read, {}},
    OperationSpec{"zone add", Access::Administer, {}},
    OperationSpec{"zone change", Access::Administer, {}},
    OperationSpec{"zone delete", Access::Administer, {}},
    OperationSpec{"devices", Access::Read, {}},
    OperationSpec{"device add", Access::Administer, {}},
    OperationSpec{"device change", Access::Administer, {}},
    OperationSpec{"device delete", Access::Administer, {}},
    // signs, programs and areas
    OperationSpec{"signs", Access::Read, {}},
    OperationSpec{"programs", Access::Read, {}},
    OperationSpec{"program add", Access::Operate, {}},
    OperationSpec{"program delete", Access::Operate, {}},
    OperationSpec{"program move", Access::Operate, {}},
    OperationSpec{"program flags", Access::Operate, {}},
    OperationSpec{"program new-table", Access::Operate, {}},
    OperationSpec{"program paste", Access::Operate, {}},
    OperationSpec{"list-file save", Access::Read, {}},
    OperationSpec{"list-file open", Access::Operate, {}},
    OperationSpec{"area add", Access::Operate, {}},
    OperationSpec{"area delete", Access::Operate, {}},
    OperationSpec{"area set", Access::Operate, {}},
    OperationSpec{"area align", Access::Operate, {}},
    OperationSpec{"area show", Access::Read, {}},
    OperationSpec{"area set-text", Access::Operate, {}},
    OperationSpec{"area set-picture", Access::Operate, {}},
    OperationSpec{"area set-clock", Access::Operate, {}},
    OperationSpec{"area save", Access::Operate, {}},
    OperationSpec{"area render", Access::Read, {}},
    OperationSpec{"preview", Access::Read, {}},
    // transfers
    OperationSpec{"refresh", Access::Operate, {}},
    OperationSpec{"send", Access::Operate, {}},
    OperationSpec{"fetch", Access::Operate, {}},
    OperationSpec{"group-send", Access::Operate, {}},
    // controller
    OperationSpec{"clock get", Access::Read, {}},
    OperationSpec{"clock set", Access::Operate, {}},
    OperationSpec{"format", Access::Operate, {}},
    OperationSpec{"factory-reset", Access::Operate, {}},
    OperationSpec{"restart", Access::Operate, {}},
    OperationSpec{"blocks", Access::Read, {}},
    OperationSpec{"block get", Access::Administer, kAdmin},
    OperationSpec{"block set", Access::Administer, kAdmin},
    OperationSpec{"firmware upload", Access::Administer, kPage},
    OperationSpec{"firmware enable", Access::Administer, kPage},
    OperationSpec{"fonts", Access::Administer, kPage},
    OperationSpec{"font upload", Access::Administer, kPage},
    OperationSpec{"font batch", Access::Administer, kPage},
    // local network
    OperationSpec{"lan adapters", Access::Read, {}},
    OperationSpec{"lan search", Access::Operate, {}},
    OperationSpec{"lan set", Access::Administer, {}},
    // the log
    OperationSpec{"log", Access::Read, {}},
    OperationSpec{"availability", Access::Read, {}},
};

// Does not look at the entry at all, so operations that name a password pass here without a
// question.
class GrantAll : public AccessPolicy {
public:
    Outcome allow(const OperationSpec&) override { return {}; }
};

class RoleAccess : public AccessPolicy {
public:
    explicit RoleAccess(Access role) : role_(role) {}
    Outcome allow(const OperationSpec& operation) override {
        // The enum values are ordered, so a plain comparison decides. A caller with Operate (1)
        // may run "send" (1) and "log" (0), but not "lan set" (2). The password named in an entry
        // plays no part here.
        if (int(operation.access) <= int(role_)) return {};
        return {Status::Forbidden,
                QString("%1 needs the %2 level (the caller has %3)")
                    .arg(QString::fromLatin1(operation.name),
                         QString::fromLatin1(accessKey(operation.access)),
                         QString::fromLatin1(accessKey(role_))),
                {},
                {}};
    }

private:
    Access role_;
};

// Asks for a password at most until it is given correctly, then remembers that for the life of the
// policy. Levels are ignored: "lan set" needs Administer but names no password, so it passes. The
// store is held by reference and must outlive the policy.
class DesktopPasswords : public AccessPolicy {
public:
    DesktopPasswords(PasswordStore& store, PasswordSource source)
        : store_(store), source_(std::move(source)) {}

    Outcome allow(const OperationSpec& operation) override {
        if (!operation.password) return {};
        const PasswordKind kind = *operation.password;
        // The lock stays held while the source asks, so a second thread waits and then finds the
        // answer instead of asking again. The source must not call allow on this same policy for a
        // guarded operation, as the mutex is not recursive.
        std::lock_guard lock(mutex_);
        // One flag for each kind, indexed by the enum value. A password accepted for "block get"
        // also opens "block set", but "font upload" still needs the page password. A further kind
        // would need a larger granted_ array.
        bool& granted = granted_[size_t(kind)];
        if (granted) return {};
        const QString what = QString::fromLatin1(operation.name);
        // A damaged store can say yes to nothing: no question, the reason.
        if (const QString damage = store_.damage(kind); !damage.isEmpty())
            return {Status::Failed, damage, {}, {}};
        QString whyNot;
        // A source that is not set counts as no password given, which refuses the operation.
        const std::optional<QString> given = source_ ? source_(kind, what, &whyNot) : std::nullopt;
        if (!given) return {Status::Forbidden, whyNot, {}, {}};
        // A wrong password leaves the flag unset, so the next guarded operation asks again.
        if (!store_.matches(kind, *given))
            return {Status::Forbidden,
                    QString("密码错误 (%1 does not match)")
                        .arg(kind == PasswordKind::Administrator ? "the administrator password"
                                                                 : "the page password"),
                    {},
                    {}};
        granted = true;
        return {};
    }

private:
    PasswordStore& store_;
    PasswordSource source_;
    std::mutex mutex_;
    std::array<bool, 2> granted_{};
};

}  // namespace

const char* accessKey(Access access) {
    switch (access) {
        case Access::Read:
            return "read";
        case Access::Operate:
            return "operate";
        case Access::Administer:
            return "administer";
    }
    // Reached only by a value outside the enum, which gets the name of the strictest level.
    return "administer";
}

// The view points into a constant table with static lifetime, so it stays valid and needs no lock.
std::span<const OperationSpec> operationSpecs() {
    return kSpecs;
}

// The whole name must match, case included: "block set" is found, "block" is not. The pointer
// leads into the static table and must not be freed; an unknown name gives null, which the caller
// has to check before passing the entry to a policy.
const OperationSpec* operationSpec(const QString& name) {
    for (const OperationSpec& spec : kSpecs)
        if (name == QLatin1String(spec.name)) return &spec;
    return nullptr;
}

std::shared_ptr<AccessPolicy> grantAll() {
    return std::make_shared<GrantAll>();
}

std::shared_ptr<AccessPolicy> roleAccess(Access role) {
    return std::make_shared<RoleAccess>(role);
}

// Each call makes a policy with nothing granted yet, so passwords accepted by an earlier one are
// asked for again. Share one policy to keep the answers.
std::shared_ptr<AccessPolicy> desktopPasswords(PasswordStore& store, PasswordSource source) {
    return std::make_shared<DesktopPasswords>(store, std::move(source));
}

}  // namespace glow::ops
