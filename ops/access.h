// Who asks for an operation and how it is decided whether they may.
//
// Every operation has a required access level: Read (look at the site),
// Operate (content, transfers, the controller's clock and maintenance) or
// Administer (registry, parameter blocks, firmware and fonts). The service
// maps its roles onto these levels (viewer, operator, administrator). The
// desktop programs guard fewer things, with their two passwords: the
// parameter blocks behind the administrator password, firmware and fonts
// behind the page password; those operations name the password as well.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "core/common/password_store.h"
#include "ops/outcome.h"

namespace glow::ops {

enum class Access { Read = 0, Operate = 1, Administer = 2 };
// "read", "operate", "administer".
const char* accessKey(Access access);

// An operation as access is decided on it.
struct OperationSpec {
    const char* name;  // as glowctl's command words say it: "block set"
    Access access;
    // The desktop password that guards it in glowdesk and glowctl.
    std::optional<PasswordKind> password;
};

// Every operation of the library, in the order of the API.
std::span<const OperationSpec> operationSpecs();
const OperationSpec* operationSpec(const QString& name);

// Decides whether a caller may run an operation: an empty text when it
// may, else why not (with the status the refusal carries). Called from the
// thread that runs the operation; an implementation that asks once keeps
// its answer.
class AccessPolicy {
public:
    virtual ~AccessPolicy() = default;
    virtual Outcome allow(const OperationSpec& operation) = 0;
};

// Everything: the caller has checked already (glowdesk's forms ask for the
// passwords before they open).
std::shared_ptr<AccessPolicy> grantAll();
// A role: operations up to its level (the service's users).
std::shared_ptr<AccessPolicy> roleAccess(Access role);
// The desktop's passwords, asked for on demand: an operation that names a
// password needs it once per policy. `source` gives the password typed or
// configured (nothing, and the reason in *whyNot, when there is none to be
// had); the store checks it.
using PasswordSource =
    std::function<std::optional<QString>(PasswordKind kind, const QString& what, QString* whyNot)>;
std::shared_ptr<AccessPolicy> desktopPasswords(PasswordStore& store, PasswordSource source);

// Who calls: the program ("glowdesk", "glowctl", "service"), the user (empty:
// the account the program runs as) and the host (empty: this one), as the
// operation log records them, and how access is decided.
struct Caller {
    QString program;
    QString user;
    QString host;
    std::shared_ptr<AccessPolicy> access;
    // The caller agreed that a damaged set.dat may be rewritten with what
    // could be loaded of it (glowctl's --repair, glowdesk after asking).
    bool repairDamaged = false;
};

}  // namespace glow::ops
