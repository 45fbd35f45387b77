/*
 * Settles which log a data folder uses and turns the result into a running writer. logSettings()
 * tries the command line, the environment and set.ini in turn and keeps the name of the source, so
 * that a parse error tells the operator which setting to correct. A database setting that does not
 * parse fails the call, while a bad retention only leaves a warning and the default.
 * openOperationLog() then hands the settings to an OperationLog, whose thread starts during
 * construction.
 */
#include "core/oplog/log_settings.h"

#include <QDir>

#include "core/common/decimal.h"
#include "core/common/gbk.h"
#include "core/common/ini_file.h"
#include "core/oplog/operation_log.h"

namespace glow {

std::optional<LogSettings> logSettings(const QString& dataDir, const QString& given,
                                       QString* error) {
    LogSettings settings;
    const QDir folder(dataDir);
    const IniFile set(folder.filePath(QStringLiteral("set.ini")));
    // readString() is asked with GBK bytes, so section and key names are converted before the
    // lookup.
    const QByteArray section = toGbk(QStringLiteral("操作日志"));

    QString chosen = given;
    QString source = QStringLiteral("--database");
    if (chosen.isEmpty()) {
        chosen = qEnvironmentVariable(kLogDatabaseVariable);
        source = QString::fromLatin1(kLogDatabaseVariable);
    }
    // Marks a value whose relative SQLite path is resolved against the data folder: with
    // /srv/site, logs/a.db becomes /srv/site/logs/a.db, and an absolute path stays as it is. Paths
    // from the other two sources are left as parsed.
    bool fromSetIni = false;
    if (chosen.isEmpty()) {
        // Trimmed, so a value of blanks counts as unset and leads to the default file.
        chosen = fromGbk(set.readString(section, toGbk(QStringLiteral("数据库")))).trimmed();
        source = QStringLiteral("set.ini [操作日志] 数据库");
        fromSetIni = true;
    }
    if (chosen.isEmpty()) {
        settings.database = oplog::DatabaseSetting::sqliteFile(
            folder.filePath(QString::fromLatin1(kDefaultLogFile)));
    } else {
        QString why;
        std::optional<oplog::DatabaseSetting> parsed = oplog::DatabaseSetting::parse(chosen, &why);
        if (!parsed) {
            if (error) *error = QStringLiteral("%1: %2").arg(source, why);
            return std::nullopt;
        }
        // A file named in set.ini belongs to the data folder it sits in.
        if (fromSetIni && parsed->backend == oplog::Backend::Sqlite)
            parsed->sqlitePath = folder.absoluteFilePath(parsed->sqlitePath);
        settings.database = *parsed;
    }

    const QByteArray days = set.readString(section, toGbk(QStringLiteral("保留天数"))).trimmed();
    // A missing key keeps 365 without a warning; "abc" or "-5" keeps 365 with one.
    if (!days.isEmpty()) {
        const std::optional<int32_t> value = parseDecimal(days);
        if (value && *value >= 0)
            settings.retentionDays = *value;
        else
            settings.warning =
                QStringLiteral("set.ini [操作日志] 保留天数 “%1” 不是天数，按%2天保留")
                    .arg(fromGbk(days))
                    .arg(settings.retentionDays);
    }
    settings.spoolPath = folder.filePath(QString::fromLatin1(kLogSpoolFile));
    return settings;
}

std::unique_ptr<oplog::OperationLog> openOperationLog(const LogSettings& settings,
                                                      const QString& program,
                                                      std::function<void(const QString&)> warning) {
    oplog::OperationLog::Options options;
    options.spoolPath = settings.spoolPath;
    options.retentionDays = settings.retentionDays;
    options.warning = std::move(warning);
    return std::make_unique<oplog::OperationLog>(
        settings.database, oplog::LogIdentity::current(program), std::move(options));
}

}  // namespace glow
