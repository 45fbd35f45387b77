// Where glowdesk and glowctl keep their files.
#pragma once

#include <QString>
#include <QStringList>

namespace glow {

// The data folder: --data-dir DIR (or --data-dir=DIR), else the environment
// variable GLOWDESK_DATA_DIR, else the folder of the executable.
QString dataFolderFromArguments(const QStringList& arguments);

}  // namespace glow
