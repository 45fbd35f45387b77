// CSV read back the way another program reads it: Python's csv module
// (Debian's /usr/bin/python3), the byte order mark taken off by the
// "utf-8-sig" codec, the rows handed back as JSON.
#pragma once

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QList>
#include <QProcess>
#include <QStringList>

namespace glow::testing {

struct PythonCsv {
    bool hadBom = false;
    QList<QStringList> rows;
};

inline PythonCsv readCsvWithPython(const QString& path) {
    static const char* const kScript =
        "import csv, json, sys\n"
        "raw = open(sys.argv[1], 'rb').read()\n"
        "with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:\n"
        "    rows = list(csv.reader(f))\n"
        "print(json.dumps({'bom': raw.startswith(b'\\xef\\xbb\\xbf'), 'rows': rows}))\n";
    QProcess python;
    python.start("/usr/bin/python3", {"-c", kScript, path});
    PythonCsv csv;
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        ADD_FAILURE() << "python3 could not read " << path.toStdString() << ": "
                      << python.readAllStandardError().toStdString();
        return csv;
    }
    const QJsonObject out = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    csv.hadBom = out.value("bom").toBool();
    for (const QJsonValue& row : out.value("rows").toArray()) {
        QStringList cells;
        for (const QJsonValue& cell : row.toArray()) cells << cell.toString();
        csv.rows << cells;
    }
    return csv;
}

}  // namespace glow::testing
