// Feeds arbitrary bytes to the INI reader as every file of the site registry:
// the profile semantics (IniFile) and the table loader (Ccust) with its
// decimal conversions. An edit must read back, also after a save and a
// fresh parse, and must not disturb other sections.
#include <QByteArray>

#include "core/common/ini_file.h"
#include "fuzz_check.h"
#include "core/site/ccust.h"

using namespace glow;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString dir = fuzz::scratch();
    for (const char* name : {"set.ini", "server.ini", "area.ini", "dev.ini"})
        fuzz::writeFile(dir + '/' + name, data, size);

    IniFile ini(dir + "/dev.ini");
    const QByteArray section =
        "\xc9\xe8\xb1\xb8"
        "3";  // 设备3
    const std::optional<QByteArray> other = ini.value("x", "y");
    ini.writeString(section, "Name", "value");
    fuzz::require(ini.value(section, "NAME") == QByteArray("value"));
    fuzz::require(ini.value("x", "y") == other || section.compare("x", Qt::CaseInsensitive) == 0);
    fuzz::require(ini.save().ok());
    IniFile reread(dir + "/dev.ini");
    fuzz::require(reread.value(section, "name") == QByteArray("value"));
    fuzz::require(reread.toBytes() == ini.toBytes());
    reread.deleteKey(section, "name");
    fuzz::require(!reread.value(section, "name"));
    reread.eraseSection(section);
    fuzz::require(!reread.value(section, "Name"));

    fuzz::writeFile(dir + "/dev.ini", data, size);
    try {
        Ccust site(dir);
        site.loadTables();
        for (const DeviceRecord& d : site.devices) fuzz::require(fieldBytes(d.name).size() < 48);
    } catch (const SettingsError&) {
        // a value that is not a decimal integer: refused as glowdesk refuses it
    }
    return 0;
}
