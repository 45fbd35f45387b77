/*
 * Builds the readable text of log entries from sign records, parameter blocks and network
 * payloads. Programs take two steps: `snapshot` copies what is needed out of the record, and
 * `programs` turns the copy into text, opening rich text files only then. `once` lets several
 * entries share such late work. Parameter blocks are turned into JSON, flattened to pairs of path
 * and value, and compared pair by pair.
 */
#include "core/oplog/entry_summaries.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <mutex>

#include "core/common/gbk.h"
#include "core/content/markup.h"
#include "core/content/rtf.h"
#include "core/params/block_json.h"
#include "core/params/param_exchange.h"
#include "core/programs/cpro.h"
#include "core/programs/sign_record.h"
#include "core/programs/tree_rules.h"

namespace glow::log_summary {

namespace {

QString markupText(const QByteArray& markup) {
    const markup::Parsed parsed = markup::parse(markup);
    QStringList lines;
    for (const markup::Line& line : parsed.lines) lines << fromGbk(markup::lineBytes(line));
    return lines.join(QStringLiteral(" / "));
}

// Gives an empty string when there is no path, or the file can't be opened, is too large or can't
// be parsed; areaText then names the area without its text. The file is read when the text is
// made, so later edits to it show.
QString richText(const QString& path) {
    QFile file(path);
    // The size is tested before readAll, so an oversized file is never loaded into memory.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() > rtf::kMaxInputBytes)
        return {};
    const rtf::ReadResult read = rtf::read(file.readAll());
    return read.ok ? read.document.text().replace(QLatin1Char('\n'), QStringLiteral(" / "))
                   : QString();
}

QString areaText(const ProgramsSnapshot::Area& area, int slot) {
    QString what;
    switch (area.type) {
        case kFontText:
            what = QStringLiteral("文字“%1”").arg(markupText(area.markup));
            break;
        case kDotText: {
            const QString text = richText(area.richTextPath);
            what = text.isEmpty() ? QStringLiteral("点阵文字")
                                  : QStringLiteral("点阵文字“%1”").arg(text);
            break;
        }
        case kPicture:
            what = QStringLiteral("图片 %1×%2").arg(area.width).arg(area.height);
            break;
        case kClock:
        case kClockOther:
            what = QStringLiteral("时钟");
            break;
        default:
            what = QStringLiteral("内容类型%1").arg(area.type);
            break;
    }
    // Slots count from 0 in the records and from 1 in the text.
    return tree_text::area(slot + 1) + QLatin1Char(' ') + what;
}

// Every leaf of a block's JSON form by its path ("ports[1].baud").
void flatten(const QJsonValue& value, const QString& path, QList<QPair<QString, QString>>& out) {
    if (value.isObject()) {
        const QJsonObject o = value.toObject();
        // QJsonObject iterates in key order, so two blocks with the same fields flatten to the
        // same sequence. `block` depends on that when it pairs old and new values by index.
        for (auto it = o.begin(); it != o.end(); ++it)
            flatten(it.value(), path.isEmpty() ? it.key() : path + QLatin1Char('.') + it.key(),
                    out);
    } else if (value.isArray()) {
        const QJsonArray a = value.toArray();
        for (qsizetype i = 0; i < a.size(); ++i)
            flatten(a[i], QStringLiteral("%1[%2]").arg(path).arg(i), out);
    } else if (value.isString()) {
        out.append({path, value.toString()});
    } else {
        // Seventeen significant digits tell any two different doubles apart, so no change is lost
        // to rounding, while 'g' still prints 9600 without a decimal part.
        out.append({path, QString::number(value.toDouble(), 'g', 17)});
    }
}

QString ipText(const raw::Ipv4& ip) {
    return QStringLiteral("%1.%2.%3.%4").arg(ip[0]).arg(ip[1]).arg(ip[2]).arg(ip[3]);
}

}  // namespace

ProgramsSnapshot snapshot(const SignRecord& sign, const std::vector<int>& slots, const CPro* store,
                          int signIndex) {
    ProgramsSnapshot taken;
    for (int slot : slots) {
        // Slots out of range are skipped, so the snapshot may hold fewer programs than were asked
        // for, or none.
        if (slot < 0 || slot >= kMaxPrograms) continue;
        const ProgramRecord& program = sign.programs[slot];
        ProgramsSnapshot::Program p;
        p.slot = slot;
        for (int a = 0; a < usedAreas(program); ++a) {
            const AreaRecord& record = program.areas[a];
            ProgramsSnapshot::Area area;
            area.type = record.contentType;
            area.width = record.contentWidth;
            area.height = record.contentHeight;
            if (area.type == kFontText) {
                const auto content = usedContent(record);
                area.markup = markup::fromContent(content.data(), content.size());
            }
            // Only the path is kept here. Without a store it stays empty, and the area is later
            // named without its text.
            if (area.type == kDotText && store)
                area.richTextPath = store->rtfPath(signIndex, slot, a);
            p.areas.push_back(std::move(area));
        }
        taken.programs.push_back(std::move(p));
    }
    return taken;
}

QString programs(const ProgramsSnapshot& snapshot, const Images* images) {
    QStringList lines;
    for (const ProgramsSnapshot::Program& program : snapshot.programs) {
        QStringList areas;
        for (size_t a = 0; a < program.areas.size(); ++a)
            areas << areaText(program.areas[a], int(a));
        if (areas.isEmpty()) areas << QStringLiteral("无区域");
        lines << tree_text::program(program.slot + 1) + QStringLiteral(": ") +
                     areas.join(QStringLiteral("；"));
    }
    if (snapshot.programs.empty()) lines << QStringLiteral("无节目");
    if (images && !images->empty()) lines << contentHash(*images);
    return lines.join(QLatin1Char('\n'));
}

QString area(const SignRecord& sign, int program, int area, const CPro* store, int signIndex) {
    const ProgramsSnapshot taken = snapshot(sign, {program}, store, signIndex);
    // A bad program slot leaves the snapshot empty, and an area beyond the used ones has no
    // content to describe. Both get just their numbers; testing `area` for less than 0 first keeps
    // the cast to size_t from turning it into a huge index.
    if (taken.programs.empty() || area < 0 || size_t(area) >= taken.programs[0].areas.size())
        return tree_text::program(program + 1) + QLatin1Char(' ') + tree_text::area(area + 1);
    return tree_text::program(program + 1) + QLatin1Char(' ') +
           areaText(taken.programs[0].areas[size_t(area)], area);
}

std::function<QString()> once(std::function<QString()> make) {
    struct Made {
        std::once_flag flag;
        std::function<QString()> make;
        QString text;
    };
    // A std::function must be copyable, but a once_flag can't be copied or moved. The shared
    // pointer solves this and lets every copy of the returned function use the same flag and text.
    auto made = std::make_shared<Made>();
    made->make = std::move(make);
    return [made] {
        // Threads that ask meanwhile wait here until the text is ready. If `make` throws, the flag
        // stays unset and the next call tries again.
        std::call_once(made->flag, [&] {
            made->text = made->make();
            // Frees what the function captured, such as a snapshot, while the text lives on.
            made->make = nullptr;
        });
        return made->text;
    };
}

QString contentHash(const Images& images) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const auto& image : images)
        hash.addData(
            QByteArrayView(reinterpret_cast<const char*>(image.data()), qsizetype(image.size())));
    return QStringLiteral("内容哈希 SHA-256 ") + QString::fromLatin1(hash.result().toHex());
}

