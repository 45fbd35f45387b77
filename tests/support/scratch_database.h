// A database of its own for one test, on either backend: a SQLite file in
// a temporary folder, or a schema of its own on the PostgreSQL cluster that
// the ctest run started (postgres_start.sh), dropped again at the end. The
// cluster's URL comes from GLOW_TEST_POSTGRES, else from the file that
// GLOW_TEST_POSTGRES_URL_FILE names.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <string>

#include "core/oplog/log_database.h"

namespace glow::testing {

enum class BackendKind { Sqlite, Postgres };

inline std::string backendName(const ::testing::TestParamInfo<BackendKind>& info) {
    return info.param == BackendKind::Sqlite ? "SQLite" : "PostgreSQL";
}

// The test cluster's URL, or an empty text when none was started.
inline QString postgresUrl() {
    QString url = qEnvironmentVariable("GLOW_TEST_POSTGRES");
    if (url.isEmpty()) {
        QFile file(qEnvironmentVariable("GLOW_TEST_POSTGRES_URL_FILE"));
        if (file.open(QIODevice::ReadOnly)) url = QString::fromUtf8(file.readAll()).trimmed();
    }
    return url;
}

class ScratchDatabase {
public:
    explicit ScratchDatabase(BackendKind kind) : kind_(kind) {
        if (kind == BackendKind::Sqlite) {
            url_ = dir_.filePath("log.db");
            setting_ = oplog::DatabaseSetting::sqliteFile(url_);
            return;
        }
        const QString base = postgresUrl();
        if (base.isEmpty()) {
            ADD_FAILURE() << "no PostgreSQL test cluster: the fixture postgres_start.sh writes "
                             "its URL to $GLOW_TEST_POSTGRES_URL_FILE";
            return;
        }
        schema_ = "t_" + QUuid::createUuid().toString(QUuid::Id128).left(16);
        QString error;
        auto parsed = oplog::DatabaseSetting::parse(base, &error);
        EXPECT_TRUE(parsed) << error.toStdString();
        if (!parsed) return;
        server_ = *parsed;
        oplog::Database admin(server_);
        EXPECT_TRUE(admin.open() && admin.exec("CREATE SCHEMA " + schema_))
            << admin.error().toStdString();
        url_ = base + "?options=-csearch_path%3D" + schema_;
        auto scoped = oplog::DatabaseSetting::parse(url_, &error);
        EXPECT_TRUE(scoped) << error.toStdString();
        if (scoped) setting_ = *scoped;
    }
    ~ScratchDatabase() {
        if (schema_.isEmpty()) return;
        oplog::Database admin(server_);
        if (!admin.open()) return;
        admin.exec("DROP SCHEMA " + schema_ + " CASCADE");
        if (extraSchema_) admin.exec("DROP SCHEMA " + schema_ + "_missing CASCADE");
    }
    ScratchDatabase(const ScratchDatabase&) = delete;
    ScratchDatabase& operator=(const ScratchDatabase&) = delete;

    BackendKind kind() const { return kind_; }
    const oplog::DatabaseSetting& setting() const { return setting_; }
    // What glowctl's --database takes for it.
    const QString& url() const { return url_; }
    // A second database of the same backend that is never created (SQLite:
    // a folder that does not exist; PostgreSQL: a schema that does not).
    oplog::DatabaseSetting unreachable() const {
        if (kind_ == BackendKind::Sqlite)
            return oplog::DatabaseSetting::sqliteFile(dir_.filePath("missing/log.db"));
        oplog::DatabaseSetting s = server_;
        s.options << "options=-csearch_path=" + schema_ + "_missing";
        return s;
    }
    // Makes unreachable() reachable.
    void createUnreachable() {
        if (kind_ == BackendKind::Sqlite) {
            QDir(dir_.path()).mkpath("missing");
            return;
        }
        oplog::Database admin(server_);
        EXPECT_TRUE(admin.open() && admin.exec("CREATE SCHEMA " + schema_ + "_missing"))
            << admin.error().toStdString();
        extraSchema_ = true;
    }
    QString folder() const { return dir_.path(); }

private:
    BackendKind kind_;
    QTemporaryDir dir_;
    QString url_;
    QString schema_;
    bool extraSchema_ = false;
    oplog::DatabaseSetting server_;
    oplog::DatabaseSetting setting_;
};

}  // namespace glow::testing
