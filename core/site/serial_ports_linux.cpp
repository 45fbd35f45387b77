// The serial ports of a Linux system, from sysfs: every tty with a device
// behind it, except the legacy 8250 ports that have no UART (type 0).
#include <QDir>
#include <QFile>

#include "core/site/ccust.h"

namespace glow {

QStringList enumerateSerialPorts() {
    QStringList ports;
    QDir ttys("/sys/class/tty");
    const QStringList names = ttys.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        if (!QFile::exists(ttys.filePath(name + "/device"))) continue;
        QFile type(ttys.filePath(name + "/type"));
        if (type.open(QIODevice::ReadOnly) && type.readAll().trimmed() == "0") continue;
        ports << name;
    }
    return ports;
}

}  // namespace glow
