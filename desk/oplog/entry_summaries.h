// The "what was sent" of log entries, as lines an operator reads: the
// programs of a download with each area's text, a parameter block with
// the fields that changed, a network setting; and, for the registry and
// program store, the summaries of their changes.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "raw_frames.h"

namespace glow {

class CPro;
struct AreaRecord;
struct ProgramRecord;
struct SignRecord;

namespace log_summary {

// The text of a dot-matrix area (kept in its rich text file, not in the
// record), by program and area slot; empty when unknown.
using DotText = std::function<QString(int program, int area)>;
// The text of sign `sign`'s dot-matrix areas, read from their files.
DotText dotTextOf(const CPro& store, int sign);

// "区域1 文字“前方拥堵 / 减速慢行”", "区域2 图片", "区域3 时钟 ...".
QString area(const AreaRecord& area, int slot, const QString& dotText = {});
// "节目1: " and its areas.
QString program(const ProgramRecord& program, int slot, const DotText& dotText = {});
// One line per program of `programs` (slots), then the content hash of
// `images` when given. Only the programs listed are summarised (a group
// send of one program).
QString programs(const SignRecord& sign, const std::vector<int>& slots,
                 const std::vector<std::vector<uint8_t>>& images, const DotText& dotText = {});
// "内容哈希 SHA-256 <hex>" over the program images in order: the same
// programs give the same hash, whether sent or read back.
QString contentHash(const std::vector<std::vector<uint8_t>>& images);

// "基本参数(display): width 64→96, height 32→64"; without `before` every
// field with its value; "无变化" when nothing changed.
QString block(uint8_t code, std::optional<std::span<const uint8_t>> before,
              std::span<const uint8_t> after);

// "控制卡 192.168.1.50 → IP 192.168.1.60, 掩码 ..., 网关 ..., 端口 5005,
// 服务器, UDP" and the adapter.
QString network(const raw::SetPayload& payload, const QString& adapter);

// Registry and program store: "设备 北口 (区域1 路口7): 名称 北口→北门",
// "节目2 区域1: 文字“…”". `what` names the thing, `changes` are its
// changed values ("名称 北口→北门").
QString change(const QString& what, const QStringList& changes);

}  // namespace log_summary
}  // namespace glow
