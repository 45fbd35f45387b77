// glowctl: the command-line face of glowdesk's core, for scripts, scheduled
// jobs and monitoring. It works on the same data folder and reaches the
// controllers through glowlink over the same routes.
#pragma once

#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <functional>
#include <memory>
#include <optional>

#include "common/message_service.h"

namespace glow {
class Ccust;
class SignTable;
class CPro;
class BitPlanePreviewRenderer;
class GlowLink;
}  // namespace glow

namespace glow::ctl {

enum ExitCode { kSuccess = 0, kFailed = 1, kUsage = 2 };

// Raised by a command for a usage error (exit 2) or a failed operation (exit 1).
struct Failure {
    ExitCode code;
    QString message;
};
[[noreturn]] void usageError(const QString& message);
[[noreturn]] void failed(const QString& message);

// Message boxes become lines: information is kept for the command to print,
// confirmations are answered Yes (the command line is explicit already).
class CollectingMessages : public MessageService {
public:
    void inform(QWidget*, const QString& text) override { texts << text; }
    bool confirm(QWidget*, const QString& text) override {
        texts << text;
        return true;
    }
    void error(QWidget*, const QString& text) override { texts << text; }
    QStringList texts;
};

// What a command was given after its words.
class Arguments {
public:
    QStringList positional;
    QMap<QString, QString> options;  // "--name value" and "--flag" (empty value)

    bool has(const QString& option) const { return options.contains(option); }
    QString value(const QString& option) const { return options.value(option); }
    // The option as a decimal integer within [low, high]; a usage error otherwise.
    std::optional<int> integer(const QString& option, int low, int high) const;
    QString positionalAt(int i, const char* what) const;
};

// The data folder and what is loaded from it, on first use.
class Context {
public:
    Context(QString dataDir, bool json, int timeoutMs, QTextStream& out, QTextStream& err);
    ~Context();

    Ccust& site();
    SignTable& signs();
    CPro& store();  // after site(): the programs of every sign are loaded
    GlowLink& link();
    CollectingMessages& messages() { return messages_; }

    // The index of the device with this name; a failure when there is none.
    int deviceByName(const QString& name);

    bool json() const { return json_; }
    int timeoutMs() const { return timeoutMs_; }
    const QString& dataDir() const { return dataDir_; }
    QTextStream& out() { return out_; }
    QTextStream& err() { return err_; }
    void print(const QJsonValue& value);
    // Rows of cells as aligned columns, the first row the heading.
    void printTable(const QList<QStringList>& rows);

private:
    QString dataDir_;
    bool json_;
    int timeoutMs_;
    QTextStream& out_;
    QTextStream& err_;
    CollectingMessages messages_;
    std::unique_ptr<Ccust> site_;
    std::unique_ptr<SignTable> signs_;
    std::unique_ptr<BitPlanePreviewRenderer> previews_;
    std::unique_ptr<CPro> store_;
    std::unique_ptr<GlowLink> link_;
};

struct Command {
    QStringList words;    // "device", "add"
    QString synopsis;     // positional arguments and options
    QString summary;      // one line
    QString details;      // what --help adds
    QStringList options;  // accepted options, with "=" when they take a value ("--name=")
    std::function<void(Context&, const Arguments&)> run;
};

// The commands of each area.
void addRegistryCommands(QList<Command>& commands);
void addProgramCommands(QList<Command>& commands);
void addControllerCommands(QList<Command>& commands);

// The whole tool: returns the exit code.
int run(const QStringList& arguments, QTextStream& out, QTextStream& err);

}  // namespace glow::ctl
