// The service's users from the command line: "user add|remove|passwd|role|
// list". This is how the first administrator comes to be (glowd has no
// built-in account): whoever may write the data folder's database may
// manage its users. A new password never comes as an argument (it would be
// seen in the process list and the shell's history): GLOWCTL_USER_PASSWORD,
// the first line of --password-file, or a prompt that does not echo.
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include "core/accounts/accounts.h"
#include "cli.h"
#include "core/oplog/log_database.h"
#include "core/oplog/log_query.h"
#include "core/oplog/log_settings.h"

namespace glow::ctl {
namespace {

// The position of a name is cast to svc::Role by roleOf, so the order must match the values of
// that enum. Position 0, viewer, is also what addUser falls back on.
const std::vector<std::string> kRoles = {"viewer", "operator", "administrator"};

// Casts without a range check; callers pass a position in kRoles or 0.
svc::Role roleOf(int index) {
    return svc::Role(index);
}

// Shared by all user commands. An empty role means viewer for "add" and no filter for "list";
// "role" requires the option, and the other two do not declare it.
struct UserArgs {
    std::string name;
    std::optional<int> role;
};

// The shared database, brought up to date (the users' tables with it).
std::unique_ptr<oplog::Database> openDatabase(Context& c) {
    QString why;
    std::optional<LogSettings> settings = c.site().logSettings(&why);
    // The next line dereferences settings, so this relies on failed() not returning.
    if (!settings) failed(why);
    auto db = std::make_unique<oplog::Database>(settings->database);
    if (!db->openCurrent()) failed(db->error());
    return db;
}

// Tries the environment variable, then the password file, then the prompt; the first source
// present wins. Checking the password against the rules is left to the callers and the account
// code.
QString newPassword(Context& c) {
    // A variable that is set but empty counts as not given.
    if (QByteArray given = qgetenv("GLOWCTL_USER_PASSWORD"); !given.isEmpty())
        return QString::fromUtf8(given);
    if (!c.options.passwordFile.empty()) {
        QFile file(text(c.options.passwordFile));
        if (!file.open(QIODevice::ReadOnly))
            failed(QString("cannot read the password file %1").arg(file.fileName()));
        // Only the first line counts, and just its line ending is removed: "abc \r\n" becomes "abc
        // " with the space kept. An empty file yields an empty password and does not fall through
        // to the prompt.
        QByteArray line = file.readLine();
        while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
        return QString::fromUtf8(line);
    }
    // c.prompt may hold no function, and a prompt may also come back without an answer; both end
    // in the message that names the other two sources.
    std::optional<QString> first = c.prompt ? c.prompt(QStringLiteral("新密码: ")) : std::nullopt;
    if (!first)
        failed(
            "a new password is needed: set GLOWCTL_USER_PASSWORD, give --password-file FILE, "
            "or run it at a terminal");
    // What is typed is not echoed, so a slip would go unnoticed without the second entry. The
    // environment and file sources are not asked twice.
    std::optional<QString> again = c.prompt(QStringLiteral("再次输入新密码: "));
    if (!again || *again != *first) failed("两次输入的密码不一致");
    return *first;
}

// Common ending of the commands that change an account. Invalid input becomes a usage error and
// any other failure an ordinary one, so Invalid must be tested first. The JSON result carries
// "user" only when the change returned an account.
void report(Context& c, const svc::AccountChange& change) {
    if (change.status == svc::AccountChange::Status::Invalid) usageError(change.message);
    if (!change.ok()) failed(change.message);
    if (c.json()) {
        QJsonObject result{{"message", change.message}};
        if (change.account) result.insert("user", svc::accountJson(*change.account));
        c.print(result);
        return;
    }
    c.out() << change.message << '\n';
}

// Checks the name before asking for a password, and both before opening the database, so refused
// input does not touch it.
void addUser(Context& c, const UserArgs& o) {
    const QString name = text(o.name);
    if (std::optional<QString> why = svc::checkUserName(name)) usageError(*why);
    const QString password = newPassword(c);
    if (std::optional<QString> why = svc::checkNewPassword(password)) usageError(*why);
    std::unique_ptr<oplog::Database> db = openDatabase(c);
    report(
        c,
        svc::AccountAdmin(*db, c.site().log()).add(name, roleOf(o.role.value_or(0)), password, QString()));
}

void removeUser(Context& c, const UserArgs& o) {
    std::unique_ptr<oplog::Database> db = openDatabase(c);
    report(c, svc::AccountAdmin(*db, c.site().log()).remove(text(o.name), QString()));
}

// Opens the database before asking for the password, the reverse of addUser, because the user has
// to be looked up first.
void changePassword(Context& c, const UserArgs& o) {
    std::unique_ptr<oplog::Database> db = openDatabase(c);
    const QString name = text(o.name);
    // Asked only for a user that exists.
    svc::AccountStore store(*db);
    // An empty result can mean a failed query or an unknown name; the store's error text tells
    // them apart.
    if (!store.find(name)) {
        if (!store.error().isEmpty()) failed(store.error());
        failed(QStringLiteral("没有用户“%1”").arg(name));
    }
    const QString password = newPassword(c);
    report(c, svc::AccountAdmin(*db, c.site().log()).setPassword(name, password, QString()));
}

void changeRole(Context& c, const UserArgs& o) {
    std::unique_ptr<oplog::Database> db = openDatabase(c);
    // The role is dereferenced without a test because this command declares --role as required.
    report(c, svc::AccountAdmin(*db, c.site().log()).setRole(text(o.name), roleOf(*o.role), QString()));
}

void listUsers(Context& c, const UserArgs& o) {
    std::unique_ptr<oplog::Database> db = openDatabase(c);
    // Only list() is called on this object; it gets no log, where the commands that change
    // accounts pass the site's.
    svc::AccountAdmin admin(*db, nullptr);
    std::optional<std::vector<svc::Account>> accounts = admin.list();
    if (!accounts) failed(admin.error());
    std::vector<svc::Account> shown;
    // An account's role can be empty, and an empty optional equals no role. Such a user is left
    // out by any --role filter and shows as "unknown" in the unfiltered table.
    for (const svc::Account& a : *accounts)
        if (!o.role || a.role == roleOf(*o.role)) shown.push_back(a);
    // With no matching users this prints an empty array, while the table below still prints its
    // header row.
    if (c.json()) {
        QJsonArray list;
        for (const svc::Account& a : shown) list << svc::accountJson(a);
        c.print(list);
        return;
    }
    QList<QStringList> rows = {{"NAME", "ROLE", "CREATED", "CHANGED"}};
    for (const svc::Account& a : shown)
        rows << QStringList{a.name, a.role ? svc::roleKey(*a.role) : QStringLiteral("unknown"),
                            oplog::localTimeText(a.createdMs), oplog::localTimeText(a.changedMs)};
    c.printTable(rows);
}

}  // namespace

// Each command pairs a lambda that declares its arguments with a handler above; all fill the same
// UserArgs, so a handler may read only what its own lambda declares.
void addUserCommands(CLI::App& app, Context& context) {
    CLI::App* user = group(app, "user", "The users of glowd (the service) and their roles.");
    user->footer(
        "Roles: viewer (reads), operator (also content, transfers, clock), administrator (also "
        "registry, parameters, firmware, fonts, users). New passwords come from "
        "GLOWCTL_USER_PASSWORD, the first line of --password-file FILE, or a prompt; never from "
        "an argument.");
    command<UserArgs>(
        *user, context, "add", "Add a user (a password of 8 to 128 characters).",
        [](CLI::App& a, UserArgs& o) {
            positional(a, "NAME", o.name, "the user's name");
            choiceOption(a, "--role", o.role, kRoles, "the user's role (default viewer)");
        },
        addUser);
    command<UserArgs>(
        *user, context, "remove", "Remove a user; its logins end.",
        [](CLI::App& a, UserArgs& o) { positional(a, "NAME", o.name, "the user's name"); },
        removeUser);
    command<UserArgs>(
        *user, context, "passwd", "Give a user a new password; its logins end.",
        [](CLI::App& a, UserArgs& o) { positional(a, "NAME", o.name, "the user's name"); },
        changePassword);
    command<UserArgs>(
        *user, context, "role", "Give a user another role.",
        [](CLI::App& a, UserArgs& o) {
            positional(a, "NAME", o.name, "the user's name");
            choiceOption(a, "--role", o.role, kRoles, "the new role")->required();
        },
        changeRole);
    command<UserArgs>(
        *user, context, "list", "List the users.",
        [](CLI::App& a, UserArgs& o) {
            choiceOption(a, "--role", o.role, kRoles, "only the users of this role");
        },
        listUsers);
}

}  // namespace glow::ctl
