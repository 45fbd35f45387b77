/*
 * Puts an outcome into words for people and programs: a fixed key per status, an English phrase
 * for an exchange result, and a JSON object that carries the link result and the warnings just
 * when there are some.
 */
#include "ops/outcome.h"

#include <QJsonArray>
#include <QMap>

#include "core/oplog/logged_operation.h"

namespace glow::ops {

const char* statusKey(Status status) {
    switch (status) {
        case Status::Ok:
            return "ok";
        case Status::Invalid:
            return "invalid";
        case Status::Refused:
            return "refused";
        case Status::NotFound:
            return "not-found";
        case Status::Forbidden:
            return "forbidden";
        case Status::Busy:
            return "busy";
        case Status::Damaged:
            return "damaged";
        case Status::Failed:
            return "failed";
        case Status::Stopped:
            return "stopped";
    }
    // Reached for a value outside the enumeration; the switch has no default, so compilers can
    // warn when a new status gets no key.
    return "failed";
}

QString describeLinkResult(int32_t result) {
    static const QMap<int32_t, QString> meanings = {
        {-1, "slot not open"},
        {-2, "send failed"},
        {-3, "no reply in time"},
        {-4, "bad start bytes"},
        {-5, "reply to another command"},
        {-6, "bad length or no reply"},
        {-7, "bad transport or reply type"},
        {-10, "CRC mismatch"},
        {-100, "stopped"},
        {-101, "reply for another packet or program, after every retry"},
    };
    // Positive results come from the controller and are not in the table. A negative code without
    // an entry still gets text: -8 gives "result -8 (link error)".
    if (result > 0) return QString("result %1 (controller status)").arg(result);
    return QString("result %1 (%2)").arg(result).arg(meanings.value(result, "link error"));
}

QJsonObject toJson(const Outcome& outcome) {
    QJsonObject o{{"status", statusKey(outcome.status)}, {"message", outcome.message}};
    if (outcome.linkResult) {
        o["result"] = *outcome.linkResult;
        o["resultText"] = LoggedOperation::resultText(*outcome.linkResult);
    }
    if (!outcome.warnings.isEmpty()) o["warnings"] = QJsonArray::fromStringList(outcome.warnings);
    return o;
}

}  // namespace glow::ops
