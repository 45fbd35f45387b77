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

#include "common/data_folder.h"
#include "common/decimal.h"
#include "common/gbk.h"
#include "content/clock_preview.h"
#include "content/renderers.h"
#include "device/link.h"
#include "help_format.h"
#include "oplog/log_settings.h"
#include "oplog/operation_log.h"
#include "programs/cpro.h"
#include "programs/planned_sizes.h"
#include "programs/preview.h"
#include "programs/sign_table.h"
#include "site/ccust.h"

namespace glow::ctl {

void usageError(const QString& message) {
    throw Failure{kUsage, message};
}
void failed(const QString& message) {
    throw Failure{kFailed, message};
}

// ---------------------------------------------------------------- context

Context::Context(QTextStream& out, QTextStream& err) : out_(out), err_(err) {}

Context::~Context() {
    closeLog();
}

LogSettings Context::logSettings() {
    QString error;
    std::optional<LogSettings> settings =
        glow::logSettings(dataDir(), text(options.database), &error);
    if (!settings) failed(error);
    return *settings;
}

oplog::OperationLog* Context::log() {
    if (!log_) {
        QString error;
        const std::optional<LogSettings> settings =
            glow::logSettings(dataDir(), text(options.database), &error);
        // A wrong setting must not stop the operation: it goes unlogged, with a word.
        if (!settings) {
            std::lock_guard lock(logMutex_);
            if (logFailure_.isEmpty()) logFailure_ = error;
            return nullptr;
        }
        log_ = openOperationLog(*settings, QStringLiteral("glowctl"), [this](const QString& why) {
            std::lock_guard lock(logMutex_);
            if (logFailure_.isEmpty()) logFailure_ = why;
        });
    }
    return log_.get();
}

void Context::closeLog() {
    // Without a writer only a wrong setting can have something to say.
    bool unwritten = !log_;
    oplog::OperationLog::Closed closed;
    if (log_) {
        closed = log_->close(std::chrono::milliseconds(3000));
        // A failure that a later try got past left nothing behind.
        unwritten = !log_->lastError().isEmpty() || closed.spooled > 0 || closed.lost > 0;
        log_.reset();
    }
    QString failure;
    {
        std::lock_guard lock(logMutex_);
        failure = logFailure_;
        logFailure_.clear();
    }
    if (failure.isEmpty() || !unwritten) return;
    err_ << "glowctl: warning: the operation log could not be written: " << failure;
    if (closed.spooled > 0)
        err_ << QString(" (%1 entries wait in %2 for the next run)")
                    .arg(closed.spooled)
                    .arg(QDir(dataDir()).filePath(QString::fromLatin1(kLogSpoolFile)));
    if (closed.lost > 0) err_ << QString(" (%1 entries are lost)").arg(closed.lost);
    err_ << '\n';
    err_.flush();
}

QString Context::dataDir() const {
    if (!options.dataDir.empty()) return text(options.dataDir);
    return dataFolderFromArguments({});  // $GLOWDESK_DATA_DIR, else the program's folder
}

Ccust& Context::site() {
    if (!site_) {
        try {
            auto site = std::make_unique<Ccust>(dataDir());
            site->loadTables();
            site_ = std::move(site);
        } catch (const SettingsError& e) {
            failed(e.describe());
        }
    }
    return *site_;
}

SignTable& Context::signs() {
    if (!signs_) signs_ = std::make_unique<SignTable>();
    return *signs_;
}

CPro& Context::store() {
    if (!store_) {
        // Previews the store rebuilds (a list file opened) drawn as glowdesk
        // draws them: text in the controller's font, clocks at this moment.
        previews_ = std::make_unique<ContentPreviewRenderer>();
        previews_->setClockRenderer([](const AreaRecord& area, const AreaPlace&) {
            return renderClockArea(area, QDateTime::currentDateTime());
        });
        store_ = std::make_unique<CPro>(signs(), dataDir(), *previews_);
        store_->setRepairAll(options.repair);
    }
    return *store_;
}

GlowLink& Context::link() {
    if (!link_) link_ = std::make_unique<GlowLink>();
    return *link_;
}

PasswordStore& Context::passwords() {
    if (!passwords_) passwords_ = std::make_unique<PasswordStore>(dataDir());
    return *passwords_;
}

int Context::deviceByName(const QString& name) {
    QByteArray wanted = toGbk(name);
    for (int d = 0; d < kDeviceCount; ++d)
        if (site().devices[d].inUse() && fieldBytes(site().devices[d].name) == wanted) return d;
    failed(QString("no device named \"%1\"").arg(name));
}

int Context::loadedSign(const QString& name) {
    int device = deviceByName(name);
    loadSign(device);
    return device;
}

void Context::loadSign(int device) {
    if (loaded_.empty()) loaded_.resize(kDeviceCount);
    if (device < 0 || device >= kDeviceCount || loaded_[device]) return;
    applyPlannedSize(site(), signs(), device);
    QString reason;
    switch (store().ensureLoaded(device, &reason)) {
        case CPro::LoadOutcome::Damaged:
            err_ << damagedSignsText(
                        {{device, fromGbk(fieldBytes(site().devices[device].name)), reason}})
                 << (options.repair ? QString()
                                    : QStringLiteral("\n(commands that change the sign refuse "
                                                     "to rewrite it unless --repair is given)"))
                 << '\n';
            break;
        case CPro::LoadOutcome::Failed:
            failed(reason);
        default:
            break;
    }
    loaded_[device] = true;
}

namespace {

const char* passwordVariable(PasswordKind kind) {
    return kind == PasswordKind::Administrator ? "GLOWCTL_ADMIN_PASSWORD" : "GLOWCTL_PAGE_PASSWORD";
}

QString passwordName(PasswordKind kind) {
    return kind == PasswordKind::Administrator ? "the administrator password" : "the page password";
}

}  // namespace

void Context::requireAccess(PasswordKind kind, const QString& what) {
    const int k = int(kind);
    if (accessGranted_[k]) return;
    // A damaged store can say yes to nothing: no prompt, the reason.
    if (const QString damage = passwords().damage(kind); !damage.isEmpty()) failed(damage);
    std::optional<QString> given;
    if (QByteArray fromEnvironment = qgetenv(passwordVariable(kind)); !fromEnvironment.isEmpty()) {
        given = QString::fromUtf8(fromEnvironment);
    } else if (!options.passwordFile.empty()) {
        QFile file(text(options.passwordFile));
        if (!file.open(QIODevice::ReadOnly))
            failed(QString("cannot read the password file %1").arg(file.fileName()));
        QByteArray line = file.readLine();
        while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
        given = QString::fromUtf8(line);
    } else if (prompt) {
        given = prompt(kind == PasswordKind::Administrator ? QStringLiteral("管理员密码: ")
                                                           : QStringLiteral("内核字库密码: "));
    }
    if (!given)
        failed(QString("%1 needs %2: set %3, give --password-file FILE, or run it at a terminal")
                   .arg(what, passwordName(kind), passwordVariable(kind)));
    if (!passwords().matches(kind, *given))
        failed(QString("密码错误 (%1 does not match)").arg(passwordName(kind)));
    accessGranted_[k] = true;
}

QString describeLinkResult(int32_t result) {
    static const QMap<int32_t, QString> meanings = {
        {-1, "slot not open"},
        {-2, "send failed"},
        {-3, "no reply in time"},
        {-4, "bad start bytes"},
        {-5, "reply to another command"},
        {-6, "bad length or no reply"},
        {-7, "bad transport or reply type"},
        {-10, "CRC mismatch"},
        {-100, "stopped"},
        {-101, "reply for another packet or program, after every retry"},
    };
    if (result > 0) return QString("result %1 (controller status)").arg(result);
    return QString("result %1 (%2)").arg(result).arg(meanings.value(result, "link error"));
}

std::optional<QString> terminalPasswordPrompt(const QString& prompt) {
    const int fd = STDIN_FILENO;
    termios saved{};
    if (!isatty(fd) || tcgetattr(fd, &saved) != 0) return std::nullopt;
    QByteArray shown = prompt.toUtf8();
    if (::write(STDERR_FILENO, shown.constData(), size_t(shown.size())) < 0) return std::nullopt;
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(fd, TCSAFLUSH, &quiet);
    QByteArray line;
    char c = 0;
    while (line.size() < 1024 && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
    tcsetattr(fd, TCSAFLUSH, &saved);
    if (line.endsWith('\r')) line.chop(1);
    return QString::fromUtf8(line);
}

void Context::print(const QJsonValue& value) {
    QJsonDocument document =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    out_ << document.toJson(QJsonDocument::Indented);
}

void Context::printTable(const QList<QStringList>& rows) {
    QList<int> widths;
    for (const QStringList& row : rows)
        for (int c = 0; c < row.size(); ++c) {
            if (widths.size() <= c) widths << 0;
            widths[c] = std::max(widths[c], int(row[c].size()));
        }
    for (const QStringList& row : rows) {
        QString line;
        for (int c = 0; c < row.size(); ++c)
            line += c + 1 < row.size() ? row[c].leftJustified(widths[c] + 2) : row[c];
        out_ << line << '\n';
    }
}

// ---------------------------------------------------------------- help

namespace {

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
    sub->require_subcommand(1);
    return sub;
}

CLI::Option* positional(CLI::App& app, const std::string& name, std::string& into,
                        const std::string& description) {
    return app.add_option(name, into, description)->required();
}

CLI::Option* textOption(CLI::App& app, const std::string& name, std::optional<std::string>& into,
                        const std::string& valueName, const std::string& description) {
    return app
        .add_option_function<std::string>(
            name, [&into](const std::string& value) { into = value; }, description)
        ->option_text(valueName);
}

CLI::Option* numberOption(CLI::App& app, const std::string& name, std::optional<int>& into, int low,
                          int high, const std::string& valueName, const std::string& description) {
    return app
        .add_option_function<int>(
            name, [&into](const int& value) { into = value; }, description)
        ->check(CLI::Range(low, high))
        ->option_text(valueName);
}

CLI::Option* choiceOption(CLI::App& app, const std::string& name, std::optional<int>& into,
                          const std::vector<std::string>& choices, const std::string& description) {
    std::string names;
    for (const std::string& c : choices) names += (names.empty() ? "" : "|") + c;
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
    addRegistryCommands,
    addProgramCommands,
    addControllerCommands,
    addClockCommands,  // after the program commands: it adds to "area"
    addAreaCommands,   // the same
    addTreeCommands,   // adds to "program" and "area"
    addLanCommands,
    addTransferCommands,
    addFirmwareCommands,
    addLogCommands,  // log and availability
    addUserCommands,
};

// CLI11's "A subcommand is required" says little: name the word that is no
// command, or the commands that may follow.
QString usageText(const CLI::App& app, const CLI::ParseError& e) {
    const CLI::App* deepest = &app;
    std::string words;
    while (!deepest->get_subcommands().empty()) {
        deepest = deepest->get_subcommands().front();
        words += (words.empty() ? "" : " ") + deepest->get_name();
    }
    const std::vector<const CLI::App*> next = deepest->get_subcommands({});
    if (dynamic_cast<const CLI::RequiredError*>(&e) == nullptr || next.empty())
        return QString::fromStdString(e.what());
    const std::vector<std::string> extra = app.remaining(true);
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

    std::vector<std::string> words;
    for (qsizetype i = arguments.size() - 1; i >= 1; --i)
        words.push_back(arguments[i].toStdString());
    try {
        try {
            app.parse(std::move(words));
        } catch (const CLI::CallForHelp&) {
            out << QString::fromStdString(app.help());
            out.flush();
            return kSuccess;
        } catch (const CLI::ParseError& e) {
            usageError(usageText(app, e));
        }
        out.flush();
        context.closeLog();
        return kSuccess;
    } catch (const Failure& f) {
        out.flush();
        err << "glowctl: " << f.message << '\n';
        err.flush();
        context.closeLog();
        return f.code;
    }
}

}  // namespace glow::ctl
