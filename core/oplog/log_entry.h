// What the operation log records: one entry per operation on a controller
// or change of the registry or a sign's programs, and the online and offline
// transitions of the signs seen by a monitor.
#pragma once

#include <QString>
#include <QtGlobal>
#include <span>

namespace glow::oplog {

// The operations, by the key stored in the log (and typed after glowctl's
// --operation) and the name the window shows.
struct OperationInfo {
    const char* key;
    const char* label;
};
namespace op {
inline constexpr OperationInfo kDownload{"download", "下发节目"};
inline constexpr OperationInfo kVerify{"verify", "校验节目"};
inline constexpr OperationInfo kUpload{"upload", "获取节目"};
inline constexpr OperationInfo kGroupSend{"group-send", "群发"};
inline constexpr OperationInfo kBlockRead{"block-read", "获取参数"};
inline constexpr OperationInfo kBlockWrite{"block-write", "设置参数"};
inline constexpr OperationInfo kClockRead{"clock-read", "读时"};
inline constexpr OperationInfo kClockSet{"clock-set", "校时"};
inline constexpr OperationInfo kFormat{"format", "格式化"};
inline constexpr OperationInfo kFactoryReset{"factory-reset", "恢复出厂"};
inline constexpr OperationInfo kRestart{"restart", "重启"};
inline constexpr OperationInfo kFirmwarePrepare{"firmware-prepare", "准备升级"};
inline constexpr OperationInfo kFirmwareUpload{"firmware-upload", "上传内核文件"};
inline constexpr OperationInfo kFirmwareEnable{"firmware-enable", "启用新内核文件"};
inline constexpr OperationInfo kFontList{"font-list", "获取字库列表"};
inline constexpr OperationInfo kFontUpload{"font-upload", "上传字库文件"};
inline constexpr OperationInfo kNetworkSet{"network-set", "网络设置"};
// Changes of the data folder rather than of a controller.
inline constexpr OperationInfo kRegistry{"registry", "站点修改"};
inline constexpr OperationInfo kPrograms{"programs", "节目修改"};
// The service's accounts: added, removed, a new role or password.
inline constexpr OperationInfo kUsers{"users", "用户管理"};
}  // namespace op

// Every operation, in the order the window lists them.
std::span<const OperationInfo> operations();
// The window's name of a stored key (the key itself when unknown: a newer
// program may log operations this one does not know).
QString operationLabel(const QString& key);

// Results of the log's own for failures that no exchange reports. Exchange
// results keep their codes (0, a controller status 1..255, a link error -1..-10).
inline constexpr int kResultStopped = -100;   // stopped on the way (cancelled, program closing)
inline constexpr int kResultMismatch = -101;  // read back or checksum differs
inline constexpr int kResultRefused = -102;   // not started: a file, a setting or a reply refused
inline constexpr int kResultNoAnswer = -103;  // nobody acknowledged (a network setting)
// The meaning of one of the codes above; empty for any other.
QString logResultMeaning(int result);

// Who writes: the program ("glowdesk", "glowctl", "service"), the user (the
// OS user; the service's user for the service) and the host.
struct LogIdentity {
    QString program;
    QString user;
    QString host;
    // The OS user running this process and this host's name.
    static LogIdentity current(const QString& program);
};

struct LogEntry {
    qint64 id = 0;          // assigned by the database
    qint64 timeMs = 0;      // start, UTC milliseconds since 1970
    qint64 durationMs = 0;  //
    QString program, user, host;
    QString sign;                  // the device name; empty for an operation on no sign
    int zone = -1, crossing = -1;  // -1: none
    QString operation;             // a key of op::
    QString summary;               // what was sent, in readable lines
    int result = 0;
    QString resultText;  // the result's meaning
    QString message;     // what the operator was told
    bool failed() const { return result != 0; }
};

// A sign as the availability records name it.
struct SignRef {
    QString name;
    int zone = -1, crossing = -1;
};

}  // namespace glow::oplog
