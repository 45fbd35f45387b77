// What an operation came to: a status, the message the desktop shows for it
// (or why it was refused), the failing exchange's result where a controller
// was involved, and the operation's value. Every face of the site (glowctl,
// glowd, glowdesk's forms) reads the same outcome: glowctl as its output and
// exit code, glowd as a response, glowdesk as a message box.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace glow::ops {

enum class Status {
    Ok,
    Invalid,    // the request itself is malformed (a missing field, text where a number belongs)
    Refused,    // a check of the editor, the store or a limit said no; nothing changed
    NotFound,   // no such sign, server, zone, program or area
    Forbidden,  // the caller may not do this (role, password)
    Busy,       // another transfer holds the controller
    Damaged,    // the sign's set.dat was loaded only in part: rewriting it needs a repair
    Failed,     // a file or the link failed (the link result says how)
    Stopped,    // the caller's stop flag ended it on the way
};

// "ok", "invalid", "refused", "not-found", "forbidden", "busy", "damaged",
// "failed", "stopped".
const char* statusKey(Status status);

// The meaning of an exchange result (a link error or the controller's
// status) as the messages name it: "result -3 (no reply in time)".
QString describeLinkResult(int32_t result);

struct Outcome {
    Status status = Status::Ok;
    // What the user is told: the desktop's message (Chinese) where it has one.
    QString message;
    // The failing exchange's result (a controller status or a link error),
    // when a controller exchange failed.
    std::optional<int32_t> linkResult;
    // What the caller should know although the operation went on (a sign's
    // set.dat that loaded only in part, say).
    QStringList warnings;

    bool ok() const { return status == Status::Ok; }
    explicit operator bool() const { return ok(); }
};

// An outcome with the operation's value. The value is filled as far as the
// operation got: a send that failed still says how many programs went out.
template <class T>
struct Result : Outcome {
    T value{};
};

// For operations that have no value beyond their outcome.
struct Nothing {};

// {"status": "refused", "message": "...", "result": -3, "resultText": "..."}.
QJsonObject toJson(const Outcome& outcome);

}  // namespace glow::ops
