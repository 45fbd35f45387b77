// The page "通讯参数": the controller's serial port (0x02) and network
// settings (0x03), with the page's controls as plain values.
#pragma once

#include <QString>
#include <QStringList>

#include "core/params/param_exchange.h"

namespace glow {

namespace comm_items {
QStringList baudRate();  // "1200" .. "115200"
QStringList parity();    // "无校验位", "偶校验", "奇校验"
QStringList stopBits();  // "1", "0.5", "2", "1.5"
QStringList workMode();  // "服务器模式", "客户端模式"
QStringList protocol();  // "TCP", "UDP"
}  // namespace comm_items

// The group "串口参数": list indexes (-1: nothing selected) and the edit text.
struct SerialControls {
    int baudRate = -1, parity = -1, stopBits = -1;
    QString timeout;
};

// The group "网络参数".
struct NetworkControls {
    int workMode = -1, protocol = -1;
    QString ip, mask, gateway, port, serverIp, serverPort;
};

class CommPage {
public:
    explicit CommPage(ParamExchange& exchange) : exchange_(exchange) {}

    // A baud rate that no item shows leaves "波特率" as it was.
    bool readSerial(SerialControls& controls);
    bool writeSerial(const SerialControls& controls);

    bool readNetwork(NetworkControls& controls);
    // Does nothing at all while IP, mask, gateway, port or server IP is empty.
    // Each address part goes to its octet cut to 8 bits, missing parts are
    // zero; an address of more than four parts is refused with a message.
    bool writeNetwork(const NetworkControls& controls);

private:
    bool address(const QString& field, const QString& text, uint8_t (&octets)[4]);

    ParamExchange& exchange_;
};

}  // namespace glow
