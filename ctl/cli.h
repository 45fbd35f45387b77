// glowctl: the command-line face of the site's operations (ops/), for
// scripts, scheduled jobs and monitoring. It works on glowdesk's data folder
// and reaches the controllers through glowlink over the same routes. The
// command line is parsed by CLI11; every command parses its input, calls one
// operation and prints its result.
//
// Adding a command group (one file per group, e.g. ctl/content_commands.cpp):
//  1. Write `void addContentCommands(CLI::App& app, Context& context)` that
//     makes the group's word with group(app, "content", "...") and its
//     subcommands with command<Args>(parent, context, "name", "one line",
//     declare, run): `declare` binds the positionals and options to the
//     fields of a fresh Args (use the option helpers below for names,
//     numbers and choices), `run(Context&, const Args&)` does the work once
//     the whole line has parsed. A command that is a single word takes the
//     app itself as parent.
//  2. Declare the function at the end of this file, list it in kGroups in
//     cli.cpp and add the file to ctl/CMakeLists.txt.
// In `run`: call the operation through context.ops() with context.caller(),
// take its value with context.value(result) (a refused or failed operation
// exits 1 with its message, an invalid request 2), and print through
// context.out(): as JSON with context.print() when context.json(), else as
// text or context.printTable(). A usage error of the command line itself is
// usageError() (exit 2).
#pragma once

#include <CLI/CLI.hpp>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/common/password_store.h"
#include "ops/json.h"
#include "ops/operations.h"
#include "ops/site.h"

namespace glow::ctl {

enum ExitCode { kSuccess = 0, kFailed = 1, kUsage = 2 };

// Raised by a command for a usage error (exit 2) or a failed operation (exit 1).
struct Failure {
    ExitCode code;
    QString message;
};
[[noreturn]] void usageError(const QString& message);
[[noreturn]] void failed(const QString& message);

// Meaning of an exchange result (a link error or the controller's status),
// for messages.
using ops::describeLinkResult;

// Where a guarded command gets its password when no environment variable or
// file gives one: a prompt that does not echo. Returns nothing when there is
// no terminal to ask at.
using PasswordPrompt = std::function<std::optional<QString>(const QString& prompt)>;
// The prompt on the controlling terminal of standard input, echo off.
std::optional<QString> terminalPasswordPrompt(const QString& prompt);

// The global options, the site and the caller (made on first use), and the
// output streams.
class Context {
public:
    Context(QTextStream& out, QTextStream& err);
    ~Context();

    // The global options, set by the parser before any command runs.
    struct Options {
        std::string dataDir;  // else $GLOWDESK_DATA_DIR, else the program's folder
        bool json = false;
        bool repair = false;   // damaged set.dat files may be rewritten
        int timeoutMs = 1000;  // for devices and servers whose record has none
        std::string passwordFile;
        std::string database;  // else $GLOW_DATABASE, set.ini, glow.db in the data folder
    } options;
    PasswordPrompt prompt = terminalPasswordPrompt;

    // The operations on the data folder's site, read on first use.
    ops::Operations& ops();
    ops::Site& site();
    // glowctl as the log names it (the OS user), with the desktop's
    // passwords asked for on demand: the environment variable
    // GLOWCTL_ADMIN_PASSWORD or GLOWCTL_PAGE_PASSWORD, else the first line
    // of --password-file, else the prompt; once per run.
    const ops::Caller& caller();

    // Refuses (exit 1) unless the password of `kind` is given as above.
    // `what` names the command in the messages.
    void requireAccess(PasswordKind kind, const QString& what);

    // Writes what the log still has queued (waiting a little), and warns
    // once on the error stream when entries could not be written. Called
    // after the command.
    void closeLog();

    // The outcome of an operation: its warnings on the error stream, then,
    // unless it went through, the end of the command with its message
    // (exit 2 for an invalid request, else 1).
    void check(const ops::Outcome& outcome);
    template <class T>
    T value(ops::Result<T> result) {
        check(result);
        return std::move(result.value);
    }
    // The same for an operation whose summary goes out with --json even
    // when it failed (once the summary has something to say).
    template <class T>
    T summary(ops::Result<T> result, bool said) {
        if (!result.ok() && said && json()) print(toJson(result.value));
        return value(std::move(result));
    }

    bool json() const { return options.json; }
    QString dataDir() const;
    QTextStream& out() { return out_; }
    QTextStream& err() { return err_; }
    void print(const QJsonValue& value);
    // Rows of cells as aligned columns, the first row the heading.
    void printTable(const QList<QStringList>& rows);

private:
    QTextStream& out_;
    QTextStream& err_;
    std::unique_ptr<ops::Site> site_;
    std::unique_ptr<ops::Operations> ops_;
    std::optional<ops::Caller> caller_;
};

// ---------------------------------------------------------------- building commands

// A command line word as text (arguments arrive as UTF-8).
inline QString text(const std::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// The arguments of a command that takes none.
struct NoArgs {};

// A word that only groups subcommands ("device" of "device add").
CLI::App* group(CLI::App& parent, const std::string& name, const std::string& description);

// A subcommand whose arguments bind to the fields of a fresh Args; `run`
// gets them once the whole command line has parsed.
template <class Args>
CLI::App* command(CLI::App& parent, Context& context, const std::string& name,
                  const std::string& description, std::function<void(CLI::App&, Args&)> declare,
                  std::function<void(Context&, const Args&)> run) {
    CLI::App* sub = parent.add_subcommand(name, description);
    auto args = std::make_shared<Args>();
    if (declare) declare(*sub, *args);
    sub->callback([&context, args, run] { run(context, *args); });
    return sub;
}

// Option helpers: the value's name as it shows in the help, and checks that
// make a bad value a usage error before the command runs.
CLI::Option* positional(CLI::App& app, const std::string& name, std::string& into,
                        const std::string& description);
CLI::Option* textOption(CLI::App& app, const std::string& name, std::optional<std::string>& into,
                        const std::string& valueName, const std::string& description);
CLI::Option* numberOption(CLI::App& app, const std::string& name, std::optional<int>& into, int low,
                          int high, const std::string& valueName, const std::string& description);
// One of `choices` (case-insensitive); the value is the choice's index.
CLI::Option* choiceOption(CLI::App& app, const std::string& name, std::optional<int>& into,
                          const std::vector<std::string>& choices, const std::string& description);

// The whole tool: returns the exit code.
int run(const QStringList& arguments, QTextStream& out, QTextStream& err);
// The same, with the context prepared by the caller (tests set the prompt).
int run(const QStringList& arguments, Context& context);

// ---------------------------------------------------------------- command groups

void addRegistryCommands(CLI::App& app, Context& context);
void addProgramCommands(CLI::App& app, Context& context);
void addControllerCommands(CLI::App& app, Context& context);
void addClockCommands(CLI::App& app, Context& context);
void addAreaCommands(CLI::App& app, Context& context);
void addTreeCommands(CLI::App& app, Context& context);
void addLanCommands(CLI::App& app, Context& context);
void addTransferCommands(CLI::App& app, Context& context);
void addFirmwareCommands(CLI::App& app, Context& context);
void addLogCommands(CLI::App& app, Context& context);
void addUserCommands(CLI::App& app, Context& context);

}  // namespace glow::ctl
