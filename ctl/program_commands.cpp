// The program store of a sign: list, add and delete programs and areas,
// save and open program list files, with the store's own limits and refusals.
#include <QJsonArray>
#include <QJsonObject>

#include "cli.h"
#include "programs/cpro.h"
#include "programs/sign_table.h"
#include "site/ccust.h"
#include "common/gbk.h"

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

// The store's refusal, if it made one, else `otherwise`.
[[noreturn]] void storeFailed(Context& context, const QString& otherwise) {
    QStringList texts = context.messages().texts;
    failed(texts.isEmpty() ? otherwise : texts.join("; "));
}

int programIndex(const Arguments& args, int at, const SignRecord& record) {
    bool ok = false;
    int p = args.positionalAt(at, "PROGRAM").toInt(&ok);
    if (!ok || p < 0 || p >= usedPrograms(record))
        failed(QString("no program %1 (the sign has %2)").arg(args.positional[at]).arg(record.programCount));
    return p;
}

void listPrograms(Context& c, const Arguments& args) {
    int d = c.deviceByName(args.positionalAt(0, "DEVICE"));
    c.store();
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
    QList<QStringList> rows = {{"PROGRAM", "AREA", "TYPE", "X", "Y", "W", "H", "EFFECT", "SPEED", "DWELL", "BYTES"}};
    for (int p = 0; p < programs; ++p) {
        const ProgramRecord& pr = r.programs[p];
        if (pr.areaCount == 0) rows << QStringList{QString::number(p), "-"};
        for (int a = 0; a < usedAreas(pr); ++a) {
            const AreaRecord& ar = pr.areas[a];
            rows << QStringList{QString::number(p),       QString::number(a),
                                QString::number(ar.contentType), QString::number(int16_t(uint16_t(ar.x))),
                                QString::number(int16_t(uint16_t(ar.y))),
                                QString::number(int16_t(uint16_t(ar.width))),
                                QString::number(int16_t(uint16_t(ar.height))),
                                QString::number(ar.effect),   QString::number(ar.speed),
                                QString::number(ar.dwell),    QString::number(uint16_t(ar.contentLength))};
        }
    }
    c.out() << QString("screen %1 x %2, %3 program(s)\n")
                   .arg(uint16_t(c.signs().screenSize(d).width))
                   .arg(uint16_t(c.signs().screenSize(d).height))
                   .arg(r.programCount);
    if (programs > 0) c.printTable(rows);
}

void addProgram(Context& c, const Arguments& args) {
    int d = c.deviceByName(args.positionalAt(0, "DEVICE"));
    if (!c.store().addProgram(d)) storeFailed(c, "the program could not be added");
    c.out() << "program " << c.signs().record(d).programCount - 1 << " added\n";
}

void deleteProgram(Context& c, const Arguments& args) {
    int d = c.deviceByName(args.positionalAt(0, "DEVICE"));
    int p = (c.store(), programIndex(args, 1, c.signs().record(d)));
    if (!c.store().deleteProgram(d, p)) storeFailed(c, "the program could not be deleted");
}

void addArea(Context& c, const Arguments& args) {
    int d = c.deviceByName(args.positionalAt(0, "DEVICE"));
    int p = (c.store(), programIndex(args, 1, c.signs().record(d)));
    if (!c.store().addArea(d, p)) storeFailed(c, "the area could not be added");
    c.out() << "area " << c.signs().record(d).programs[p].areaCount - 1 << " added\n";
}

void deleteArea(Context& c, const Arguments& args) {
    int d = c.deviceByName(args.positionalAt(0, "DEVICE"));
    c.store();
    const SignRecord& r = c.signs().record(d);
    int p = programIndex(args, 1, r);
    bool ok = false;
    int a = args.positionalAt(2, "AREA").toInt(&ok);
    if (!ok || a < 0 || a >= usedAreas(r.programs[p]))
        failed(QString("program %1 has no area %2").arg(p).arg(args.positional[2]));
    if (!c.store().deleteArea(d, p, a)) storeFailed(c, "the area could not be deleted");
}

void saveList(Context& c, const Arguments& args) {
    int d = c.deviceByName(args.positionalAt(0, "DEVICE"));
    QString path = args.positionalAt(1, "FILE");
    if (c.store(), c.signs().record(d).programCount == 0) failed("the sign has no programs to save");
    if (!c.store().saveListFile(d, path)) failed("the list file could not be written");
    c.out() << "saved " << CPro::listFilePath(path) << '\n';
}

void openList(Context& c, const Arguments& args) {
    int d = c.deviceByName(args.positionalAt(0, "DEVICE"));
    if (!c.store().openListFile(d, args.positionalAt(1, "FILE"))) storeFailed(c, "the list file was not opened");
}

}  // namespace

void addProgramCommands(QList<Command>& commands) {
    commands << Command{{"programs"}, "DEVICE", "List a sign's programs and their areas.",
                        "With --json: the screen size, the directory and every program and area header.",
                        {}, listPrograms};
    commands << Command{{"program", "add"}, "DEVICE", "Add a program (at most 64).", {}, {}, addProgram};
    commands << Command{{"program", "delete"}, "DEVICE PROGRAM",
                        "Delete a program; the later ones move up with their previews.", {}, {}, deleteProgram};
    commands << Command{{"area", "add"}, "DEVICE PROGRAM",
                        "Add an area covering the whole screen (at most 5 per program).", {}, {}, addArea};
    commands << Command{{"area", "delete"}, "DEVICE PROGRAM AREA", "Delete an area.", {}, {}, deleteArea};
    commands << Command{{"list-file", "save"}, "DEVICE FILE",
                        "Save the sign's programs as a program list file (\".dat\" is appended unless the "
                        "name holds it).",
                        {}, {}, saveList};
    commands << Command{{"list-file", "open"}, "DEVICE FILE",
                        "Replace the sign's programs with a program list file.", {}, {}, openList};
}

}  // namespace glow::ctl
