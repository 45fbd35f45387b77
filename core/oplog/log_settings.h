// Which log a program of the data folder writes and reads: glowctl's
// --database, else the environment variable GLOW_DATABASE, else set.ini's
// section "操作日志" key "数据库", else the SQLite file glow.db in the data
// folder; the retention from "保留天数" (days, default 365, 0 keeps all).
// set.ini is only read here: no program writes these keys.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "core/oplog/log_database.h"

namespace glow {

namespace oplog {
class OperationLog;
}

struct LogSettings {
    oplog::DatabaseSetting database;
    int retentionDays = 365;
    QString spoolPath;  // unwritten entries at exit
    QString warning;    // a setting that was ignored, for the operator
};

inline constexpr const char* kLogDatabaseVariable = "GLOW_DATABASE";
inline constexpr const char* kDefaultLogFile = "glow.db";
inline constexpr const char* kLogSpoolFile = "glow-log.pending";

// The settings for `dataDir`; `given` is a setting from the command line
// (empty: none). Nothing, with the reason in *error, when the chosen
// setting does not parse (a URL with a password is refused).
std::optional<LogSettings> logSettings(const QString& dataDir, const QString& given,
                                       QString* error);

// The writer for `settings`, logging as `program` ("glowdesk", "glowctl")
// with the OS user and this host; `warning` as OperationLog::Options has it.
std::unique_ptr<oplog::OperationLog> openOperationLog(
    const LogSettings& settings, const QString& program,
    std::function<void(const QString&)> warning = {});

}  // namespace glow
