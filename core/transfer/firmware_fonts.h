// Firmware and font libraries of a controller: prepare, stream, checksum and
// enable of a new firmware; the font list; single and batch font uploads.
// The short exchanges (prepare, enable, font list) run on the user-interface
// thread from the parameter dialog; the uploads run in the transfer worker
// and report to the transfer dialog.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "core/codec/font_list.h"
#include "core/codec/packets.h"
#include "core/common/data_files.h"
#include "core/common/desk_context.h"
#include "core/device/route.h"

namespace glow {

class TransferState;
class TransferView;

namespace firmware_text {
inline QString prepareFailed() {
    return QStringLiteral("准备开始升级失败");
}
inline QString fileUnreadable() {
    return QStringLiteral("读取内核文件失败");
}
inline QString uploadFailed() {
    return QStringLiteral("上传内核文件失败");
}
inline QString crcReadFailed() {
    return QStringLiteral("获取CRC校验失败");
}
inline QString crcMismatch() {
    return QStringLiteral("CRC校验错误");
}
inline QString uploadDone() {
    return QStringLiteral("上传内核文件成功");
}
inline QString enableFailed() {
    return QStringLiteral("启用失败");
}
inline QString enableDone() {
    return QStringLiteral("启用成功");
}
inline QString uploadCaption() {
    return QStringLiteral("上传内核文件");
}
QString tooLarge(const QString& path, qint64 size);
}  // namespace firmware_text

namespace font_text {
inline QString listFailed() {
    return QStringLiteral("获取失败");
}
inline QString listDone() {
    return QStringLiteral("获取成功");
}
inline QString fileUnreadable() {
    return QStringLiteral("读取字库文件失败");
}
inline QString uploadFailed() {
    return QStringLiteral("上传字库文件失败");
}
inline QString uploadDone() {
    return QStringLiteral("上传字库文件成功");
}
inline QString batchDone() {
    return QStringLiteral("批量上传字库文件成功");
}
inline QString fileMissing() {
    return QStringLiteral("字库文件不存在");
}
inline QString badNameLength() {
    return QStringLiteral("字库文件名长度非法");
}
inline QString noTypeWord() {
    return QStringLiteral("字库文件名没有汉字英文标识");
}
inline QString uploadCaption() {
    return QStringLiteral("上传字库文件");
}
inline QString batchCaption() {
    return QStringLiteral("批量上传字库文件");
}
QString noSizeChosen();
QString badSizeDigits(const QString& line);
QString tooLarge(const QString& path, qint64 size);
// The batch's Yes/No question.
QString batchQuestion(const QString& folder, const QStringList& lines);
// A font list entry's texts in the grid: "宋体 中文" and "16*16".
QString entryName(const FontListEntry& entry);
QString entrySize(const FontListEntry& entry);
}  // namespace font_text

// One font to upload: the file and what packet 0 says about it.
struct FontUploadItem {
    QString path;
    QByteArray name;   // GBK bytes; cut to 12 in the stream
    uint8_t type = 0;  // 1 English, 2 Chinese
    uint8_t size = 0;  // dots
};

// The size chosen in the "字库大小" list: the number its first two characters
// form ("16*16" -> 16); nothing when no item is chosen or they are no number.
std::optional<uint8_t> fontSizeFromItem(const QString& item);
// A batch line "宋体英文64": name = its first 4 bytes, type 1 when it holds
// "英文" else 2, size = bytes 9-10. Nothing when the size is not two digits.
std::optional<FontUploadItem> batchItem(const QString& folder, const QString& line);
// The batch dialog's checks of every line, in order; the first failing
// line's message, or an empty text when all pass.
QString checkBatch(const QString& folder, const QStringList& lines, int32_t maxPacket);
// A font file that the stream buffer cannot hold (or that is missing): its message.
QString checkFontFile(const QString& path, int32_t maxPacket);

// Every step that talks to the controller holds its transfer lock, so that
// no other program's transfer mixes with it: the prepare keeps it for the
// firmware upload that follows; a busy controller is refused with a message.
class FirmwareFonts {
public:
    FirmwareFonts(DeskContext& context, TransferState& shared, const std::atomic<bool>& stop);

    using Inform = std::function<void(const QString&)>;

    // "上传内核文件", before the dialog: refuses a file the stream buffer
    // cannot hold (message, false), sends the prepare command ("准备开始升级失败",
    // then the link drop, false on failure).
    bool prepareFirmware(const QString& path, const Inform& inform);
    // "启用新内核文件": on success `enabled` (the button goes grey) and "启用成功",
    // else "启用失败"; then the link drop either way.
    bool enableFirmware(const Inform& inform, const std::function<void()>& enabled = {});
    // "获取字库列表": "获取成功" and the list, or "获取失败" and the link drop.
    std::optional<FontList> readFonts(const Inform& inform);

    // What the next single or batch upload sends (set before the request).
    void setFontUpload(std::vector<FontUploadItem> items);

    // The worker's requests. `verified` enables "启用新内核文件" after a firmware
    // whose checksum matched; waits as the controller needs them.
    struct Outcome {
        bool done = false;
        int32_t result = 0;
        uint16_t crc = 0;      // firmware: computed checksum
        uint16_t crcRead = 0;  // firmware: the controller's
        size_t packets = 0;
        size_t bytes = 0;  // file bytes
        int fonts = 0;     // fonts uploaded
        QStringList messages;
    };
    Outcome uploadFirmware(TransferView& view, const std::function<void()>& verified);
    Outcome uploadFonts(TransferView& view, bool batch);

    // Waits of the firmware sequence, shortened by tests and tools that know
    // their controller (the defaults are what a controller needs).
    struct Waits {
        int beforeStartMs = 200;
        int afterStreamMs = 1000;
        int afterCrcMs = 3000;
    };
    void setWaits(const Waits& waits) { waits_ = waits; }

private:
    bool stopping() const;
    bool pause(int ms) const;
    // "文件 <name>，<size>字节", for the log.
    static QString fileSummary(const QString& path, qint64 size);
    Route route(uint16_t directWord = 1) const;

    DeskContext& context_;
    TransferState& shared_;
    const std::atomic<bool>& stop_;
    Waits waits_;
    mutable std::mutex mutex_;
    std::vector<FontUploadItem> fonts_;
    DataLock prepared_;  // under mutex_: taken by the prepare, for the upload
};

}  // namespace glow
