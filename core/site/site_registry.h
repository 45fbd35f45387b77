// Adding, changing and deleting relay servers, zones and devices: the checks,
// the change to the in-memory tables and the write of the entry's INI section.
// The site dialogs and glowctl both go through here, so that they leave the
// same bytes on disk.
//
// Other programs share the registry files: every edit runs under the
// registry lock (.locks/registry.lock) on the tables as the files hold them
// then (read again first when another program wrote them), so that a free
// entry is one that is free on disk and nothing another program wrote is
// lost. An entry chosen by its index must still be the one the user chose.
#pragma once

#include <QString>
#include <functional>

namespace glow {

class Ccust;

// What an edit came to. The dialogs turn it into a message box.
struct SiteOutcome {
    enum class Kind {
        Nothing,     // missing input, a full table, a row without entry: silent
        Done,        // the table (or file) changed; text is the success message
        Refused,     // text says why; nothing changed
        NotDecimal,  // text is the input that is not a decimal integer, field the
                     // caption of its edit; nothing changed
        Failed,      // a registry file could not be read, written or locked: text
                     // names it and why; nothing changed
    };
    Kind kind = Kind::Nothing;
    QString text;
    int index = -1;         // the entry that changed (Done)
    QString field;          // NotDecimal
    bool reloaded = false;  // the tables were read again first: another program changed them

    bool done() const { return kind == Kind::Done; }
};

// Field texts as typed; list positions, -1 when nothing is chosen.
struct ServerInput {
    QString number;
    QString name;
    int transport = -1;  // 0 TCP, 1 UDP
    QString ip;
    QString port;
    QString timeout;
};

struct ZoneInput {
    int number = -1;  // 0..255
    QString name;
};

struct DeviceInput {
    QString name;
    int zone = -1;       // 0..255
    int crossing = -1;   // 0..255
    int transport = -1;  // 0 TCP, 1 UDP, 2 serial
    int linkMode = -1;   // 0 direct, 1 through a relay server
    // Network page.
    QString ip;
    QString port;
    QString networkTimeout;
    // Serial page; empty port or baud rate: nothing chosen.
    QString serialPort;
    QString baudRate;
    QString serialTimeout;
    // Server page; empty: nothing chosen.
    QString server;
    // The planned screen size of a sign not installed yet; both empty (or
    // both 0): none.
    QString screenWidth;
    QString screenHeight;
};

class SiteRegistry {
public:
    explicit SiteRegistry(Ccust& site);

    // Called with the entry's index while it still holds its old values,
    // before a server or a device is changed or deleted: the application
    // closes the entry's open slot there, with the old transport.
    void setBeforeServerChange(std::function<void(int server)> hook);
    void setBeforeDeviceChange(std::function<void(int device)> hook);
    // Called under the registry lock with the tables as the files hold them,
    // before every edit: a caller that describes the change takes its
    // "before" there.
    void setBeforeEdit(std::function<void()> hook);

    // The entry in use whose name equals `name`, or -1.
    int findServer(const QString& name) const;
    int findDevice(const QString& name) const;

    // Servers: in use while their number is not empty.
    SiteOutcome addServer(const ServerInput& input);
    SiteOutcome changeServer(int index, const ServerInput& input);  // -1: nothing
    SiteOutcome deleteServer(int index);                            // -1: nothing
    // Writes sections 服务器0..11 with number and name set to the index and the
    // transport, IP address, port and timeout of `input`; the tables stay as
    // they are until the next start.
    SiteOutcome batchAddServers(const ServerInput& input);

    // Zones: a zone is written at the index equal to its number. Change and
    // delete need a grid row that shows a zone (rowShowsZone); they act on
    // the entry of input.number, which may differ from the row's.
    SiteOutcome addZone(const ZoneInput& input);
    SiteOutcome changeZone(const ZoneInput& input, bool rowShowsZone);
    SiteOutcome deleteZone(const ZoneInput& input, bool rowShowsZone);

    // Devices: in use while their name is not empty. A serial device is always
    // directly linked. The receive timeout comes from the serial page for a
    // serial device, from the network page for a direct TCP or UDP device.
    SiteOutcome addDevice(const DeviceInput& input);
    SiteOutcome changeDevice(int index, const DeviceInput& input);  // -1: nothing
    SiteOutcome deleteDevice(int index);                            // -1: nothing

    // Longest texts of the fixed-width fields, in GBK bytes.
    static constexpr int kNameLimit = 47;
    static constexpr int kServerNumberLimit = 15;
    static constexpr int kIpLimit = 15;
    static constexpr int kSerialPortLimit = 7;

private:
    // Runs an edit under the registry lock on the tables as the files hold them.
    SiteOutcome locked(const std::function<SiteOutcome()>& edit);

    Ccust& site_;
    std::function<void(int)> beforeServerChange_;
    std::function<void(int)> beforeDeviceChange_;
    std::function<void()> beforeEdit_;
};

}  // namespace glow
