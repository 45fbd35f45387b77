/*
 * Carries the serial and network parameter blocks between a controller and the controls of the
 * communication page. Reading fetches a block through the exchange and turns its fields into list
 * positions and texts, touching no control if the fetch fails. Writing goes the other way: it
 * parses the controls into a new block and sends it only when every conversion has succeeded.
 */
#include "core/params/comm_page.h"

namespace glow {

namespace comm_items {
// The control stores a position in this list, while the block stores the rate itself.
QStringList baudRate() {
    return {"1200", "2400", "4800", "9600", "14400", "19200", "28800", "38400", "57600", "115200"};
}
// The order is the block's coding, 0 none, 1 even, 2 odd, so entries must not be rearranged.
QStringList parity() {
    return {"无校验位", "偶校验", "奇校验"};
}
// Ordered by code, not by size: position 1 is half a stop bit.
QStringList stopBits() {
    return {"1", "0.5", "2", "1.5"};
}
QStringList workMode() {
    return {"服务器模式", "客户端模式"};
}
QStringList protocol() {
    return {"TCP", "UDP"};
}
}  // namespace comm_items

namespace {
QString addressText(const uint8_t (&octets)[4]) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(octets[0])
        .arg(octets[1])
        .arg(octets[2])
        .arg(octets[3]);
}
}  // namespace

bool CommPage::readSerial(SerialControls& c) {
    SerialParameters block{};
    if (!exchange_.read(cmd::kSerial, block)) return false;
    const QStringList rates = comm_items::baudRate();
    // Finds the position by value: 9600 gives 3. A rate that is not listed leaves the control's
    // position as it was.
    for (int i = 0; i < rates.size(); ++i)
        if (rates[i].toUInt() == uint32_t(block.baudRate)) {
            c.baudRate = i;
            break;
        }
    c.parity = listIndex(block.parity, 3);
    c.stopBits = listIndex(block.stopBits, 4);
    c.timeout = QString::number(uint16_t(block.timeout));
    return true;
}

bool CommPage::writeSerial(const SerialControls& c) {
    const QStringList rates = comm_items::baudRate();
    // A position outside the list, such as -1, is passed on as an empty text instead of indexing
    // past the end.
    const QString baudText = c.baudRate >= 0 && c.baudRate < rates.size() ? rates[c.baudRate] : "";
    std::optional<int32_t> baud = decimalOrError(exchange_, QStringLiteral("波特率"), baudText);
    if (!baud) return false;
    std::optional<int32_t> timeout =
        decimalOrError(exchange_, QStringLiteral("超时时间"), c.timeout);
    if (!timeout) return false;
    SerialParameters block{};
    block.baudRate = uint32_t(*baud);
    block.parity = listByte(c.parity);
    block.stopBits = listByte(c.stopBits);
    block.timeout = uint16_t(*timeout);
    return exchange_.write(cmd::kSerial, block);
}

bool CommPage::readNetwork(NetworkControls& c) {
    NetworkParameters block{};
    if (!exchange_.read(cmd::kNetwork, block)) return false;
    // These two fields count from 1 in the block but from 0 in the list, hence the extra 1, which
    // writeNetwork passes as well.
    c.workMode = listIndex(block.workMode, 2, 1);
    c.protocol = listIndex(block.protocol, 2, 1);
    c.ip = addressText(block.ip);
    c.mask = addressText(block.mask);
    c.gateway = addressText(block.gateway);
    c.port = QString::number(uint16_t(block.port));
    c.serverIp = addressText(block.serverIp);
    c.serverPort = QString::number(uint16_t(block.serverPort));
    return true;
}

bool CommPage::address(const QString& field, const QString& text, uint8_t (&octets)[4]) {
    // Empty parts are kept, so "10.0.0.1." has five and is refused.
    const QStringList parts = text.split(QLatin1Char('.'));
    // A fifth part has no octet to go to; taking it silently would write an
    // address the operator did not mean.
    if (parts.size() > 4) {
        exchange_.inform(param_text::tooManyAddressParts(field, text));
        return false;
    }
    for (int k = 0; k < parts.size(); ++k) {
        std::optional<int32_t> octet = decimalOrError(exchange_, field, parts[k]);
        if (!octet) return false;
        octets[k] = uint8_t(*octet);
    }
    return true;
}

bool CommPage::writeNetwork(const NetworkControls& c) {
    // Returns before anything is parsed, and without a message from here.
    if (c.ip.isEmpty() || c.mask.isEmpty() || c.gateway.isEmpty() || c.port.isEmpty() ||
        c.serverIp.isEmpty())
        return false;
    NetworkParameters block{};
    block.workMode = listByte(c.workMode, 1);
    block.protocol = listByte(c.protocol, 1);
    // Octets go straight into the local block, so an address that fails halfway never reaches the
    // controller.
    if (!address(QStringLiteral("IP地址"), c.ip, block.ip)) return false;
    if (!address(QStringLiteral("子网掩码"), c.mask, block.mask)) return false;
    if (!address(QStringLiteral("网关"), c.gateway, block.gateway)) return false;
    std::optional<int32_t> port = decimalOrError(exchange_, QStringLiteral("端口"), c.port);
    if (!port) return false;
    if (!address(QStringLiteral("服务器IP"), c.serverIp, block.serverIp)) return false;
    std::optional<int32_t> serverPort =
        decimalOrError(exchange_, QStringLiteral("服务器端口"), c.serverPort);
    if (!serverPort) return false;
    block.port = uint16_t(*port);
    block.serverPort = uint16_t(*serverPort);
    return exchange_.write(cmd::kNetwork, block);
}

}  // namespace glow
