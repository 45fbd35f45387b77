// The database that glowdesk, glowctl and the service share: where it is (a
// SQLite file in the data folder by default, a PostgreSQL server when a URL
// names one), one connection per thread, and the schema brought up to date
// by one linear list of migrations applied under a lock, so that programs
// of several versions can meet on one database. A database whose schema is
// newer than the program is refused: an older program must not write rows
// it does not understand.
//
// The SQL is written once; where SQLite and PostgreSQL differ, Dialect
// holds the difference.
#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class QSqlQuery;

namespace glow::oplog {

enum class Backend { Sqlite, Postgres };

// Where the database is. No password is ever part of it: a PostgreSQL
// password comes from libpq's password file (PGPASSFILE, ~/.pgpass) or
// PGPASSWORD.
struct DatabaseSetting {
    Backend backend = Backend::Sqlite;
    QString sqlitePath;  // Sqlite: the file
    // Postgres: host name, address or socket folder; port; role; database;
    // further libpq options ("sslmode=require;connect_timeout=5").
    QString host;
    int port = 5432;
    QString user;
    QString database;
    QStringList options;

    static DatabaseSetting sqliteFile(const QString& path);
    // "postgresql://[user@]host[:port][/database][?key=value&...]" (also
    // "postgres://"), "sqlite:PATH" or a plain file path. Nothing, and the
    // reason in *error, for a URL with a password or one that does not parse.
    static std::optional<DatabaseSetting> parse(const QString& text, QString* error);
    // The setting as the operator may read it in a message.
    QString describe() const;
};

// The SQL that differs between the backends.
struct Dialect {
    Backend backend;
    // A 64-bit key the database assigns.
    QString identityKey() const;
    // Starts a transaction that takes the write lock at once (SQLite would
    // otherwise take it at the first write and may then fail to upgrade).
    QString beginWrite() const;
    // One query with one row and one column: 1 when table `name` exists.
    QString tableExists() const;
    // Replaces {id} in migration text by identityKey().
    QString expand(QString sql) const;
};

// One step of the schema. Statements run in order in one transaction with
// the step's row in schema_migrations.
struct Migration {
    int version;
    const char* name;
    std::vector<const char*> statements;
};
// Every step, versions 1, 2, ... in order. Programs that add tables (the
// service's users, tokens and fleet) append steps here; a step, once
// released, never changes.
const std::vector<Migration>& migrations();
int latestSchemaVersion();

// One connection, used from the thread that opened it.
class Database {
public:
    explicit Database(DatabaseSetting setting);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const DatabaseSetting& setting() const { return setting_; }
    Dialect dialect() const { return {setting_.backend}; }
    bool isOpen() const;

    // Connects. False, with the reason in error(), when the database cannot
    // be reached or the SQLite file cannot be opened.
    bool open();
    // The schema version the database has (0: none yet), or nothing on error.
    std::optional<int> schemaVersion();
    // Brings the schema to `target` (default: the newest step) under the
    // migration lock. False, with the reason in error(), when a step fails
    // (nothing of it stays) or the database is newer than this program.
    bool migrate(std::optional<int> target = {});
    // open() and migrate(): what every user of the log does first.
    bool openCurrent();

    // Write transactions: BEGIN (taking the write lock), COMMIT, ROLLBACK.
    bool begin();
    bool commit();
    void rollback();
    // One statement without results.
    bool exec(const QString& sql);
    // A query on this connection.
    QSqlQuery query() const;
    // The connection itself (its driver's notifications).
    QSqlDatabase connection() const;

    QString error() const { return error_; }
    // Records the failure of `query` as error() and returns false.
    bool fail(const QSqlQuery& query, const QString& what);

private:
    bool fail(const QString& text);

    DatabaseSetting setting_;
    QString name_;
    QString error_;
};

}  // namespace glow::oplog
