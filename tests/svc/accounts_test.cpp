// The service's accounts in the shared database, on SQLite and on the
// PostgreSQL test cluster: users and their rules, tokens from login to
// revocation, the slowing of failed logins, the log entries of changes;
// and glowctl's "user" commands on a data folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUuid>
#include <atomic>
#include <future>
#include <thread>

#include "core/accounts/accounts.h"
#include "core/accounts/tokens.h"
#include "cli.h"
#include "core_app.h"
#include "core/oplog/log_query.h"
#include "core/oplog/operation_log.h"
#include "scratch_database.h"
#include "service/db_pool.h"

namespace glow::svc {
namespace {

using glow::testing::BackendKind;
using glow::testing::ScratchDatabase;

// Passwords of these tests are derived with few rounds: the count is kept
// with each hash, and the checks use what is kept.
constexpr int kFastIterations = 1000;
// The time is passed into every login and authenticate call of these tests, so expiry and hold
// times are checked to the millisecond without sleeping.
constexpr qint64 kT0 = 1'700'000'000'000;

// Each test gets a scratch database of its own on the backend given by GetParam(). Users are added
// through admin(), and count() looks at the tables directly over the same connection, so a test
// can compare what a call answered with what was really stored.
class Accounts : public ::testing::TestWithParam<BackendKind> {
protected:
    // The core application comes first because Qt loads its SQL drivers as plugins. A failed
    // ASSERT here keeps the test body from running, so the tests may use db without checking it.
    void SetUp() override {
        glow::testing::ensureCoreApplication();
        scratch = std::make_unique<ScratchDatabase>(GetParam());
        db = std::make_unique<oplog::Database>(scratch->setting());
        ASSERT_TRUE(db->openCurrent()) << db->error().toStdString();
    }
    // The connection is closed before the scratch database object behind it goes. The members are
    // declared in the order that gives the same sequence when they are destroyed without this
    // call.
    void TearDown() override {
        db.reset();
        scratch.reset();
    }

    // Made anew for each call and holding no users of its own for the tests: what one admin()
    // changes, the next one must find in the database. Without a log the changes are made but not
    // recorded.
    AccountAdmin admin(oplog::OperationLog* log = nullptr) {
        return AccountAdmin(*db, log, kFastIterations);
    }
    // The ASSERT leaves only this helper, not the test that called it. A test goes on after a
    // failed addUser and may then report further failures that follow from the first.
    void addUser(const QString& name, Role role, const QString& password = "password-1") {
        ASSERT_EQ(admin().add(name, role, password, "tester").status, AccountChange::Status::Done)
            << name.toStdString();
    }
    // The statement must give at least one row. If it fails, the value read is invalid and becomes
    // 0, but the EXPECT has already failed the test, so a broken statement cannot pass as an
    // expected zero.
    int count(const QString& sql) {
        QSqlQuery q = db->query();
        EXPECT_TRUE(q.exec(sql) && q.next()) << sql.toStdString();
        return q.value(0).toInt();
    }

