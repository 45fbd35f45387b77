#include "cli.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "common/data_folder.h"
#include "common/decimal.h"
#include "common/gbk.h"
#include "device/link.h"
#include "programs/cpro.h"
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

std::optional<int> Arguments::integer(const QString& option, int low, int high) const {
    if (!has(option)) return std::nullopt;
    auto n = parseDecimal(value(option));
    if (!n) usageError(conversionErrorText(option, value(option)));
    if (*n < low || *n > high)
        usageError(QString("%1 must be between %2 and %3").arg(option).arg(low).arg(high));
    return *n;
}

QString Arguments::positionalAt(int i, const char* what) const {
    if (i >= positional.size()) usageError(QString("missing %1").arg(what));
    return positional[i];
}

Context::Context(QString dataDir, bool json, int timeoutMs, QTextStream& out, QTextStream& err)
    : dataDir_(std::move(dataDir)), json_(json), timeoutMs_(timeoutMs), out_(out), err_(err) {}

Context::~Context() = default;

Ccust& Context::site() {
    if (!site_) {
        try {
            auto site = std::make_unique<Ccust>(dataDir_);
            site->loadTables();
            site_ = std::move(site);
        } catch (const ConversionError& e) {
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
        previews_ = std::make_unique<BitPlanePreviewRenderer>();
        store_ = std::make_unique<CPro>(signs(), dataDir_, messages_, *previews_);
        QList<DamagedSign> damaged = store_->loadAll(site());
        if (!damaged.isEmpty()) err_ << damagedSignsText(damaged) << '\n';
    }
    return *store_;
}

GlowLink& Context::link() {
    if (!link_) link_ = std::make_unique<GlowLink>();
    return *link_;
}

int Context::deviceByName(const QString& name) {
    QByteArray wanted = toGbk(name);
    for (int d = 0; d < kDeviceCount; ++d)
        if (site().devices[d].inUse() && fieldBytes(site().devices[d].name) == wanted) return d;
    failed(QString("no device named \"%1\"").arg(name));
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

namespace {

const char* const kGlobalHelp =
    "Usage: glowctl [--data-dir DIR] [--json] [--timeout MS] COMMAND [ARGUMENTS]\n"
    "\n"
    "Works on glowdesk's data folder (--data-dir, else $GLOWDESK_DATA_DIR, else the\n"
    "folder of the executable) and on the sign controllers over their routes.\n"
    "\n"
    "  --json        machine-readable output\n"
    "  --timeout MS  receive timeout for devices and servers whose record has none\n"
    "                (default 1000)\n"
    "\n"
    "Exit codes: 0 success, 1 the operation failed, 2 usage error.\n"
    "\n"
    "Commands (COMMAND --help tells more):\n";

QString helpOf(const Command& command) {
    QString text = "Usage: glowctl " + command.words.join(' ');
    if (!command.synopsis.isEmpty()) text += ' ' + command.synopsis;
    text += "\n\n" + command.summary + '\n';
    if (!command.details.isEmpty()) text += '\n' + command.details + '\n';
    return text;
}

// The command whose words start the remaining arguments (the longest match).
const Command* find(const QList<Command>& commands, const QStringList& words, int* used) {
    const Command* best = nullptr;
    for (const Command& c : commands) {
        if (c.words.size() > words.size()) continue;
        if (std::equal(c.words.begin(), c.words.end(), words.begin()) &&
            (!best || c.words.size() > best->words.size()))
            best = &c;
    }
    if (best) *used = int(best->words.size());
    return best;
}

Arguments parse(const Command& command, const QStringList& rest) {
    Arguments args;
    for (int i = 0; i < rest.size(); ++i) {
        const QString& a = rest[i];
        if (!a.startsWith("--") || a == "--") {
            args.positional << a;
            continue;
        }
        QString name = a, value;
        bool inlineValue = false;
        if (int eq = a.indexOf('='); eq > 0) {
            name = a.left(eq);
            value = a.mid(eq + 1);
            inlineValue = true;
        }
        if (command.options.contains(name + '=')) {
            if (!inlineValue) {
                if (i + 1 >= rest.size()) usageError(QString("%1 needs a value").arg(name));
                value = rest[++i];
            }
        } else if (!command.options.contains(name) || inlineValue) {
            usageError(QString("unknown option %1 for \"%2\"").arg(a, command.words.join(' ')));
        }
        args.options.insert(name, value);
    }
    return args;
}

}  // namespace

int run(const QStringList& arguments, QTextStream& out, QTextStream& err) {
    QList<Command> commands;
    addRegistryCommands(commands);
    addProgramCommands(commands);
    addControllerCommands(commands);

    QString dataDir;
    bool json = false;
    int timeoutMs = 1000;
    int i = 1;
    try {
        for (; i < arguments.size() && arguments[i].startsWith("--"); ++i) {
            const QString& a = arguments[i];
            if (a == "--help" || a == "-h") {
                out << kGlobalHelp;
                for (const Command& c : commands)
                    out << "  " << (c.words.join(' ') + ' ' + c.synopsis).leftJustified(58) << ' '
                        << c.summary << '\n';
                return kSuccess;
            }
            if (a == "--json") {
                json = true;
            } else if (a == "--data-dir" && i + 1 < arguments.size()) {
                dataDir = arguments[++i];
            } else if (a.startsWith("--data-dir=")) {
                dataDir = a.mid(11);
            } else if (a == "--timeout" && i + 1 < arguments.size()) {
                auto n = parseDecimal(arguments[++i]);
                if (!n || *n <= 0) usageError("--timeout needs a number of milliseconds above 0");
                timeoutMs = *n;
            } else {
                usageError(QString("unknown option %1").arg(a));
            }
        }
        if (dataDir.isEmpty()) dataDir = dataFolderFromArguments({arguments.value(0)});
        QStringList rest = arguments.mid(i);
        if (rest.isEmpty()) usageError("no command given (glowctl --help lists them)");
        int used = 0;
        const Command* command = find(commands, rest, &used);
        if (!command)
            usageError(
                QString("unknown command \"%1\" (glowctl --help lists them)").arg(rest.join(' ')));
        rest = rest.mid(used);
        if (rest.contains("--help") || rest.contains("-h")) {
            out << helpOf(*command);
            return kSuccess;
        }
        Arguments args = parse(*command, rest);
        Context context(dataDir, json, timeoutMs, out, err);
        command->run(context, args);
        out.flush();
        return kSuccess;
    } catch (const Failure& f) {
        out.flush();
        err << "glowctl: " << f.message << '\n';
        err.flush();
        return f.code;
    }
}

}  // namespace glow::ctl
