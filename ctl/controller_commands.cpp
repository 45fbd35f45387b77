// Commands on a sign's controller, by device name, over the device's route:
// the operations connect the slot themselves (no poller runs), directly or
// through the device's relay server, whose route word they learn from the
// online list.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "cli.h"

namespace glow::ctl {
namespace {

// Shared by the commands that name a device. Each binds the fields it needs and the rest keep
// their defaults, so yes stays false where no --yes is declared.
struct DeviceArgs {
    std::string device;
    bool yes = false;
    std::string block;
    std::string json;
};

void declareDevice(CLI::App& a, DeviceArgs& o) {
    positional(a, "DEVICE", o.device, "the sign's device name");
}
void declareConfirmed(CLI::App& a, DeviceArgs& o) {
    declareDevice(a, o);
    a.add_flag("--yes", o.yes, "go ahead (the command changes the controller)");
}
// DEVICE is declared first and so comes first on the line; block set adds JSON as the third word.
void declareBlock(CLI::App& a, DeviceArgs& o) {
    declareDevice(a, o);
    positional(a, "BLOCK", o.block, "one of the names that \"glowctl blocks\" lists");
}

void runMaintenance(Context& c, const DeviceArgs& o, MaintenanceCommand command, const char* what) {
    // Tested before the operation is called, so a missing --yes ends with exit 2 and the
    // controller is not contacted.
    if (ops::Operations::asksFirst(command) && !o.yes)
        usageError(QString("%1 changes the controller; add --yes to go ahead").arg(what));
    const MaintenanceOutcome outcome =
        c.value(c.ops().maintenance(c.caller(), ctl::text(o.device), command));
    c.out() << outcome.text << '\n';
}

// The two forms use different operations: the text is the maintenance outcome's own, while the
// JSON is built from the value that clock() returns.
void clockGet(Context& c, const DeviceArgs& o) {
    if (!c.json()) return runMaintenance(c, o, MaintenanceCommand::ReadClock, "clock get");
    c.print(ops::toJson(c.value(c.ops().clock(c.caller(), ctl::text(o.device)))));
}

// Takes the block from standard input for "-", from a file for "@block.json" (the name is what
// follows the @), else from the word itself. A JSON object starts with a brace, so neither mark
// can be confused with an inline block.
QJsonObject jsonArgument(const QString& text) {
    QByteArray bytes;
    if (text == "-") {
        QFile in;
        in.open(stdin, QIODevice::ReadOnly);
        // Reads to the end of input, so at a terminal the command waits until the input is closed.
        bytes = in.readAll();
    } else if (text.startsWith('@')) {
        QFile file(text.mid(1));
        if (!file.open(QIODevice::ReadOnly)) usageError(QString("cannot read %1").arg(text.mid(1)));
        bytes = file.readAll();
    } else {
        bytes = text.toUtf8();
    }
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Valid JSON is not enough: an array such as [1] is refused as well, since document.object()
    // would turn it into an empty object.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        usageError("the block must be a JSON object: " + error.errorString());
    return document.object();
}

void blockGet(Context& c, const DeviceArgs& o) {
    // Prints JSON with or without --json, in the form that block set accepts.
    c.print(c.value(c.ops().readBlock(c.caller(), ctl::text(o.device), ctl::text(o.block))));
}

void blockSet(Context& c, const DeviceArgs& o) {
    // The password before the block is read from a file or standard input.
    c.requireAccess(PasswordKind::Administrator, "block set");
    // The arguments are evaluated before the call, so a block that cannot be read or parsed ends
    // with exit 2 before writeBlock() starts.
    const ops::Result<ops::Nothing> written = c.ops().writeBlock(
        c.caller(), ctl::text(o.device), ctl::text(o.block), jsonArgument(ctl::text(o.json)));
    // There is no value to take from this result, so check() is used directly; the message is
    // printed once it has returned.
    c.check(written);
    c.out() << written.message << '\n';
}

void listBlocks(Context& c, const NoArgs&) {
    // A static list: neither the site nor a password is needed, and no device is contacted.
    const std::vector<ops::BlockInfo> blocks = ops::Operations::blocks();
    if (c.json()) return c.print(ops::toJsonArray(blocks));
    QList<QStringList> rows = {{"BLOCK", "CODE", "BYTES", "ACCESS"}};
    // Codes are padded to two hexadecimal digits, so 10 prints as 0x0a.
    for (const ops::BlockInfo& b : blocks)
        rows << QStringList{b.name, QString("0x%1").arg(b.code, 2, 16, QChar('0')),
                            QString::number(b.size), b.writable ? "get, set" : "get"};
    c.printTable(rows);
}

// confirmed decides whether --yes exists and has to agree with asksFirst(): a command that asks
// first but was added with false could not be confirmed. The callback keeps the pointer what, not
// a copy, so pass a string literal.
void maintenance(CLI::App& parent, Context& c, const std::string& name,
                 const std::string& description, MaintenanceCommand command, const char* what,
                 bool confirmed) {
    // Qualified because the parameter command hides the function template of that name.
    ctl::command<DeviceArgs>(parent, c, name, description,
                             confirmed ? declareConfirmed : declareDevice,
                             [command, what](Context& context, const DeviceArgs& o) {
                                 runMaintenance(context, o, command, what);
                             });
}

}  // namespace

void addControllerCommands(CLI::App& app, Context& c) {
    CLI::App* clock = group(app, "clock", "Read and set a controller's clock.");
    // Added directly and not through maintenance(), since clockGet() has a JSON form of its own.
    command<DeviceArgs>(*clock, c, "get", "Read the controller's clock (local time).",
                        declareDevice, clockGet)
        ->footer("With --json: {\"seconds\": ..., \"text\": ...}.");
    maintenance(*clock, c, "set", "Set the controller's clock to this PC's time.",
                MaintenanceCommand::SetClock, "clock set", false);
    // These three are added with true and so accept --yes, unlike clock set above.
    maintenance(app, c, "format", "Empty the controller's program directory.",
                MaintenanceCommand::Format, "format", true);
    maintenance(app, c, "factory-reset", "Restore the controller's factory settings.",
                MaintenanceCommand::FactoryReset, "factory-reset", true);
    maintenance(app, c, "restart", "Restart the controller.", MaintenanceCommand::Restart,
                "restart", true);
    // The empty braces make an empty declare function, which command() skips.
    command<NoArgs>(app, c, "blocks", "List the parameter blocks that block get/set know.", {},
                    listBlocks);
    CLI::App* block =
        group(app, "block", "Read and write a controller's parameter blocks as JSON.");
    command<DeviceArgs>(*block, c, "get",
                        "Read a parameter block as JSON (administrator password).", declareBlock,
                        blockGet);
    command<DeviceArgs>(
        *block, c, "set",
        "Write a parameter block given as JSON, as block get prints it (administrator "
        "password).",
        [](CLI::App& a, DeviceArgs& o) {
            declareBlock(a, o);
            positional(a, "JSON", o.json, "the block inline, @FILE, or - for standard input");
        },
        blockSet)
        ->footer(
            "Every field must be present. A new screen size in \"display\" resets the sign's areas "
            "to "
            "the whole screen, as the parameter dialog does.");
}

}  // namespace glow::ctl