    // Declared before db, so that it outlives the connection to it.
    std::unique_ptr<ScratchDatabase> scratch;
    std::unique_ptr<oplog::Database> db;
};

TEST_P(Accounts, AddChangeAndRemoveUsersWithTheirRules) {
    using S = AccountChange::Status;
    AccountAdmin a = admin();
    EXPECT_EQ(a.add("chief", Role::Administrator, "password-1", "tester").status, S::Done);
    AccountChange op = a.add("北口值班", Role::Operator, "password-2", "tester");
    ASSERT_EQ(op.status, S::Done);
    EXPECT_EQ(op.account->name, QStringLiteral("北口值班"));
    EXPECT_EQ(op.account->role, Role::Operator);
    // This sentence is meant for people and names the role in Chinese. The glowctl test further
    // down expects the same wording with a line end, so a change of text has to be made in both
    // places.
    EXPECT_EQ(op.message, QStringLiteral("已添加用户“北口值班”（操作员）"));

    // The rows are evaluated from top to bottom while the array is filled, before the loop looks
    // at any result. A refused call must therefore leave the store as it was: the last two rows
    // rely on chief still being there as the one administrator. The lengths sit just outside what
    // is accepted or clearly beyond it: a password of 7 characters where 8 are needed, one of 129,
    // and a name of 33.
    struct Refused {
        AccountChange change;
        S status;
    } refused[] = {
        {a.add("chief", Role::Viewer, "password-3", "tester"), S::Exists},
        {a.add("-rf", Role::Viewer, "password-3", "tester"), S::Invalid},
        {a.add("a b", Role::Viewer, "password-3", "tester"), S::Invalid},
        {a.add(QString(33, 'x'), Role::Viewer, "password-3", "tester"), S::Invalid},
        {a.add("short", Role::Viewer, "1234567", "tester"), S::Invalid},
        {a.add("long", Role::Viewer, QString(129, 'p'), "tester"), S::Invalid},
        {a.remove("nobody", "tester"), S::NotFound},
        {a.setRole("nobody", Role::Viewer, "tester"), S::NotFound},
        {a.setPassword("nobody", "password-4", "tester"), S::NotFound},
        {a.setPassword("chief", "short", "tester"), S::Invalid},
        // The service must keep an administrator.
        {a.remove("chief", "tester"), S::LastAdministrator},
        {a.setRole("chief", Role::Operator, "tester"), S::LastAdministrator},
    };
    for (const Refused& r : refused) {
        EXPECT_EQ(r.change.status, r.status) << r.change.message.toStdString();
        EXPECT_FALSE(r.change.message.isEmpty());
    }

    // The returned account carries the new role, not the one it had before the call.
    AccountChange promoted = a.setRole("北口值班", Role::Administrator, "tester");
    ASSERT_EQ(promoted.status, S::Done) << promoted.message.toStdString();
    EXPECT_EQ(promoted.account->role, Role::Administrator);
    // Two administrators: either may go now, not both.
    EXPECT_EQ(a.setRole("chief", Role::Viewer, "tester").status, S::Done);
    // chief has just become a viewer, which leaves one administrator, so this removal is refused.
    // The next one succeeds because the rule looks at the role a user has now: chief is an
    // ordinary user by then.
    EXPECT_EQ(a.remove("北口值班", "tester").status, S::LastAdministrator);
    EXPECT_EQ(a.remove("chief", "tester").status, S::Done);

    std::optional<std::vector<Account>> users = a.list();
    ASSERT_TRUE(users);
    ASSERT_EQ(users->size(), 1u);
    EXPECT_EQ(users->front().name, QStringLiteral("北口值班"));
}

// The rule of the last administrator has to hold across connections too. If counting the
// administrators and removing one were separate steps, both threads could count two and both
// remove, leaving none.
TEST_P(Accounts, TwoAdministratorsRemovedAtOnceLeaveOne) {
    addUser("first", Role::Administrator);
    addUser("second", Role::Administrator);
    std::atomic<int> done{0};
    // Each thread opens its own connection, since a Qt SQL connection may only be used in the
    // thread that created it. The ASSERT ends just this lambda, but still marks the test as
    // failed.
    auto removeOne = [&](const char* name) {
        oplog::Database own(scratch->setting());
        ASSERT_TRUE(own.open()) << own.error().toStdString();
        if (AccountAdmin(own, nullptr).remove(name, "tester").ok()) ++done;
    };
    std::thread a(removeOne, "first"), b(removeOne, "second");
    a.join();
    b.join();
    EXPECT_EQ(done, 1);
    // Read after both threads are joined and through the fixture's connection, so it shows the
    // stored outcome and not only what the two calls claimed.
    EXPECT_EQ(count("SELECT COUNT(*) FROM service_users WHERE role = 'administrator'"), 1);
}

TEST_P(Accounts, ALoginGivesATokenThatIsStoredOnlyAsItsHash) {
    addUser("alice", Role::Operator, "alice-password");
    SessionPolicy policy;
    // One minute, short enough that the expiry checks below are easy to follow: a login at kT0
    // must expire at kT0 + 60,000.
    policy.tokenLifetimeMs = 60'000;
    Sessions sessions(*db, policy);

    LoginResult login = sessions.login("alice", "alice-password", "10.0.0.1", kT0);
    ASSERT_EQ(login.status, LoginResult::Status::Granted) << login.message.toStdString();
    EXPECT_TRUE(looksLikeToken(login.token));
    EXPECT_EQ(login.session.expiresMs, kT0 + 60'000);
    EXPECT_EQ(login.session.account.role, Role::Operator);
    QSqlQuery q = db->query();
    ASSERT_TRUE(q.exec("SELECT token_hash, address FROM service_tokens"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), tokenHash(login.token));
    EXPECT_EQ(q.value(1).toString(), QStringLiteral("10.0.0.1"));
    // Looks for the plain token in the column of hashes. Together with the comparison above this
    // shows that the row can be found by the hash and not by the token itself.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM service_tokens WHERE token_hash = '%1'")
                        .arg(login.token)),
              0);

