/*
 * Lists the operation keys with their window names, turns stored keys and the log's own result
 * codes into text, and finds out who is writing. Lookups fall back instead of failing: an unknown
 * key comes back unchanged, an unknown code as an empty string.
 */
#include "core/oplog/log_entry.h"

#include <pwd.h>
#include <unistd.h>

#include <QSysInfo>
#include <array>
#include <vector>

namespace glow::oplog {

std::span<const OperationInfo> operations() {
    // Static, because the returned span only points at this array, which must outlive the call.
    static constexpr std::array kAll = {
        op::kDownload,       op::kVerify,         op::kUpload,    op::kGroupSend,
        op::kBlockRead,      op::kBlockWrite,     op::kClockRead, op::kClockSet,
        op::kFormat,         op::kFactoryReset,   op::kRestart,   op::kFirmwarePrepare,
        op::kFirmwareUpload, op::kFirmwareEnable, op::kFontList,  op::kFontUpload,
        op::kNetworkSet,     op::kRegistry,       op::kPrograms,  op::kUsers,
    };
    return kAll;
}

QString operationLabel(const QString& key) {
    for (const OperationInfo& info : operations())
        if (key == QLatin1String(info.key)) return QString::fromUtf8(info.label);
    return key;
}

QString logResultMeaning(int result) {
    switch (result) {
        case kResultStopped:
            return QStringLiteral("中途停止（取消或程序退出）");
        case kResultMismatch:
            return QStringLiteral("读回内容不一致");
        case kResultRefused:
            return QStringLiteral("未执行（文件、设置或回复不合要求）");
        case kResultNoAnswer:
            return QStringLiteral("没有控制卡确认");
        default:
            return {};
    }
}

LogIdentity LogIdentity::current(const QString& program) {
    LogIdentity identity;
    identity.program = program;
    // The account the process runs as, not what the environment claims.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() gives -1 when it names no size, hence the 16384. The name found lies in this
    // buffer and is copied out below.
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    // A return of 0 with `found` still null means no such account; then, as on an error, the user
    // is the number, such as "1000".
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        identity.user = QString::fromLocal8Bit(found->pw_name);
    else
        identity.user = QString::number(geteuid());
    identity.host = QSysInfo::machineHostName();
    return identity;
}

}  // namespace glow::oplog
