// The texts of the transfer dialogs' message boxes and captions.
#pragma once

#include <QString>
#include <cstdint>

namespace glow::transfer_text {

// Program download.
inline QString sendCaption() {
    return QStringLiteral("发送节目");
}
inline QString sendButton() {
    return QStringLiteral("发送");
}
inline QString cancelButton() {
    return QStringLiteral("取消");
}
inline QString programFailed() {
    return QStringLiteral("下发节目失败");
}
inline QString directoryFailed() {
    return QStringLiteral("下发节目目录失败");
}
inline QString sendDone() {
    return QStringLiteral("下发成功");
}
inline QString verifyBox() {
    return QStringLiteral("下发后读回校验");
}
QString verifyClean();
QString verifyDirectoryDiffers(size_t offset, int sent, int received);
QString verifyProgramDiffers(int program, size_t offset, int sent, int received);
QString verifyReadFailed(int32_t result);

// Program upload.
inline QString readCaption() {
    return QStringLiteral("获取节目");
}
inline QString readButton() {
    return QStringLiteral("获取");
}
inline QString fontListFailed() {
    return QStringLiteral("获取字库列表失败");
}
// The operation's name in the status bar ("北口: 获取字库列表成功").
inline QString fontListOperation() {
    return QStringLiteral("获取字库列表");
}
inline QString noPrograms() {
    return QStringLiteral("节目数目为0");
}
inline QString directoryReadFailed() {
    return QStringLiteral("获取节目目录失败");
}
inline QString readFailed() {
    return QStringLiteral("获取失败");
}
inline QString readDone() {
    return QStringLiteral("获取成功");
}
// A reply the program slots cannot hold; nothing of it was stored.
QString directoryRefused(const QString& reason);
QString programRefused(int program, const QString& reason);
// A font list the editor's font table cannot hold; it is left out.
QString tooManyFonts(int names);
QString tooManyFontSizes(const QString& name);

// A maximum packet setting the packet rule cannot work with.
QString badMaxPacket(int32_t maxPacket, int32_t minimum);
// A relayed sign whose server entry is missing.
QString noServer(const QString& serverName);

// Another transfer to the same controller is under way (in this program or
// another): `holder` names it ("glowctl 4711"), when known.
QString transferBusy(const QString& sign, const QString& holder);
// Whether a message is transferBusy's: callers that report a busy
// controller apart from other failures tell it by its text.
bool isTransferBusy(const QString& text);
// A program whose image needs more packets than the one-byte packet index counts.
QString tooManyPackets(int program, size_t packets, int32_t maxPacket, int32_t needed);
// The program's set.dat could not be brought up to date after a download.
QString storeNotUpdated(const QString& why);

}  // namespace glow::transfer_text