    // Starts as true so that the check after the call proves authenticate() sets it to false. It
    // stays false for the expired token too: a token that is not accepted is an ordinary answer,
    // told apart from a failed check.
    bool failed = true;
    // The expiry moment itself no longer counts. With a life of 60,000 ms the token is good at kT0
    // + 59,999 and refused at kT0 + 60,000.
    std::optional<Session> session = sessions.authenticate(login.token, kT0 + 59'999, &failed);
    ASSERT_TRUE(session);
    EXPECT_FALSE(failed);
    EXPECT_EQ(session->account.name, QStringLiteral("alice"));
    EXPECT_EQ(session->tokenHash, tokenHash(login.token));
    // Expired, garbage, another token.
    EXPECT_FALSE(sessions.authenticate(login.token, kT0 + 60'000, &failed));
    EXPECT_FALSE(failed);
    // The first string does not have the form of a token; newToken() on the next line has the form
    // but was never stored. Both must end in the same empty result.
    EXPECT_FALSE(sessions.authenticate("not a token", kT0, &failed));
    EXPECT_FALSE(sessions.authenticate(newToken(), kT0, &failed));

    // Wrong password and unknown user read alike.
    LoginResult wrong = sessions.login("alice", "wrong-password", "10.0.0.1", kT0);
    // Uses a password that is right for another user, so only the name can be the reason for the
    // refusal.
    LoginResult unknown = sessions.login("mallory", "alice-password", "10.0.0.1", kT0);
    EXPECT_EQ(wrong.status, LoginResult::Status::Refused);
    EXPECT_EQ(unknown.status, LoginResult::Status::Refused);
    // The texts must stay equal, or the answer to a failed login would tell which names exist.
    EXPECT_EQ(wrong.message, unknown.message);
    EXPECT_TRUE(wrong.token.isEmpty());

    // Logging out ends this token only.
    LoginResult second = sessions.login("alice", "alice-password", "10.0.0.2", kT0);
    // logout() takes the hash, which a Session carries as tokenHash, so a session can be ended
    // without having the plain token at hand.
    ASSERT_TRUE(sessions.logout(tokenHash(login.token)));
    EXPECT_FALSE(sessions.authenticate(login.token, kT0 + 1, &failed));
    EXPECT_TRUE(sessions.authenticate(second.token, kT0 + 1, &failed));

    // Expired tokens are swept by later logins.
    sessions.login("alice", "alice-password", "10.0.0.2", kT0 + 120'000);
    // The first token was logged out, the second ran out at kT0 + 60,000, and the refused logins
    // stored none. Only the token of the login at kT0 + 120,000 is left.
    EXPECT_EQ(count("SELECT COUNT(*) FROM service_tokens"), 1);
}

TEST_P(Accounts, ANewPasswordOrRemovalEndsEveryTokenOfTheUser) {
    addUser("boss", Role::Administrator);
    addUser("alice", Role::Viewer, "alice-password");
    addUser("bob", Role::Viewer, "bob-password");
    Sessions sessions(*db, SessionPolicy{});
    const QString a1 = sessions.login("alice", "alice-password", "a", kT0).token;
    const QString a2 = sessions.login("alice", "alice-password", "b", kT0).token;
    const QString b1 = sessions.login("bob", "bob-password", "a", kT0).token;
    bool failed = false;
    // Four hashes go in and three come back: the last one belongs to a token that was never
    // stored. The result is the subset still good at the given time.
    std::optional<QSet<QString>> live = sessions.store().liveTokens(
        {tokenHash(a1), tokenHash(a2), tokenHash(b1), tokenHash(newToken())}, kT0);
    ASSERT_TRUE(live);
    EXPECT_EQ(live->size(), 3);

    // The change is made by an AccountAdmin that knows nothing of the sessions object.
    // authenticate() must therefore go by the database; a token remembered in memory would still
    // pass here.
    ASSERT_TRUE(admin().setPassword("alice", "alice-new-password", "boss").ok());
    EXPECT_FALSE(sessions.authenticate(a1, kT0, &failed));
    EXPECT_FALSE(sessions.authenticate(a2, kT0, &failed));
    EXPECT_TRUE(sessions.authenticate(b1, kT0, &failed));
    // This is one failed attempt for alice, fewer than the five that are free, so the login with
    // the new password right after it is not held.
    EXPECT_EQ(sessions.login("alice", "alice-password", "a", kT0).status,
              LoginResult::Status::Refused);
    EXPECT_EQ(sessions.login("alice", "alice-new-password", "a", kT0).status,
              LoginResult::Status::Granted);

    // bob is a viewer, so the rule about the last administrator does not stand in the way.
    ASSERT_TRUE(admin().remove("bob", "boss").ok());
    EXPECT_FALSE(sessions.authenticate(b1, kT0, &failed));
    EXPECT_FALSE(failed);
    // authenticate() could come back empty just because the user is gone, so the table is checked
    // as well: no token row may be left that points to a missing user.
    EXPECT_EQ(count("SELECT COUNT(*) FROM service_tokens t WHERE NOT EXISTS (SELECT 1 FROM "
                    "service_users u WHERE u.id = t.user_id)"),
              0);
}

TEST_P(Accounts, FailedLoginsSlowDownTheNameAndTheAddress) {
    addUser("alice", Role::Viewer, "alice-password");
    Sessions sessions(*db, SessionPolicy{});  // 5 free per name, 20 per address
    using S = LoginResult::Status;
    // The failures fall at kT0 to kT0 + 4. All five are checked and refused; the fifth starts the
    // hold, which is counted from its own time, kT0 + 4.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(sessions.login("alice", "guess", "10.0.0.1", kT0 + i).status, S::Refused);
    // The sixth must wait a second after the fifth, even with the right password.
    LoginResult held = sessions.login("alice", "alice-password", "10.0.0.9", kT0 + 4);
    EXPECT_EQ(held.status, S::Throttled);
    // The attempt comes at the very moment of the fifth failure, so the full second is left. It
    // comes from another address, which shows that the hold belongs to the name.
    EXPECT_EQ(held.retryAfterMs, 1000);
    EXPECT_TRUE(held.token.isEmpty());
    EXPECT_EQ(sessions.login("alice", "guess", "10.0.0.9", kT0 + 500).status, S::Throttled)
        << "an attempt while held is not checked";
    // The hold from kT0 + 4 ends at kT0 + 1004, and that moment is already free. The throttled
    // attempts in between have not moved it. This sixth failure starts a new hold, twice as long.
    EXPECT_EQ(sessions.login("alice", "guess", "10.0.0.9", kT0 + 1004).status, S::Refused);
    // The new hold runs 2,000 ms from kT0 + 1004, to kT0 + 3004. One millisecond has passed, so
    // 1,999 are left, and the login exactly at kT0 + 3004 goes through.
    EXPECT_EQ(sessions.login("alice", "alice-password", "10.0.0.9", kT0 + 1005).retryAfterMs,
              2000 - 1);
    EXPECT_EQ(sessions.login("alice", "alice-password", "10.0.0.9", kT0 + 3004).status, S::Granted);
    // A success forgets the name's failures.
    EXPECT_EQ(sessions.login("alice", "guess", "10.0.0.9", kT0 + 3005).status, S::Refused);
    // If the earlier six failures still counted, the one at kT0 + 3005 would be the seventh and
    // this login would be held. Granting it shows the count began again at one.
    EXPECT_EQ(sessions.login("alice", "alice-password", "10.0.0.9", kT0 + 3006).status, S::Granted);

    // Twenty names guessed from one address hold the address, not the others.
    for (int i = 0; i < 20; ++i) addUser(QStringLiteral("user%1").arg(i), Role::Viewer);
    // Each name fails just once, far from its own limit of five, so whatever is held afterwards is
    // held for the address. The twentieth failure uses up what is free for it.
    for (int i = 0; i < 20; ++i)
        sessions.login(QStringLiteral("user%1").arg(i), "x", "10.0.0.66", kT0 + 10'000);
    EXPECT_EQ(sessions.login("alice", "alice-password", "10.0.0.66", kT0 + 10'001).status,
              S::Throttled);
    // The same user and the same moment from a neighbouring address: the hold has not spread to
    // the name.
    EXPECT_EQ(sessions.login("alice", "alice-password", "10.0.0.67", kT0 + 10'001).status,
              S::Granted);
    // Failures older than the window are forgotten.
    EXPECT_EQ(
        sessions.login("alice", "alice-password", "10.0.0.66", kT0 + 10'000 + 16 * 60'000).status,
        S::Granted);
}

TEST_P(Accounts, ChangesAreLoggedWithWhoDidThemAndNeverAPassword) {
    // The log gets the connection setting, not the fixture's connection. Its identity supplies the
    // program name that each entry below must show, and the user when a change names nobody.
    oplog::OperationLog log(scratch->setting(), oplog::LogIdentity{"service", "glowd", "node-1"});
    AccountAdmin a = admin(&log);
    // The empty last argument means that nobody is named as the one who did it. The entry then
    // shows glowd, the user of the log's identity; see the check for index 5.
    ASSERT_TRUE(a.add("chief", Role::Administrator, "secret-one", "").ok());
    ASSERT_TRUE(a.add("alice", Role::Viewer, "secret-two", "chief").ok());
    ASSERT_TRUE(a.setRole("alice", Role::Operator, "chief").ok());
    ASSERT_TRUE(a.setPassword("alice", "secret-three", "chief").ok());
    EXPECT_EQ(a.add("alice", Role::Viewer, "secret-four", "chief").status,
              AccountChange::Status::Exists);
    ASSERT_TRUE(a.remove("alice", "chief").ok());
    // The reader has a connection of its own and sees only what is written, so the entries still
    // waiting must be out before it opens.
    ASSERT_TRUE(log.flush(std::chrono::seconds(10)));

    oplog::LogReader reader(scratch->setting());
    ASSERT_TRUE(reader.open());
    oplog::LogFilter filter;
    filter.operation = "users";
    std::optional<oplog::LogPage> page = reader.page(filter, 100);
    ASSERT_TRUE(page);
    // Five changes that were made and one that was refused: the attempt to add alice a second time
    // is logged too.
    ASSERT_EQ(page->entries.size(), 6u);
    // Newest first.
    const QStringList summaries = {"用户 alice: 删除",
                                   "用户 alice: 新建, 角色 查看员",
                                   "用户 alice: 修改密码",
                                   "用户 alice: 角色 查看员→操作员",
                                   "用户 alice: 新建, 角色 查看员",
                                   "用户 chief: 新建, 角色 管理员"};
    for (size_t i = 0; i < page->entries.size(); ++i) {
        const oplog::LogEntry& e = page->entries[i];
        SCOPED_TRACE(e.summary.toStdString());
        EXPECT_EQ(e.summary, summaries[qsizetype(i)]);
        EXPECT_EQ(e.program, QStringLiteral("service"));
        // Index 5 is the oldest entry, the adding of chief, for which no user was named.
        EXPECT_EQ(e.user, i == 5 ? QStringLiteral("glowd") : QStringLiteral("chief"));
        EXPECT_TRUE(e.sign.isEmpty());
        // secret-four belongs to the refused attempt; a password must not get into the log by way
        // of a failure either.
        for (const char* secret : {"secret-one", "secret-two", "secret-three", "secret-four"}) {
            EXPECT_FALSE(e.summary.contains(secret));
            EXPECT_FALSE(e.message.contains(secret));
        }
    }
    // Entries 1 and 4 have the same summary, since both were attempts to add alice as a viewer.
    // Only the result and the message tell the refused one apart.
    EXPECT_EQ(page->entries[1].result, oplog::kResultRefused);
    EXPECT_EQ(page->entries[1].message, QStringLiteral("用户“alice”已存在"));
}

TEST_P(Accounts, ARoleThisProgramDoesNotKnowAllowsNothing) {
    addUser("auditor", Role::Viewer, "auditor-password");
    Sessions sessions(*db, SessionPolicy{});
    const QString token = sessions.login("auditor", "auditor-password", "a", kT0).token;
    // Written straight into the table, because Role has no value that could be passed to setRole()
    // for this.
    ASSERT_TRUE(db->exec("UPDATE service_users SET role = 'auditor'"));
    bool failed = false;
    std::optional<Session> session = sessions.authenticate(token, kT0, &failed);
    ASSERT_TRUE(session);
    // The token still leads to its user, but the role is empty and not replaced by a default. Code
    // that checks rights has to treat an empty role as allowing nothing.
    EXPECT_FALSE(session->account.role);
    EXPECT_EQ(sessions.login("auditor", "auditor-password", "a", kT0).status,
              LoginResult::Status::Refused);
}

// ---------------------------------------------------------------- database threads

// What a task of the pool saw: whether its connection answered.
bool listsUsers(DatabasePool& pool) {
    // The task refers to this promise on the stack, which is sound because get() waits until the
    // task has set it. w.open is tested before w.db is used. An empty list still counts as an
    // answer; only a failed query gives false.
    std::promise<bool> answered;
    pool.post([&](DatabasePool::Worker& w) {
        answered.set_value(w.open && AccountStore(*w.db).list().has_value());
    });
    return answered.get_future().get();
}

TEST(DatabaseThreads, ConnectAgainAfterTheServerDroppedThem) {
    glow::testing::ensureCoreApplication();
    ScratchDatabase scratch(BackendKind::Postgres);
    // A name of its own, so that only these connections are dropped.
    const QString name = "glowd_pool_" + QUuid::createUuid().toString(QUuid::Id128).left(12);
    QString error;
    std::optional<oplog::DatabaseSetting> setting =
        oplog::DatabaseSetting::parse(scratch.url() + "&application_name=" + name, &error);
    ASSERT_TRUE(setting) << error.toStdString();
    {
        // Closed again at the end of this block, so the only connection left under this name is
        // the pool's.
        oplog::Database db(*setting);
        ASSERT_TRUE(db.openCurrent()) << db.error().toStdString();
    }
    // One worker, so that all three tasks run over the same connection. With more, the task after
    // the failed one could meet another dropped connection and fail as well.
    DatabasePool pool(*setting, 1);
    ASSERT_TRUE(listsUsers(pool));

    // Connects without the special name; otherwise the query would end its own connection too.
    oplog::Database admin(scratch.setting());
    ASSERT_TRUE(admin.open());
    ASSERT_TRUE(admin.exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                          "WHERE application_name = '%1'")
                               .arg(name)));
    // The task that finds the connection gone fails; the next one connects again.
    EXPECT_FALSE(listsUsers(pool));
    EXPECT_TRUE(listsUsers(pool));
}

// Every TEST_P above runs once on each of these. The test of the database threads stands apart
// because it needs PostgreSQL's own functions to drop a connection.
INSTANTIATE_TEST_SUITE_P(Backends, Accounts,
                         ::testing::Values(BackendKind::Sqlite, BackendKind::Postgres),
                         glow::testing::backendName);

// ---------------------------------------------------------------- glowctl user

struct Result {
    // In the tests below 0 means done, 1 that the command could not be carried out (passwords that
    // differ, no such user, the last administrator), and 2 that a given value is not acceptable (a
    // short password, a bad name, an unknown role).
    int code;
    QString out, err;
};

// Runs glowctl inside the test process on a temporary data folder. The folder lasts for one test,
// so the commands of a test build on each other's users and log entries.
class GlowctlUser : public ::testing::Test {
protected:
    // Values set in the shell that starts the tests would otherwise reach the commands and change
    // where they take a password or their data from.
    void SetUp() override {
        glow::testing::ensureCoreApplication();
        qunsetenv("GLOWCTL_USER_PASSWORD");
        qunsetenv("GLOW_DATABASE");
    }
    // A failed ASSERT can leave the test while the variable is set; clearing it here keeps it from
    // the next test.
    void TearDown() override { qunsetenv("GLOWCTL_USER_PASSWORD"); }

    // Puts the program name and the data folder before the arguments and collects what is written.
    // Without a prompt the context gets an empty function, which the command treats as having no
    // terminal to ask on.
    Result run(QStringList args, ctl::PasswordPrompt prompt = {}) {
        QString out, err;
        QTextStream o(&out), e(&err);
        args = QStringList{"glowctl", "--data-dir", dir.path()} + args;
        ctl::Context context(o, e);
        context.prompt = std::move(prompt);
        const int code = ctl::run(args, context);
        o.flush();
        e.flush();
        return {code, out, err};
    }
    QTemporaryDir dir;
};

TEST_F(GlowctlUser, ManagesUsersWithPasswordsThatNeverComeAsArguments) {
    qputenv("GLOWCTL_USER_PASSWORD", "first-admin-pass");
    Result added = run({"user", "add", "admin", "--role", "administrator"});
    ASSERT_EQ(added.code, 0) << added.err.toStdString();
    EXPECT_EQ(added.out, QStringLiteral("已添加用户“admin”（管理员）\n"));
    // Must be gone before the next commands, or they could take the password from here and the
    // file and the prompt would not be tried.
    qunsetenv("GLOWCTL_USER_PASSWORD");

    // From the first line of a file.
    QFile file(dir.filePath("pass.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("operator-pass\r\nsecond line\n");
    file.close();
    EXPECT_EQ(
        run({"user", "add", "op", "--role", "operator", "--password-file", file.fileName()}).code,
        0);
    // From the prompt, asked twice; no terminal: refused.
    QStringList asked;
    // Makes a prompt that gives the listed answers in turn. Each prompt counts its answers on its
    // own, while asked is shared by all of them and has to be cleared before a check. Past the end
    // of the list value() gives an empty string, not an empty optional.
    auto prompt = [&](const QStringList& answers) {
        return [&asked, answers, i = 0](const QString& text) mutable -> std::optional<QString> {
            asked << text;
            return answers.value(i++);
        };
    };
    EXPECT_EQ(run({"user", "add", "v1"}, prompt({"viewer-pass", "viewer-pass"})).code, 0);
    EXPECT_EQ(asked.size(), 2);
    // The answers differ only in the case of the last letter.
    Result mismatch = run({"user", "add", "v2"}, prompt({"viewer-pass", "viewer-pasS"}));
    EXPECT_EQ(mismatch.code, 1);
    EXPECT_TRUE(mismatch.err.contains("两次输入的密码不一致"));
    Result noTerminal = run({"user", "add", "v3"});
    EXPECT_EQ(noTerminal.code, 1);
    EXPECT_TRUE(noTerminal.err.contains("GLOWCTL_USER_PASSWORD"));
    // Both answers agree, so the length is the only thing left to refuse.
    Result tooShort = run({"user", "add", "v4"}, prompt({"short", "short"}));
    EXPECT_EQ(tooShort.code, 2);
    EXPECT_TRUE(tooShort.err.contains("密码至少8个字符"));
    // A name that cannot be one is refused before a password is asked.
    asked.clear();
    EXPECT_EQ(run({"user", "add", "bad name"}, prompt({"viewer-pass", "viewer-pass"})).code, 2);
    EXPECT_TRUE(asked.isEmpty());
    // No prompt is given, which alone would end with 1 as for v3. The 2 shows that the role is
    // checked before a password is needed.
    EXPECT_EQ(run({"user", "add", "v1", "--role", "root"}).code, 2);

    Result list = run({"--json", "user", "list"});
    ASSERT_EQ(list.code, 0);
    const QJsonArray users = QJsonDocument::fromJson(list.out.toUtf8()).array();
    // admin, op and v1; the refused attempts for v2, v3, v4 and the bad name have left nothing
    // behind.
    ASSERT_EQ(users.size(), 3);
    EXPECT_EQ(users[0]["name"], "admin");
    EXPECT_EQ(users[0]["role"], "administrator");
    EXPECT_FALSE(list.out.contains("pbkdf2")) << "never the hash";
    Result operators = run({"user", "list", "--role", "operator"});
    // The space after the name matters: without it the word operator would match as well.
    EXPECT_TRUE(operators.out.contains("op ")) << operators.out.toStdString();
    EXPECT_FALSE(operators.out.contains("admin"));

    EXPECT_EQ(run({"user", "role", "v1", "--role", "operator"}).code, 0);
    EXPECT_EQ(run({"user", "passwd", "v1"}, prompt({"new-viewer-pass", "new-viewer-pass"})).code,
              0);
    asked.clear();
    Result nobody = run({"user", "passwd", "nobody"}, prompt({"whatever-pass", "whatever-pass"}));
    EXPECT_EQ(nobody.code, 1);
    EXPECT_TRUE(asked.isEmpty()) << "no password asked for a user that does not exist";
    // op and v1 are both operators by now, so admin is the only administrator.
    Result last = run({"user", "remove", "admin"});
    EXPECT_EQ(last.code, 1);
    EXPECT_TRUE(last.err.contains("最后一个管理员"));
    EXPECT_EQ(run({"user", "remove", "v1"}).code, 0);

    // Each change is in the log, by glowctl, without a password.
    Result log = run({"--json", "log", "--operation", "users"});
    ASSERT_EQ(log.code, 0) << log.err.toStdString();
    const QJsonArray entries = QJsonDocument::fromJson(log.out.toUtf8()).array();
    // Three added, a new role, a new password, the refused removal, the
    // removal; what was refused before the store is not a change.
    EXPECT_EQ(entries.size(), 7);
    for (const QJsonValue& e : entries) {
        EXPECT_EQ(e["program"], "glowctl");
        // viewer-pass is also part of new-viewer-pass, so this covers the changed password of v1
        // too.
        for (const char* secret : {"first-admin-pass", "operator-pass", "viewer-pass"})
            EXPECT_FALSE(QJsonDocument(e.toObject()).toJson().contains(secret));
    }
}

}  // namespace
}  // namespace glow::svc
