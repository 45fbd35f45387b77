/*
 * Turns a command line into one operation on the site and an exit code. run() builds a CLI11
 * parser whose options write straight into Context::options, lets the command groups add their
 * words, then parses; the chosen command's callback runs inside that parse. Commands reach the
 * site, the operations and the caller through Context, which builds them on first use from the
 * options, so nothing may ask for them before parsing is over. Errors travel as a thrown Failure
 * up to run(), which prints the message, closes the log and returns the code.
 */
#include "cli.h"

#include <termios.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "core/common/data_folder.h"
#include "help_format.h"

namespace glow::ctl {

// Does not return: the Failure unwinds through CLI11's parse call to the outer catch in run(). It
// is not a CLI::ParseError, so the inner handlers there let it pass.
void usageError(const QString& message) {
    throw Failure{kUsage, message};
}
void failed(const QString& message) {
    throw Failure{kFailed, message};
}

// ---------------------------------------------------------------- context

Context::Context(QTextStream& out, QTextStream& err) : out_(out), err_(err) {}

// Covers the paths on which run() returns without closing the log, such as --help. The body runs
// before the members are destroyed, so site_ is still alive here.
Context::~Context() {
    closeLog();
}

// An empty --data-dir counts as not given.
QString Context::dataDir() const {
    if (!options.dataDir.empty()) return text(options.dataDir);
    return dataFolderFromArguments({});  // $GLOWDESK_DATA_DIR, else the program's folder
}

ops::Site& Context::site() {
    if (!site_) {
        // The options are copied at this moment; changing them after the first call has no effect
        // on the site.
        ops::Site::Options o;
        o.dataDir = dataDir();
        o.timeoutMs = options.timeoutMs;
        o.database = text(options.database);
        o.program = QStringLiteral("glowctl");
        o.repairHint = QStringLiteral(
            "(commands that change the sign refuse to rewrite it unless --repair is given)");
        site_ = std::make_unique<ops::Site>(std::move(o));
    }
    return *site_;
}

ops::Operations& Context::ops() {
    // ops_ is built on the site, and being declared after site_ it is destroyed before it. Keep
    // that order of the members.
    if (!ops_) ops_ = std::make_unique<ops::Operations>(site());
    return *ops_;
}

namespace {

// Any kind other than Administrator is treated as the page password, here and in passwordName().
const char* passwordVariable(PasswordKind kind) {
    return kind == PasswordKind::Administrator ? "GLOWCTL_ADMIN_PASSWORD" : "GLOWCTL_PAGE_PASSWORD";
}

QString passwordName(PasswordKind kind) {
    return kind == PasswordKind::Administrator ? "the administrator password" : "the page password";
}

}  // namespace

const ops::Caller& Context::caller() {
    if (!caller_) {
        // The password as the environment, the file or the terminal gives it.
        auto source = [this](PasswordKind kind, const QString& what,
                             QString* whyNot) -> std::optional<QString> {
            // The environment wins over the file and the prompt. A variable that is set but empty
            // counts as missing, so the search goes on.
            if (QByteArray given = qgetenv(passwordVariable(kind)); !given.isEmpty())
                return QString::fromUtf8(given);
            // Once a password file is named, the prompt is out of play: an unreadable file is
            // refused with its reason, and an empty one gives an empty password.
            if (!options.passwordFile.empty()) {
                QFile file(text(options.passwordFile));
                if (!file.open(QIODevice::ReadOnly)) {
                    *whyNot = QString("cannot read the password file %1").arg(file.fileName());
                    return std::nullopt;
                }
                // Just the line ending is stripped, LF or CR LF, so "abc\r\n" gives "abc" while
                // blanks at the end stay part of the password.
                QByteArray line = file.readLine();
                while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
                return QString::fromUtf8(line);
            }
            // Stays empty when no prompt is set or the prompt has no terminal to ask at; the
            // message then lists the three ways to supply the password.
            std::optional<QString> typed;
            if (prompt)
                typed =
                    prompt(kind == PasswordKind::Administrator ? QStringLiteral("管理员密码: ")
                                                               : QStringLiteral("内核字库密码: "));
            if (!typed)
                *whyNot = QString(
                              "%1 needs %2: set %3, give --password-file FILE, or run it at a "
                              "terminal")
                              .arg(what, passwordName(kind), passwordVariable(kind));
            return typed;
        };
        ops::Caller caller;
        caller.program = QStringLiteral("glowctl");
        // The source captures this context, so the access object must not be used after the
        // context is gone.
        caller.access = ops::desktopPasswords(site().passwords(), source);
        caller.repairDamaged = options.repair;
        caller_ = std::move(caller);
    }
    return *caller_;
}

void Context::requireAccess(PasswordKind kind, const QString& what) {
    // The spec below is given a pointer into these bytes, so they need a name of their own that
    // lives until allow() has returned.
    const QByteArray name = what.toUtf8();
    const ops::OperationSpec guarded{name.constData(), ops::Access::Administer, kind};
    check(caller().access->allow(guarded));
}

void Context::closeLog() {
    // With no site made, as after a usage error found by the parser, there is no log to close.
    // Calling this must not create one.
    if (!site_) return;
    const QString warning = site_->closeLog(std::chrono::milliseconds(3000));
    if (warning.isEmpty()) return;
    err_ << "glowctl: warning: " << warning << '\n';
    err_.flush();
}

void Context::check(const ops::Outcome& outcome) {
    // Warnings are printed for successful outcomes too and do not change the exit code. They go
    // first because the lines below may throw.
    for (const QString& warning : outcome.warnings) err_ << warning << '\n';
    if (!outcome.warnings.isEmpty()) err_.flush();
    if (outcome.ok()) return;
    if (outcome.status == ops::Status::Invalid) usageError(outcome.message);
    failed(outcome.message);
}

std::optional<QString> terminalPasswordPrompt(const QString& prompt) {
    const int fd = STDIN_FILENO;
    termios saved{};
    // A pipe or file on standard input gives nothing, which caller() turns into its message. The
    // settings saved here are what the terminal gets back at the end.
    if (!isatty(fd) || tcgetattr(fd, &saved) != 0) return std::nullopt;
    QByteArray shown = prompt.toUtf8();
    // The prompt goes to standard error so that redirected output holds results alone.
    if (::write(STDERR_FILENO, shown.constData(), size_t(shown.size())) < 0) return std::nullopt;
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    // With ECHO off the Enter key would not show either; ECHONL still echoes the newline, so later
    // output starts on a fresh line.
    quiet.c_lflag |= ECHONL;
    // TCSAFLUSH also discards what was typed before the prompt appeared, so it cannot end up in
    // the password.
    tcsetattr(fd, TCSAFLUSH, &quiet);
    QByteArray line;
    char c = 0;
    while (line.size() < 1024 && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
    // Reading stops at a newline, at end of input, on an error or after 1024 bytes. This second
    // flush drops whatever is left of a longer line.
    tcsetattr(fd, TCSAFLUSH, &saved);
    if (line.endsWith('\r')) line.chop(1);
    return QString::fromUtf8(line);
}

void Context::print(const QJsonValue& value) {
    // QJsonDocument holds an array or an object at its top; a value that is neither comes out as
    // an empty object.
    QJsonDocument document =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    out_ << document.toJson(QJsonDocument::Indented);
}

void Context::printTable(const QList<QStringList>& rows) {
    // Two passes: the first finds the longest cell of each column, the second pads. With "BLOCK"
    // (5) over a cell of 7 characters the column is 7 wide and both are padded to 9. Rows may
    // differ in length, since a column's width is added when a row first reaches it.
    QList<int> widths;
    for (const QStringList& row : rows)
        for (int c = 0; c < row.size(); ++c) {
            if (widths.size() <= c) widths << 0;
            widths[c] = std::max(widths[c], int(row[c].size()));
        }
    for (const QStringList& row : rows) {
        // The last cell of a row is not padded, so lines carry no trailing blanks from the
        // alignment.
        QString line;
        for (int c = 0; c < row.size(); ++c)
            line += c + 1 < row.size() ? row[c].leftJustified(widths[c] + 2) : row[c];
        out_ << line << '\n';
    }
}

// ---------------------------------------------------------------- help

namespace {

// The exit codes named here repeat the ExitCode enum and have to change with it.
const char* const kFooter =
    "Works on glowdesk's data folder and on the sign controllers over their routes. "
    "Exit codes: 0 success, 1 the operation failed, 2 usage error.\n"
    "Parameter block commands need the administrator password, as in glowdesk: "
    "GLOWCTL_ADMIN_PASSWORD, the first line of --password-file FILE, or a prompt "
    "at a terminal.";

}  // namespace

// ---------------------------------------------------------------- building commands

CLI::App* group(CLI::App& parent, const std::string& name, const std::string& description) {
    CLI::App* sub = parent.add_subcommand(name, description);
    // Makes the bare group word a RequiredError, which usageText() turns into a list of the
    // commands that may follow.
    sub->require_subcommand(1);
    return sub;
}

CLI::Option* positional(CLI::App& app, const std::string& name, std::string& into,
                        const std::string& description) {
    // A name without dashes makes CLI11 bind by position, so the order of these calls is the order
    // of the words on the command line.
    return app.add_option(name, into, description)->required();
}

CLI::Option* textOption(CLI::App& app, const std::string& name, std::optional<std::string>& into,
                        const std::string& valueName, const std::string& description) {
    // The callback runs when the option was given, so an empty optional means "not given" and
    // differs from an empty text. It holds a reference: the field must outlive the parse, which
    // command() ensures by sharing Args with the callback.
    return app
        .add_option_function<std::string>(
            name, [&into](const std::string& value) { into = value; }, description)
        ->option_text(valueName);
}

CLI::Option* numberOption(CLI::App& app, const std::string& name, std::optional<int>& into, int low,
                          int high, const std::string& valueName, const std::string& description) {
    // Both bounds are allowed. The check runs before the callback, so a number out of range ends
    // as a usage error and is not stored.
    return app
        .add_option_function<int>(
            name, [&into](const int& value) { into = value; }, description)
        ->check(CLI::Range(low, high))
        ->option_text(valueName);
}

CLI::Option* choiceOption(CLI::App& app, const std::string& name, std::optional<int>& into,
                          const std::vector<std::string>& choices, const std::string& description) {
    // Joined for the help, for example "red|green|yellow".
    std::string names;
    for (const std::string& c : choices) names += (names.empty() ? "" : "|") + c;
    // The callback copies choices because it runs during the parse, after the caller's list is
    // gone. check() leaves the word as typed, so it is lowered before comparing, and the choices
    // themselves must be lower case. For red, green, yellow, the word GREEN stores 1.
    return app
        .add_option_function<std::string>(
            name,
            [&into, choices](const std::string& value) {
                for (size_t i = 0; i < choices.size(); ++i)
                    if (CLI::detail::to_lower(value) == choices[i]) into = int(i);
            },
            description)
        ->check(CLI::IsMember(choices, CLI::ignore_case))
        ->option_text(names);
}

// ---------------------------------------------------------------- the tool

namespace {

using Group = void (*)(CLI::App&, Context&);
// Every command group, in the order of the help.
const Group kGroups[] = {
    addRegistryCommands, addProgramCommands,  addControllerCommands,
    addClockCommands,  // after the program commands: it adds to "area"
    addAreaCommands,   // the same
    addTreeCommands,   // adds to "program" and "area"
    addLanCommands,      addTransferCommands, addFirmwareCommands,
    addLogCommands,  // log and availability
    addUserCommands,
};

// CLI11's "A subcommand is required" says little: name the word that is no
// command, or the commands that may follow.
QString usageText(const CLI::App& app, const CLI::ParseError& e) {
    // Follows the words that were recognised: for "area bogus" it stops at "area", with words
    // "area" and "bogus" left in remaining().
    const CLI::App* deepest = &app;
    std::string words;
    while (!deepest->get_subcommands().empty()) {
        deepest = deepest->get_subcommands().front();
        words += (words.empty() ? "" : " ") + deepest->get_name();
    }
    // The empty filter returns all subcommands that exist below, whereas the call without
    // arguments in the loop returns those found on the line.
    const std::vector<const CLI::App*> next = deepest->get_subcommands({});
    // On a command without subcommands a RequiredError concerns a missing argument, and CLI11's
    // own text already names it.
    if (dynamic_cast<const CLI::RequiredError*>(&e) == nullptr || next.empty())
        return QString::fromStdString(e.what());
    const std::vector<std::string> extra = app.remaining(true);
    // The blank belongs to the prefix so that both messages fit: "area bogus" with "glowctl area
    // --help", or plain "bogus" with "glowctl --help".
    const QString prefix = text(words.empty() ? words : words + ' ');
    if (!extra.empty())
        return QString("unknown command \"%1%2\" (glowctl %1--help lists them)")
            .arg(prefix, text(extra.front()));
    if (words.empty()) return "no command given (glowctl --help lists them)";
    QStringList names;
    for (const CLI::App* sub : next) names << text(sub->get_name());
    return QString("\"%1\" needs a command: %2").arg(text(words), names.join(", "));
}

}  // namespace

int run(const QStringList& arguments, QTextStream& out, QTextStream& err) {
    Context context(out, err);
    return run(arguments, context);
}

int run(const QStringList& arguments, Context& context) {
    QTextStream& out = context.out();
    QTextStream& err = context.err();
    CLI::App app(
        "Scripted access to glowdesk's site registry, program store and sign "
        "controllers.",
        "glowctl");
    // Formatter, footer and fallthrough are set before any command is added, because CLI11 copies
    // them into a subcommand when it is created.
    app.formatter(std::make_shared<cli::HelpFormatter>(cli::terminalWidth()));
    app.footer(kFooter);
    app.require_subcommand(1);
    app.fallthrough();  // global options may follow the command too
    app.add_option("--data-dir", context.options.dataDir,
                   "data folder (else $GLOWDESK_DATA_DIR, else the folder of the executable)")
        ->option_text("DIR");
    app.add_flag("--json", context.options.json, "machine-readable output");
    app.add_flag("--repair", context.options.repair,
                 "let commands rewrite a damaged set.dat with the part that could be loaded");
    // Accepts 1 to 600000 ms, ten minutes; without the option the field keeps its initial value.
    app.add_option("--timeout", context.options.timeoutMs,
                   "receive timeout for devices and servers whose record has none (default 1000)")
        ->check(CLI::Range(1, 600000))
        ->option_text("MS");
    app.add_option("--password-file", context.options.passwordFile,
                   "read the password that a guarded command needs from the first line of FILE")
        ->option_text("FILE");
    app.add_option("--database", context.options.database,
                   "the operation log: postgresql://[user@]host[:port]/db (the password from "
                   "~/.pgpass or PGPASSWORD) or a SQLite file (else $GLOW_DATABASE, else set.ini "
                   "[操作日志] 数据库, else glow.db in the data folder)")
        ->option_text("URL");
    for (Group add : kGroups) add(app, context);

    // CLI11 takes a word vector back to front, so "glowctl area list" becomes {"list", "area"}.
    // Index 0, the program's name, is left out, and an empty argument list gives no words.
    std::vector<std::string> words;
    for (qsizetype i = arguments.size() - 1; i >= 1; --i)
        words.push_back(arguments[i].toStdString());
    try {
        // Two levels, because usageError() throws from inside the inner handler and the outer one
        // has to catch that too. CallForHelp derives from ParseError and must stay first, or
        // --help would end as a usage error.
        try {
            // Also runs the command: its callback fires once the line has parsed and the global
            // options are set, including those written after the command.
            app.parse(std::move(words));
        } catch (const CLI::CallForHelp&) {
            out << QString::fromStdString(app.help());
            out.flush();
            return kSuccess;
        } catch (const CLI::ParseError& e) {
            usageError(usageText(app, e));
        }
        // Results go out before the log is closed, which may wait up to three seconds.
        out.flush();
        context.closeLog();
        return kSuccess;
    } catch (const Failure& f) {
        // Flushed first so that output the command already produced comes before the error
        // message.
        out.flush();
        err << "glowctl: " << f.message << '\n';
        err.flush();
        context.closeLog();
        return f.code;
    }
}

}  // namespace glow::ctl
