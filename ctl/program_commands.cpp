// The program store of a sign: list, add and delete programs and areas,
// save and open program list files, with the store's own limits and refusals.
#include "cli.h"

namespace glow::ctl {
namespace {

// Lists and edits a sign's programs and areas and saves or opens them as list files. One argument
// struct serves all commands here; a slot that a command does not declare keeps its -1, and its
// handler does not read it. The declare functions build on each other, so each command gets its
// positionals in the order device, program, area, or device, file. Handlers pass the parsed values
// to one c.ops() call and print the little that it returns; deleting and opening print nothing
// themselves.
struct SignArgs {
    std::string device;
    int program = -1;
    int area = -1;
    std::string file;
};

void declareDevice(CLI::App& a, SignArgs& o) {
    positional(a, "DEVICE", o.device, "the sign's device name");
}
void declareProgram(CLI::App& a, SignArgs& o) {
    // The device must be declared first, because CLI11 fills positionals in the order of their
    // declaration.
    declareDevice(a, o);
    // The check keeps out negative numbers, so the default -1 cannot be typed in. No upper bound
    // is tested here, and a slot beyond the last program goes on to the c.ops() call.
    a.add_option("PROGRAM", o.program, "program slot, from 0")
        ->required()
        ->check(CLI::NonNegativeNumber);
}
void declareArea(CLI::App& a, SignArgs& o) {
    declareProgram(a, o);
    a.add_option("AREA", o.area, "area slot, from 0")->required()->check(CLI::NonNegativeNumber);
}
void declareFile(CLI::App& a, SignArgs& o) {
    declareDevice(a, o);
    positional(a, "FILE", o.file, "the program list file");
}

void listPrograms(Context& c, const SignArgs& o) {
    const ops::SignPrograms sign = c.value(c.ops().programs(c.caller(), ctl::text(o.device)));
    if (c.json()) return c.print(ops::toJson(sign));
    QList<QStringList> rows = {
        {"PROGRAM", "AREA", "TYPE", "X", "Y", "W", "H", "EFFECT", "SPEED", "DWELL", "BYTES"}};
    for (const ops::ProgramInfo& p : sign.programs) {
        // A program without areas would vanish from the table, as the loop below adds no row for
        // it. It gets this short row of two cells instead, so printTable has to cope with rows
        // shorter than the headings.
        if (p.areaCount == 0) rows << QStringList{QString::number(p.slot), "-"};
        for (const ops::AreaInfo& a : p.areas)
            rows << QStringList{QString::number(p.slot),
                                QString::number(a.slot),
                                QString::number(a.contentType),
                                QString::number(a.x),
                                QString::number(a.y),
                                QString::number(a.width),
                                QString::number(a.height),
                                QString::number(a.effect),
                                QString::number(a.speed),
                                QString::number(a.dwell),
                                QString::number(a.contentLength)};
    }
    // Printed even for a sign without programs, where the table is left out.
    c.out() << QString("screen %1 x %2, %3 program(s)\n")
                   .arg(sign.screenWidth)
                   .arg(sign.screenHeight)
                   .arg(sign.programCount);
    if (!sign.programs.empty()) c.printTable(rows);
}

void addProgram(Context& c, const SignArgs& o) {
    // The returned slot is the number to give as PROGRAM in later commands.
    const int slot = c.value(c.ops().addProgram(c.caller(), ctl::text(o.device)));
    c.out() << "program " << slot << " added\n";
}

void deleteProgram(Context& c, const SignArgs& o) {
    // Later programs move up, so slot numbers noted earlier may be stale: after deleting 0 of 0, 1
    // and 2, the former 2 is 1. A script that deletes several should start with the highest.
    c.check(c.ops().deleteProgram(c.caller(), ctl::text(o.device), o.program));
}

void addArea(Context& c, const SignArgs& o) {
    const int slot = c.value(c.ops().addArea(c.caller(), ctl::text(o.device), o.program));
    c.out() << "area " << slot << " added\n";
}

void deleteArea(Context& c, const SignArgs& o) {
    c.check(c.ops().deleteArea(c.caller(), ctl::text(o.device), o.program, o.area));
}

void saveList(Context& c, const SignArgs& o) {
    // The returned path is reported, not the argument, as the two differ when ".dat" was appended.
    const QString path =
        c.value(c.ops().saveListFile(c.caller(), ctl::text(o.device), ctl::text(o.file)));
    c.out() << "saved " << path << '\n';
}

void openList(Context& c, const SignArgs& o) {
    c.check(c.ops().openListFile(c.caller(), ctl::text(o.device), ctl::text(o.file)));
}

}  // namespace

// Several commands share a declare function, so a change to one of those alters the command line
// of all its users.
void addProgramCommands(CLI::App& app, Context& c) {
    command<SignArgs>(app, c, "programs", "List a sign's programs and their areas.", declareDevice,
                      listPrograms)
        ->footer("With --json: the screen size, the directory and every program and area header.");
    CLI::App* program = group(app, "program", "Add, delete, move and flag a sign's programs.");
    command<SignArgs>(*program, c, "add", "Add a program (at most 64).", declareDevice, addProgram);
    command<SignArgs>(*program, c, "delete",
                      "Delete a program; the later ones move up with their previews.",
                      declareProgram, deleteProgram);
    CLI::App* area = group(
        app, "area", "The areas of a program: add, delete and place them, set what they show.");
    // Takes declareProgram, not declareArea: the new area's slot is a result of the call and is
    // printed by addArea.
    command<SignArgs>(*area, c, "add",
                      "Add an area covering the whole screen (at most 5 per program).",
                      declareProgram, addArea);
    command<SignArgs>(*area, c, "delete", "Delete an area.", declareArea, deleteArea);
    CLI::App* list = group(app, "list-file", "Save and open program list files.");
    command<SignArgs>(
        *list, c, "save",
        "Save the sign's programs as a program list file (\".dat\" is appended unless "
        "the name holds it).",
        declareFile, saveList);
    // The file replaces the sign's present programs, so a list that is still wanted has to be
    // saved first.
    command<SignArgs>(*list, c, "open", "Replace the sign's programs with a program list file.",
                      declareFile, openList);
}

}  // namespace glow::ctl