QString block(uint8_t code, std::optional<std::span<const uint8_t>> before,
              std::span<const uint8_t> after) {
    const JsonBlockInfo* info = jsonBlockByCode(code);
    QString name = ParamExchange::groupName(code);
    if (info) name += QStringLiteral("(%1)").arg(QString::fromLatin1(info->name));
    // Without a JSON form the fields can't be named, so the size has to do.
    if (!info) return name + QStringLiteral(": %1字节").arg(after.size());
    QList<QPair<QString, QString>> now, was;
    flatten(payloadToJson(code, after), {}, now);
    QStringList fields;
    if (!before) {
        for (const auto& [path, value] : now) fields << path + QLatin1Char('=') + value;
        return name + QStringLiteral(": ") + fields.join(QStringLiteral(", "));
    }
    flatten(payloadToJson(code, *before), {}, was);
    for (qsizetype i = 0; i < now.size(); ++i) {
        // Pairs must match in path as well as index; otherwise the old value counts as empty. With
        // width 64 and height 32 before and 96 and 32 after, only "width 64→96" is listed.
        const QString old =
            i < was.size() && was[i].first == now[i].first ? was[i].second : QString();
        if (old != now[i].second)
            fields << QStringLiteral("%1 %2→%3").arg(now[i].first, old, now[i].second);
    }
    if (fields.isEmpty()) return name + QStringLiteral(": 无变化");
    return name + QStringLiteral(": ") + fields.join(QStringLiteral(", "));
}

QString network(const raw::SetPayload& payload, const QString& adapter) {
    const raw::NetworkSettings& s = payload.settings;
    // Values other than 1 and 2 keep their number in the text, so an unexpected setting can still
    // be recognised in the log.
    const QString mode = s.workMode == 1   ? QStringLiteral("服务器")
                         : s.workMode == 2 ? QStringLiteral("客户端")
                                           : QStringLiteral("工作模式%1").arg(s.workMode);
    const QString protocol = s.protocol == 1   ? QStringLiteral("TCP")
                             : s.protocol == 2 ? QStringLiteral("UDP")
                                               : QStringLiteral("通讯方式%1").arg(s.protocol);
    // Each arg call fills the lowest place markers left: the four addresses take %1 to %4, the
    // port %5, and the mode and protocol the last two. The calls must therefore stay in this
    // order. The cast keeps the port within 0 to 65535.
    QString text =
        QStringLiteral("控制卡 %1 → IP %2, 掩码 %3, 网关 %4, 端口 %5, %6, %7")
            .arg(ipText(payload.current), ipText(s.ip), ipText(s.mask), ipText(s.gateway))
            .arg(uint16_t(s.port))
            .arg(mode, protocol);
    if (!adapter.isEmpty()) text += QStringLiteral("\n网卡 ") + adapter;
    return text;
}

QString change(const QString& what, const QStringList& changes) {
    if (changes.isEmpty()) return what;
    return what + QStringLiteral(": ") + changes.join(QStringLiteral(", "));
}

}  // namespace glow::log_summary
