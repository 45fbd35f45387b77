// Program transfers from the command line, through the same logic as the
// transfer dialog: send (download a sign's programs, optionally read back),
// fetch (upload a controller's programs into the sign's store) and
// group-send (one sign's programs to many signs, in cycles, over the direct
// links and every relay server in parallel).
#include <QJsonArray>
#include <QJsonObject>
#include <chrono>
#include <thread>

#include "cli.h"
#include "programs/cpro.h"
#include "programs/sign_table.h"
#include "site/ccust.h"
#include "transfer/download.h"
#include "transfer/group_send.h"
#include "transfer/transfer_workers.h"
#include "transfer/upload.h"
#include "transfer_session.h"

namespace glow::ctl {
namespace {

// A transfer's message with the failing exchange named, so that the cause
// shows ("下发节目失败 (result -1: slot not open)").
QString withResult(const QString& message, int32_t result, const TransferSession& session) {
    QString text = message;
    if (result != 0 && !message.isEmpty())
        text = QString("%1 (%2)").arg(message, describeLinkResult(result));
    if (const QString why = session.cause(); !why.isEmpty() && result != 0) text += "; " + why;
    return text;
}

// A failure after the summary: with --json the summary still goes out.
[[noreturn]] void failedWith(Context& c, const QJsonObject& summary, const QString& message) {
    if (c.json()) c.print(summary);
    failed(message);
}

struct SendArgs {
    std::string device;
    bool verify = false;
};

void sendPrograms(Context& c, const SendArgs& o) {
    TransferSession session(c);
    const int device = session.useCurrent(text(o.device));
    session.open(device);
    ProgramDownload download(session.desk(), session.stop());
    const ProgramDownload::Outcome outcome = download.run(session.view(), o.verify);
    QJsonObject summary{{"device", session.deviceName(device)},
                        {"programs", outcome.programs},
                        {"programsSent", outcome.programsSent},
                        {"frames", qint64(outcome.frames)},
                        {"bytes", qint64(outcome.bytes)},
                        {"sent", outcome.sent},
                        {"message", outcome.message}};
    if (o.verify) summary["verified"] = outcome.verified;
    if (outcome.result != 0) summary["result"] = outcome.result;
    if (!outcome.storeMessage.isEmpty()) summary["storeMessage"] = outcome.storeMessage;
    if (!outcome.sent || (o.verify && !outcome.verified))
        failedWith(c, summary, withResult(outcome.message, outcome.result, session));
    if (!outcome.storeMessage.isEmpty()) failedWith(c, summary, outcome.storeMessage);
    if (c.json())
        c.print(summary);
    else
        c.out() << outcome.message << '\n';
}

struct FetchArgs {
    std::string device;
};

void fetchPrograms(Context& c, const FetchArgs& o) {
    TransferSession session(c);
    const int device = session.useCurrent(text(o.device));
    session.open(device);
    session.fetchBlocks(device);
    TransferState shared;
    ProgramUpload upload(session.desk(), shared, session.fonts(), session.stop());
    QStringList told;
    auto inform = [&](const QString& t) { told << t; };
    QJsonObject summary{{"device", session.deviceName(device)}};
    if (!upload.begin(device, inform)) failedWith(c, summary, told.join('\n'));
    if (!upload.arm(inform)) {
        upload.finish();  // the programs as they were
        failedWith(c, summary, told.join('\n'));
    }
    const ProgramUpload::Outcome outcome = upload.run(session.view());
    // The store takes the received programs, or gets its own back.
    const bool taken = upload.finish();
    summary["programs"] = outcome.programs;
    summary["programsRead"] = outcome.programsRead;
    summary["message"] = outcome.message;
    if (outcome.result != 0) summary["result"] = outcome.result;
    if (!upload.finishMessage().isEmpty()) {
        // Read, but not stored (or stored without every preview).
        summary["storeMessage"] = upload.finishMessage();
        failedWith(c, summary, upload.finishMessage());
    }
    if (!taken) failedWith(c, summary, withResult(outcome.message, outcome.result, session));
    if (c.json())
        c.print(summary);
    else
        c.out() << outcome.message << '\n';
}

struct RefreshArgs {
    std::string device;
};

void refreshBlocks(Context& c, const RefreshArgs& o) {
    TransferSession session(c);
    const int device = session.useCurrent(text(o.device));
    session.open(device);
    // Into the record as the pollers read them, then kept in set.dat: the
    // size and the directory stay known after this run.
    session.fetchBlocks(device);
    const ScreenSize reported{c.signs().displayParameters(device).width,
                              c.signs().displayParameters(device).height};
    const ProgramDirectory directory = c.signs().directory(device);
    QJsonObject summary{{"device", session.deviceName(device)},
                        {"screenWidth", reported.width},
                        {"screenHeight", reported.height},
                        {"programs", directory.count}};
    if (!c.store().writeSetDat(device))
        failedWith(c, summary,
                   QString("read, but Program/%1/set.dat could not be written").arg(device));
    if (c.json())
        c.print(summary);
    else
        c.out() << QString("屏宽:%1 屏高:%2 节目数:%3")
                       .arg(reported.width)
                       .arg(reported.height)
                       .arg(directory.count)
                << '\n';
}

struct GroupArgs {
    std::string device;
    std::vector<std::string> targets;
    std::optional<int> cycles;
    std::optional<int> program;
};

void groupSend(Context& c, const GroupArgs& o) {
    TransferSession session(c);
    const int source = session.useCurrent(text(o.device));
    if (o.program) {
        // Program mode: only that program, no directory.
        if (*o.program >= usedPrograms(c.signs().record(source)))
            usageError(
                QString("sign \"%1\" has no program %2").arg(text(o.device)).arg(*o.program));
        session.state().program = *o.program;
    }
    std::vector<int> targets;
    for (const std::string& name : o.targets) {
        const int d = c.deviceByName(text(name));
        if (std::find(targets.begin(), targets.end(), d) == targets.end()) targets.push_back(d);
    }
    // Links as the pollers would have them; one that cannot be opened fails
    // in the cycles like any unreachable sign.
    for (int d : targets) session.open(d, false);

    TransferWorkers workers(session.desk(), session.view(), session.fonts());
    workers.start();
    GroupSend& group = workers.groupSend();
    for (int d : targets) group.setChecked(d, true);
    QStringList told;
    if (!group.start(o.cycles.value_or(1), [&](const QString& t) { told << t; }))
        failed(told.join('\n'));
    QJsonArray repeats;
    workers.startGroupCycle();
    GroupSend::Step step;
    for (;;) {
        group.waitForCycleEnd(std::chrono::milliseconds(100));
        step = group.endOfCycle();
        if (step.kind == GroupSend::Step::kRunning) continue;
        if (step.kind != GroupSend::Step::kRepeat) break;
        repeats.append(step.text);
        if (!c.json()) c.err() << step.text << '\n';
        workers.startGroupCycle();
    }
    workers.stop();

    QJsonArray sent, failedSigns;
    for (int d : targets) (group.checked(d) ? failedSigns : sent).append(session.deviceName(d));
    QJsonObject summary{{"device", session.deviceName(source)},
                        {"sent", sent},
                        {"failed", failedSigns},
                        {"cycles", int(repeats.size()) + 1},
                        {"message", step.text}};
    if (!repeats.isEmpty()) summary["repeats"] = repeats;
    if (step.kind != GroupSend::Step::kAllSent) {
        QString lines = step.text;
        if (lines.endsWith('\n')) lines.chop(1);
        failedWith(c, summary, lines);
    }
    if (c.json())
        c.print(summary);
    else
        c.out() << step.text << '\n';
}

}  // namespace

void addTransferCommands(CLI::App& app, Context& context) {
    command<SendArgs>(
        app, context, "send", "Download a sign's programs and directory to its controller.",
        [](CLI::App& a, SendArgs& o) {
            positional(a, "DEVICE", o.device, "the sign's device name");
            a.add_flag("--verify", o.verify,
                       "read the directory and every program back and compare them with what "
                       "was sent (doubles the traffic)");
        },
        sendPrograms);
    command<FetchArgs>(
        app, context, "fetch", "Read the programs a sign's controller holds into the sign's store.",
        [](CLI::App& a, FetchArgs& o) {
            positional(a, "DEVICE", o.device, "the sign's device name");
        },
        fetchPrograms);
    command<RefreshArgs>(
        app, context, "refresh",
        "Read a sign's display parameters (its screen size) and program directory from its "
        "controller into its record, as glowdesk does when the sign comes online.",
        [](CLI::App& a, RefreshArgs& o) {
            positional(a, "DEVICE", o.device, "the sign's device name");
        },
        refreshBlocks);
    command<GroupArgs>(
        app, context, "group-send",
        "Send a sign's programs to other signs, repeating for those that failed.",
        [](CLI::App& a, GroupArgs& o) {
            positional(a, "DEVICE", o.device, "the sign whose programs are sent");
            a.add_option("--to", o.targets, "the signs to send to (device names)")
                ->required()
                ->expected(1, -1)
                ->type_name("SIGN");
            numberOption(a, "--cycles", o.cycles, 1, 12, "N",
                         "cycles at most: the first and the repeats for signs that failed "
                         "(default 1)");
            numberOption(a, "--program", o.program, 0, kMaxPrograms - 1, "P",
                         "send only this program, without the directory");
        },
        groupSend);
}

}  // namespace glow::ctl
