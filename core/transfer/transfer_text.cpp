/*
 * Builds the transfer messages that carry values such as a program number, an offset or a sign's
 * name. Most functions only fill a template, but isTransferBusy reads back the wording of
 * transferBusy, so the two must change together. Some limits are written into the texts as digits
 * and do not follow the constants elsewhere.
 */
#include "core/transfer/transfer_text.h"

namespace glow::transfer_text {
namespace {

// A negative value stands for a byte past an image's end and gives 无; 10 gives 0x0a.
QString byteText(int value) {
    return value < 0 ? QStringLiteral("无") : QStringLiteral("0x%1").arg(value, 2, 16, QChar('0'));
}

}  // namespace

QString verifyClean() {
    return QStringLiteral("下发成功，读回校验一致");
}

QString verifyDirectoryDiffers(size_t offset, int sent, int received) {
    return QStringLiteral("下发成功，但读回的节目目录不一致：第%1字节 发送%2 读回%3")
        .arg(offset)
        .arg(byteText(sent), byteText(received));
}

QString verifyProgramDiffers(int program, size_t offset, int sent, int received) {
    return QStringLiteral("下发成功，但读回的节目%1不一致：第%2字节 发送%3 读回%4")
        .arg(program)
        .arg(offset)
        .arg(byteText(sent), byteText(received));
}

QString verifyReadFailed(int32_t result) {
    return QStringLiteral("下发成功，但读回校验失败，错误代码%1").arg(result);
}

QString directoryRefused(const QString& reason) {
    return QStringLiteral("获取节目目录失败：%1，未存入").arg(reason);
}

QString programRefused(int program, const QString& reason) {
    return QStringLiteral("获取失败：节目%1 %2，未存入").arg(program).arg(reason);
}

QString tooManyFonts(int names) {
    return QStringLiteral("控制卡有%1种字库，超过16种，字库列表未载入").arg(names);
}

QString tooManyFontSizes(const QString& name) {
    return QStringLiteral("控制卡的字库%1超过16种大小，字库列表未载入").arg(name);
}

QString badMaxPacket(int32_t maxPacket, int32_t minimum) {
    return QStringLiteral("set.ini 的最大数据包为%1，须在%2到1024之间").arg(maxPacket).arg(minimum);
}

QString noServer(const QString& serverName) {
    return QStringLiteral("所属服务器“%1”不存在").arg(serverName);
}

QString transferBusy(const QString& sign, const QString& holder) {
    if (holder.isEmpty())
        return QStringLiteral("大屏“%1”正在被另一个程序传输，请稍后再试").arg(sign);
    // Both texts go in with one call, so a sign name that itself contains %2 is not filled with
    // the holder.
    return QStringLiteral("大屏“%1”正在传输中（%2），请稍后再试").arg(sign, holder);
}

// Matches the fixed parts around the sign's name and the holder, for both forms of the message, so
// neither value has to be known.
bool isTransferBusy(const QString& text) {
    return text.startsWith(QStringLiteral("大屏“")) &&
           (text.contains(QStringLiteral("”正在传输中（")) ||
            text.contains(QStringLiteral("”正在被另一个程序传输"))) &&
           text.endsWith(QStringLiteral("请稍后再试"));
}

// The 256 in the text has to agree with kMaxProgramPackets, which decides when this message is
// used.
QString tooManyPackets(int program, size_t packets, int32_t maxPacket, int32_t needed) {
    return QStringLiteral(
               "节目%1需要%2个数据包，超过包序号能表示的256个（最大数据包%3）；"
               "请把 set.ini 的最大数据包设为至少%4")
        .arg(program)
        .arg(packets)
        .arg(maxPacket)
        .arg(needed);
}

QString storeNotUpdated(const QString& why) {
    return QStringLiteral("节目已下发，但节目文件没有更新：%1").arg(why);
}

}  // namespace glow::transfer_text
