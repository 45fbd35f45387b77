// One operation as the operation log records it: made when the operation
// starts (the time, the sign as the registry names it), given its summary
// when that is known and its result when it ends. An operation that ends
// without a result (a stopped transfer, an early return) is recorded as
// stopped when this goes out of scope. Without a log (nullptr) nothing is
// recorded and nothing costs more than the clock read.
#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>

#include "core/oplog/log_entry.h"

namespace glow {

class Ccust;
namespace oplog {
class OperationLog;
}

class LoggedOperation {
public:
    // An operation on device `device` of `site` (-1: on no sign).
    LoggedOperation(oplog::OperationLog* log, const Ccust& site, int device,
                    const oplog::OperationInfo& operation);
    // An operation on no sign (a network setting).
    LoggedOperation(oplog::OperationLog* log, const oplog::OperationInfo& operation);
    ~LoggedOperation();
    LoggedOperation(const LoggedOperation&) = delete;
    LoggedOperation& operator=(const LoggedOperation&) = delete;

    bool active() const { return log_ != nullptr && !done_; }
    // The sign the entry names, when the registry no longer does (a deleted device).
    void setSign(const oplog::SignRef& sign);
    // Who acted, when it is not the log's own user (the service's account
    // behind a request).
    void setUser(const QString& user) { entry_.user = user; }
    void setSummary(const QString& summary) { entry_.summary = summary; }
    void appendSummary(const QString& line);
    // What comes before the summary, made later on the log's thread (see
    // OperationLog::append): a description too costly for the operation.
    void setSummaryHead(std::function<QString()> head) { head_ = std::move(head); }
    // Records the entry with `result` (an exchange result or one of the
    // log's own codes) and the message the operator was shown. Once.
    void finish(int32_t result, const QString& message);
    // Nothing is recorded (the operation never reached a controller).
    void discard() { done_ = true; }

    // The meaning of a result as the log stores it.
    static QString resultText(int32_t result);

    // A change made at once, such as one of the registry (op::kRegistry,
    // device -1 for a server or zone) or of a sign's programs
    // (op::kPrograms): one entry with its summary (log_summary::change()).
    static void recordChange(oplog::OperationLog* log, const Ccust& site, int device,
                             const oplog::OperationInfo& operation, const QString& summary,
                             int32_t result = 0, const QString& message = {});
    // The same for a sign named outright.
    static void recordChange(oplog::OperationLog* log, const oplog::SignRef& sign,
                             const oplog::OperationInfo& operation, const QString& summary,
                             int32_t result = 0, const QString& message = {});

private:
    oplog::OperationLog* log_;
    oplog::LogEntry entry_;
    std::function<QString()> head_;
    std::chrono::steady_clock::time_point started_;
    bool done_ = false;
};

}  // namespace glow
