// What the operations share inside the library: the early end of an
// operation with its outcome, and the frame every public operation runs in
// (access first, then the body, its end caught as the outcome).
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "ops/access.h"
#include "ops/outcome.h"
#include "ops/values.h"

namespace glow {
namespace oplog {
class OperationLog;
}
}  // namespace glow

namespace glow::ops {

class Site;

// The table entry of the operation named (a name missing from the table is a
// programming error: it stops the program).
const OperationSpec& specNamed(const char* name);

// Thrown inside an operation to end it with this outcome.
struct Abort {
    Status status;
    QString message;
    std::optional<int32_t> linkResult;
};
[[noreturn]] inline void fail(Status status, const QString& message,
                              std::optional<int32_t> linkResult = std::nullopt) {
    throw Abort{status, message, linkResult};
}
[[noreturn]] inline void failed(const QString& message) {
    fail(Status::Failed, message);
}

// One operation's run: the site, the caller and what is collected for the
// outcome besides the value.
class Call {
public:
    Call(Site& site, const Caller& caller, QStringList& warnings);
    ~Call();

    Site& site;
    const Caller& caller;

    // The log as the caller writes it (their program, user and host); none
    // when there is no log.
    oplog::OperationLog* log();
    void warn(const QString& text) { warnings_ << text; }

    // The device named or numbered; NotFound when there is none.
    int device(const SignId& sign);
    // The same with the sign's set.dat read into its record (once), whether
    // or not its zone is registered. Every operation on a sign's programs
    // goes through here, so that nothing writes a record never read; a
    // damaged file is reported once as a warning, and may be rewritten only
    // when the caller agreed.
    int loadedSign(const SignId& sign);
    void loadSign(int device);
    // The sign's name as the registry has it.
    QString deviceName(int device);

private:
    QStringList& warnings_;
    std::unique_ptr<oplog::OperationLog> log_;
    bool logMade_ = false;
};

// Runs `body(call, result)` for `caller` once the caller may run `spec`;
// an Abort (or a registry that cannot be read) becomes the outcome.
template <class R, class Body>
R runOperation(Site& site, const Caller& caller, const OperationSpec& spec, Body&& body);

// The access check alone: Ok, or the refusal.
Outcome checkAccess(const Caller& caller, const OperationSpec& spec);
// Applies an exception caught by runOperation to the outcome.
void applyFailure(Outcome& outcome, std::exception_ptr error);

template <class R, class Body>
R runOperation(Site& site, const Caller& caller, const OperationSpec& spec, Body&& body) {
    R result;
    if (Outcome refusal = checkAccess(caller, spec); !refusal.ok()) {
        static_cast<Outcome&>(result) = std::move(refusal);
        return result;
    }
    try {
        Call call(site, caller, result.warnings);
        body(call, result);
    } catch (...) {
        applyFailure(result, std::current_exception());
    }
    return result;
}

}  // namespace glow::ops
