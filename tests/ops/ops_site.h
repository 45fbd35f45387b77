// A data folder with a zone and two signs (甲 reached over TCP at a glowsim
// controller and planned at 64 x 32; 乙 of unknown size), the site and its
// operations, and what the tests read back: set.dat and the log.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/oplog/log_query.h"
#include "core/oplog/operation_log.h"
#include "ops/operations.h"
#include "ops/site.h"
#include "qt_main.h"
#include "sim_site.h"
#include "simulator.h"

namespace glow::ops::testing {

// The access policy is what lets a caller do anything: a Caller left without one is refused
// everything. The log tests expect the "service" and "ops-host" set here in the entries, so
// changing either breaks them.
inline Caller callerAs(const QString& user, Access role, const QString& program = "service") {
    Caller caller;
    caller.program = program;
    caller.user = user;
    caller.host = QStringLiteral("ops-host");
    caller.access = roleAccess(role);
    return caller;
}

class OpsSite : public ::testing::Test, public glow::testing::SimSiteFolder {
protected:
    // Both signs get the port of the one simulated controller, which sits at zone 1, crossing 1,
    // as 甲 does. Only 甲 gets a size; 乙 is left without one so that adding an area to it can be
    // refused.
    void SetUp() override {
        glow::testing::ensureApplication();
        controller = simulator.addController({1, 1});
        auto endpoint = simulator.serve(controller, sim::Transport::Tcp);
        ASSERT_TRUE(endpoint);
        Site::Options options;
        options.dataDir = dir.path();
        site = std::make_unique<Site>(options);
        ops = std::make_unique<Operations>(*site);
        ASSERT_TRUE(ops->addZone(admin, {1, "东区"}));
        DeviceFields a = tcp("甲", 1, endpoint->port);
        a.width = 64;
        a.height = 32;
        ASSERT_TRUE(ops->addDevice(admin, a));
        ASSERT_TRUE(ops->addDevice(admin, tcp("乙", 2, endpoint->port)));
    }
    // The operations were built on *site, so they go first.
    void TearDown() override {
        ops.reset();
        site.reset();
    }

    // The port is kept as text, as a user would type it, so a test can replace it with something
    // that is no number, such as "5o05".
    static DeviceFields tcp(const QString& name, int crossing, int port) {
        DeviceFields f;
        f.name = name;
        f.zone = 1;
        f.crossing = crossing;
        f.transport = 0;
        f.linkMode = 0;
        f.ip = QStringLiteral("127.0.0.1");
        f.port = QString::number(port);
        f.timeout = QStringLiteral("500");
        return f;
    }

    // Index 0 is 甲, the first device added. A file that can't be opened gives an empty array, so a
    // missing file and an empty one compare equal.
    QByteArray setDat(int device) const {
        QFile f(QDir(dir.path()).filePath(QString("Program/%1/set.dat").arg(device)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Every entry of the log so far, oldest first.
    std::vector<oplog::LogEntry> entries() {
        // Flushing first lets entries still on their way reach the database before it is read. The
        // checks are EXPECT, since ASSERT can't be used in a function that returns a value.
        if (oplog::OperationLog* log = site->log())
            EXPECT_TRUE(log->flush(std::chrono::seconds(10))) << log->lastError().toStdString();
        oplog::LogReader reader(oplog::DatabaseSetting::sqliteFile(dir.filePath("glow.db")));
        EXPECT_TRUE(reader.open()) << reader.error().toStdString();
        std::vector<oplog::LogEntry> found;
        // The reader hands over the newest entry first; inserting at the front turns the order
        // round.
        reader.forEach({}, [&](const oplog::LogEntry& e) { found.insert(found.begin(), e); });
        return found;
    }

    std::shared_ptr<sim::Controller> controller;
    std::unique_ptr<Site> site;
    std::unique_ptr<Operations> ops;
    Caller admin = callerAs("root", Access::Administer);
    Caller operatorCaller = callerAs("alice", Access::Operate);
    Caller viewer = callerAs("vera", Access::Read);
};

}  // namespace glow::ops::testing
