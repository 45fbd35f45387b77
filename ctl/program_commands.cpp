// The program store of a sign: list, add and delete programs and areas,
// save and open program list files, with the store's own limits and refusals.
#include <QJsonArray>
#include <QJsonObject>

#include "cli.h"
#include "common/gbk.h"
#include "programs/cpro.h"
#include "programs/sign_table.h"
#include "programs/tree_rules.h"
#include "site/ccust.h"

namespace glow::ctl {
namespace {

QJsonObject areaJson(int slot, const AreaRecord& a) {
    return QJsonObject{{"slot", slot},
                       {"number", a.number},
                       {"contentType", a.contentType},
                       {"x", int16_t(uint16_t(a.x))},
                       {"y", int16_t(uint16_t(a.y))},
                       {"width", int16_t(uint16_t(a.width))},
                       {"height", int16_t(uint16_t(a.height))},
                       {"contentWidth", uint16_t(a.contentWidth)},
                       {"contentHeight", uint16_t(a.contentHeight)},
                       {"horizontalAlignment", a.horizontalAlignment()},
                       {"verticalAlignment", a.verticalAlignment()},
                       {"lineSpacing", a.lineSpacing()},
                       {"runMode", a.runMode},
                       {"effect", a.effect},
                       {"speed", a.speed},
                       {"dwell", a.dwell},
                       {"colourMode", a.colourMode},
                       {"contentLength", uint16_t(a.contentLength)}};
}

// The store's refusal or failure (naming the file and why), else `otherwise`;
// a file beside the record that could not be written fails the command too.
void check(const StoreResult& result, const QString& otherwise) {
    if (result.clean()) return;
    failed(result.message.isEmpty() ? otherwise : result.message);
}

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
    declareDevice(a, o);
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

int programIndex(int p, const SignRecord& record) {
    if (p < 0 || p >= usedPrograms(record))
        failed(QString("no program %1 (the sign has %2)").arg(p).arg(record.programCount));
    return p;
}

void listPrograms(Context& c, const SignArgs& o) {
    int d = c.loadedSign(ctl::text(o.device));
    const SignRecord& r = c.signs().record(d);
    int programs = usedPrograms(r);
    if (c.json()) {
        QJsonArray list;
        for (int p = 0; p < programs; ++p) {
            const ProgramRecord& pr = r.programs[p];
            QJsonArray areas;
            for (int a = 0; a < usedAreas(pr); ++a) areas << areaJson(a, pr.areas[a]);
            list << QJsonObject{{"slot", p},
                                {"number", pr.number},
                                {"stored", !(pr.flags & ProgramRecord::kNotStored)},
                                {"immediate", bool(pr.flags & ProgramRecord::kImmediate)},
                                {"keyTriggered", bool(pr.flags & ProgramRecord::kKeyTriggered)},
                                {"length", uint16_t(pr.length)},
                                {"areaCount", pr.areaCount},
                                {"areas", areas}};
        }
        QJsonArray directory;
        for (int i = 0; i < std::min<int>(r.directory.count, kMaxPrograms); ++i)
            directory << r.directory.programs[i];
        c.print(QJsonObject{{"device", fromGbk(fieldBytes(c.site().devices[d].name))},
                            {"screenWidth", uint16_t(c.signs().screenSize(d).width)},
                            {"screenHeight", uint16_t(c.signs().screenSize(d).height)},
                            {"directory", directory},
                            {"programCount", r.programCount},
                            {"programs", list}});
        return;
    }
    QList<QStringList> rows = {
        {"PROGRAM", "AREA", "TYPE", "X", "Y", "W", "H", "EFFECT", "SPEED", "DWELL", "BYTES"}};
    for (int p = 0; p < programs; ++p) {
        const ProgramRecord& pr = r.programs[p];
        if (pr.areaCount == 0) rows << QStringList{QString::number(p), "-"};
        for (int a = 0; a < usedAreas(pr); ++a) {
            const AreaRecord& ar = pr.areas[a];
            rows << QStringList{QString::number(p),
                                QString::number(a),
                                QString::number(ar.contentType),
                                QString::number(int16_t(uint16_t(ar.x))),
                                QString::number(int16_t(uint16_t(ar.y))),
                                QString::number(int16_t(uint16_t(ar.width))),
                                QString::number(int16_t(uint16_t(ar.height))),
                                QString::number(ar.effect),
                                QString::number(ar.speed),
                                QString::number(ar.dwell),
                                QString::number(uint16_t(ar.contentLength))};
        }
    }
    c.out() << QString("screen %1 x %2, %3 program(s)\n")
                   .arg(uint16_t(c.signs().screenSize(d).width))
                   .arg(uint16_t(c.signs().screenSize(d).height))
                   .arg(r.programCount);
    if (programs > 0) c.printTable(rows);
}

void addProgram(Context& c, const SignArgs& o) {
    int d = c.loadedSign(ctl::text(o.device));
    check(c.store().addProgram(d), "the program could not be added");
    c.out() << "program " << c.signs().record(d).programCount - 1 << " added\n";
}

void deleteProgram(Context& c, const SignArgs& o) {
    int d = c.loadedSign(ctl::text(o.device));
    int p = programIndex(o.program, c.signs().record(d));
    check(c.store().deleteProgram(d, p), QString("the sign has no program %1 any more").arg(p));
}

void addArea(Context& c, const SignArgs& o) {
    int d = c.loadedSign(ctl::text(o.device));
    int p = programIndex(o.program, c.signs().record(d));
    // A new area covers the screen: without its size there is nothing to cover.
    if (!c.signs().screenSizeKnown(d)) failed(tree_text::screenSizeUnknown());
    check(c.store().addArea(d, p), QString("the sign has no program %1 any more").arg(p));
    c.out() << "area " << c.signs().record(d).programs[p].areaCount - 1 << " added\n";
}

void deleteArea(Context& c, const SignArgs& o) {
    int d = c.loadedSign(ctl::text(o.device));
    const SignRecord& r = c.signs().record(d);
    int p = programIndex(o.program, r);
    if (o.area >= usedAreas(r.programs[p]))
        failed(QString("program %1 has no area %2").arg(p).arg(o.area));
    check(c.store().deleteArea(d, p, o.area),
          QString("program %1 has no area %2 any more").arg(p).arg(o.area));
}

void saveList(Context& c, const SignArgs& o) {
    int d = c.loadedSign(ctl::text(o.device));
    QString path = ctl::text(o.file);
    if (c.signs().record(d).programCount == 0) failed("the sign has no programs to save");
    check(c.store().saveListFile(d, path), "the sign has no programs to save");
    c.out() << "saved " << CPro::listFilePath(path) << '\n';
}

void openList(Context& c, const SignArgs& o) {
    int d = c.loadedSign(ctl::text(o.device));
    check(c.store().openListFile(d, ctl::text(o.file)), "the list file was not opened");
}

}  // namespace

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
    command<SignArgs>(*list, c, "open", "Replace the sign's programs with a program list file.",
                      declareFile, openList);
}

}  // namespace glow::ctl
