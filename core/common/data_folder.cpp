/*
 * Takes the data folder from the first source that names one; the argument scan starts at 1 to
 * pass over the program name, and an empty environment variable counts as unset.
 */
#include "core/common/data_folder.h"

#include <QCoreApplication>

namespace glow {

QString dataFolderFromArguments(const QStringList& arguments) {
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--data-dir" && i + 1 < arguments.size()) return arguments[i + 1];
        if (arguments[i].startsWith("--data-dir=")) return arguments[i].mid(11);
    }
    QByteArray fromEnvironment = qgetenv("GLOWDESK_DATA_DIR");
    if (!fromEnvironment.isEmpty()) return QString::fromLocal8Bit(fromEnvironment);
    return QCoreApplication::applicationDirPath();
}

}  // namespace glow
