// Program transfers from the command line, through the same logic as the
// transfer dialog: send (download a sign's programs, optionally read back),
// fetch (upload a controller's programs into the sign's store) and
// group-send (one sign's programs to many signs, in cycles, over the direct
// links and every relay server in parallel).
#include "cli.h"
#include "core/programs/sign_record.h"
#include "progress_lines.h"

namespace glow::ctl {
namespace {

struct SendArgs {
    std::string device;
    bool verify = false;
};

void sendPrograms(Context& c, const SendArgs& o) {
    // Captions are switched off for a single sign, so only the position counter can appear, and
    // that only on a terminal.
    ProgressLines progress(c.err(), false);
    ops::Result<ops::SendSummary> sent =
        c.ops().send(c.caller(), text(o.device), o.verify, {&progress, nullptr});
    // Whether the summary names a device has to be read before the next line moves the result
    // away; afterwards the string may be empty and the answer wrong.
    const bool said = !sent.value.device.isEmpty();
    const ops::SendSummary summary = c.summary(std::move(sent), said);
    if (c.json())
        c.print(ops::toJson(summary));
    else
        c.out() << summary.message << '\n';
}

struct FetchArgs {
    std::string device;
};

void fetchPrograms(Context& c, const FetchArgs& o) {
    ProgressLines progress(c.err(), false);
    ops::Result<ops::FetchSummary> fetched =
        c.ops().fetch(c.caller(), text(o.device), {&progress, nullptr});
    const bool said = !fetched.value.device.isEmpty();
    const ops::FetchSummary summary = c.summary(std::move(fetched), said);
    if (c.json())
        c.print(ops::toJson(summary));
    else
        c.out() << summary.message << '\n';
}

struct RefreshArgs {
    std::string device;
};

// Works without a progress display, and its text output is built here from the summary's numbers
// instead of a ready message: screen width, screen height and number of programs, in that order.
void refreshBlocks(Context& c, const RefreshArgs& o) {
    ops::Result<ops::RefreshSummary> read = c.ops().refresh(c.caller(), text(o.device));
    // Taken before the move, as in sendPrograms.
    const bool said = !read.value.device.isEmpty();
    const ops::RefreshSummary summary = c.summary(std::move(read), said);
    if (c.json())
        c.print(ops::toJson(summary));
    else
        c.out() << QString("屏宽:%1 屏高:%2 节目数:%3")
                       .arg(summary.screenWidth)
                       .arg(summary.screenHeight)
                       .arg(summary.programs)
                << '\n';
}

struct GroupArgs {
    std::string device;
    std::vector<std::string> targets;
    std::optional<int> cycles;
    // Kept optional because 0 is a valid program number: unset sends the sign's programs with the
    // directory, while 0 sends just that one program.
    std::optional<int> program;
};

void groupSend(Context& c, const GroupArgs& o) {
    std::vector<ops::SignId> targets;
    // The names are passed on in the order given, without dropping repeated ones here.
    for (const std::string& name : o.targets) targets.emplace_back(text(name));
    // The repeat cycles' captions as they come, unless the output is JSON.
    ProgressLines progress(c.err(), !c.json());
    // Without --cycles the count is 1, which means a single pass and no repeats. An unset program
    // is handed on unset, not replaced by a default.
    ops::Result<ops::GroupSummary> sent = c.ops().groupSend(
        c.caller(), text(o.device), targets, o.cycles.value_or(1), o.program, {&progress, nullptr});
    // Read before the move here too, for the same reason.
    const bool said = !sent.value.device.isEmpty();
    const ops::GroupSummary summary = c.summary(std::move(sent), said);
    if (c.json())
        c.print(ops::toJson(summary));
    else
        c.out() << summary.message << '\n';
}

}  // namespace

// Registers the four transfer commands. Each lambda binds options to the struct its handler reads,
// so a handler sees only values that have passed the parser's checks.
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
            // One --to takes one or more names, since -1 sets no upper limit in CLI11: "--to A B
            // C" gives three targets. Leaving the option out is a parse error, so groupSend has at
            // least one target.
            a.add_option("--to", o.targets, "the signs to send to (device names)")
                ->required()
                ->expected(1, -1)
                ->type_name("SIGN");
            // The count includes the first pass: with 3, signs that failed are tried again at most
            // twice.
            numberOption(a, "--cycles", o.cycles, 1, 12, "N",
                         "cycles at most: the first and the repeats for signs that failed "
                         "(default 1)");
            // Programs are numbered from 0, so the highest number allowed is one below
            // kMaxPrograms.
            numberOption(a, "--program", o.program, 0, kMaxPrograms - 1, "P",
                         "send only this program, without the directory");
        },
        groupSend);
}

}  // namespace glow::ctl
