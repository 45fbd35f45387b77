// The "what was sent" of log entries, as lines an operator reads: the
// programs of a download with each area's text, a parameter block with
// the fields that changed, a network setting; and, for the registry and
// program store, the summaries of their changes.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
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

using Images = std::vector<std::vector<uint8_t>>;

// What the summary of a sign's programs needs, taken from its record at
// once (the record changes afterwards), so that the text itself can be made
// later on the log's thread: each area's type, a text area's markup, a
// picture's size, the rich text file of a dot-matrix area.
struct ProgramsSnapshot {
    struct Area {
        uint8_t type = 0;
        QByteArray markup;
        uint16_t width = 0, height = 0;
        QString richTextPath;
    };
    struct Program {
        int slot = 0;
        std::vector<Area> areas;
    };
    std::vector<Program> programs;
};
// The programs of `slots` of `sign`; with the store, the dot-matrix areas'
// files of sign `signIndex` are named too.
ProgramsSnapshot snapshot(const SignRecord& sign, const std::vector<int>& slots,
                          const CPro* store = nullptr, int signIndex = -1);
// "节目1: 区域1 文字“前方拥堵 / 减速慢行”；区域2 图片 96×32；区域3 时钟", a
// line per program, then the content hash of `images` when given.
QString programs(const ProgramsSnapshot& snapshot, const Images* images = nullptr);
// One area as the program lines name it: "节目1 区域2 文字“前方拥堵”"; with the
// store, a dot-matrix area's text is read from its file of sign `signIndex`.
QString area(const SignRecord& sign, int program, int area, const CPro* store = nullptr,
             int signIndex = -1);
// "内容哈希 SHA-256 <hex>" over the program images in order: the same
// programs give the same hash, whether sent or read back.
QString contentHash(const Images& images);
// `make` run once, by whichever thread asks first; the text is kept for
// the others (group send's entries of every sign and cycle share one).
std::function<QString()> once(std::function<QString()> make);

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
