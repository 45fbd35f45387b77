/*
 * Turns what was sent or changed into text for the operation log. Programs are described from the
 * top down: programs calls program for each slot, which calls area for each used area. Dot-matrix
 * text comes through a DotText callback, which dotTextOf builds over the rich text files.
 * Parameter blocks are converted to JSON, flattened to path and value pairs and compared by
 * position, while network settings and other changes are formatted directly.
 */
#include "oplog/entry_summaries.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include "common/gbk.h"
#include "content/markup.h"
#include "content/rtf.h"
#include "params/block_json.h"
#include "params/param_exchange.h"
#include "programs/cpro.h"
#include "programs/sign_record.h"
#include "programs/tree_rules.h"

namespace glow::log_summary {

namespace {

// The used part of the area's content is parsed as markup, and each line's bytes are converted
// from GBK. Lines are joined with " / " so that the area stays on one line of the summary.
QString markupText(const AreaRecord& area) {
    const auto content = usedContent(area);
    const markup::Parsed parsed =
        markup::parse(markup::fromContent(content.data(), content.size()));
    QStringList lines;
    for (const markup::Line& line : parsed.lines) lines << fromGbk(markup::lineBytes(line));
    return lines.join(QStringLiteral(" / "));
}

// Every leaf of a block's JSON form by its path ("ports[1].baud").
void flatten(const QJsonValue& value, const QString& path, QList<QPair<QString, QString>>& out) {
    // At the root the path is empty, so top-level keys get no leading dot. An object
    // {"ports":[{"baud":9600},{"baud":19200}]} gives ports[0].baud and ports[1].baud. QJsonObject
    // iterates in key order, so equal shapes flatten to the same sequence, which block relies on.
    if (value.isObject()) {
        const QJsonObject o = value.toObject();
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
        // Seventeen significant digits tell any two doubles apart, so rounding cannot hide a
        // change; a whole number such as 64 still prints as 64.
        out.append({path, QString::number(value.toDouble(), 'g', 17)});
    }
}

QString ipText(const raw::Ipv4& ip) {
    return QStringLiteral("%1.%2.%3.%4").arg(ip[0]).arg(ip[1]).arg(ip[2]).arg(ip[3]);
}

}  // namespace

// The callback holds a reference to store, which must outlive it. A missing, oversized or
// unreadable file yields an empty text, and area then names the content type without quoting any
// text.
DotText dotTextOf(const CPro& store, int sign) {
    return [&store, sign](int program, int area) {
        QFile file(store.rtfPath(sign, program, area));
        // The size is checked before readAll, so an oversized file is never loaded into memory.
        if (!file.open(QIODevice::ReadOnly) || file.size() > rtf::kMaxInputBytes) return QString();
        const rtf::ReadResult read = rtf::read(file.readAll());
        return read.ok ? read.document.text().replace(QLatin1Char('\n'), QStringLiteral(" / "))
                       : QString();
    };
}

// slot counts from 0 and is shown from 1. dotText is used only for dot-matrix areas, whose text is
// not in the record.
QString area(const AreaRecord& area, int slot, const QString& dotText) {
    QString what;
    switch (area.contentType) {
        case kFontText:
            what = QStringLiteral("文字“%1”").arg(markupText(area));
            break;
        case kDotText:
            what = dotText.isEmpty() ? QStringLiteral("点阵文字")
                                     : QStringLiteral("点阵文字“%1”").arg(dotText);
            break;
        case kPicture:
            // The casts make the size print as an unsigned 16-bit number, whatever the sign of the
            // stored fields.
            what = QStringLiteral("图片 %1×%2")
                       .arg(uint16_t(area.contentWidth))
                       .arg(uint16_t(area.contentHeight));
            break;
        case kClock:
        case kClockOther:
            what = QStringLiteral("时钟");
            break;
        default:
            what = QStringLiteral("内容类型%1").arg(area.contentType);
            break;
    }
    return tree_text::area(slot + 1) + QLatin1Char(' ') + what;
}

QString program(const ProgramRecord& program, int slot, const DotText& dotText) {
    QStringList areas;
    // Calling an empty std::function would throw, so dotText is tested first. It is called only
    // for dot-matrix areas, which spares opening files for the others.
    for (int a = 0; a < usedAreas(program); ++a)
        areas << area(
            program.areas[a], a,
            program.areas[a].contentType == kDotText && dotText ? dotText(slot, a) : QString());
    if (areas.isEmpty()) areas << QStringLiteral("无区域");
    return tree_text::program(slot + 1) + QStringLiteral(": ") + areas.join(QStringLiteral("；"));
}

QString programs(const SignRecord& sign, const std::vector<int>& slots,
                 const std::vector<std::vector<uint8_t>>& images, const DotText& dotText) {
    QStringList lines;
    // Slots outside the program table are skipped, since they would index past its end.
    for (int slot : slots)
        if (slot >= 0 && slot < kMaxPrograms) lines << program(sign.programs[slot], slot, dotText);
    if (slots.empty()) lines << QStringLiteral("无节目");
    if (!images.empty()) lines << contentHash(images);
    return lines.join(QLatin1Char('\n'));
}

QString contentHash(const std::vector<std::vector<uint8_t>>& images) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The images are hashed as one continuous stream, so their order affects the result.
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
    // A code without a JSON description has no fields to list, so only its size is given and the
    // conversion below is not reached.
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
        // An old value counts only when the same path stands at the same position. Width 64 before
        // and 96 now gives "width 64→96"; without a matching path the old value is empty, so the
        // field appears with nothing before the arrow.
        const QString old =
            i < was.size() && was[i].first == now[i].first ? was[i].second : QString();
        // The three texts go into one arg() call, so a percent sign inside a value is not taken
        // for a placeholder.
        if (old != now[i].second)
            fields << QStringLiteral("%1 %2→%3").arg(now[i].first, old, now[i].second);
    }
    if (fields.isEmpty()) return name + QStringLiteral(": 无变化");
    return name + QStringLiteral(": ") + fields.join(QStringLiteral(", "));
}

QString network(const raw::SetPayload& payload, const QString& adapter) {
    const raw::NetworkSettings& s = payload.settings;
    // Values other than 1 and 2 are shown by number, so 3 becomes "工作模式3"; the protocol below is
    // treated alike.
    const QString mode = s.workMode == 1   ? QStringLiteral("服务器")
                         : s.workMode == 2 ? QStringLiteral("客户端")
                                           : QStringLiteral("工作模式%1").arg(s.workMode);
    const QString protocol = s.protocol == 1   ? QStringLiteral("TCP")
                             : s.protocol == 2 ? QStringLiteral("UDP")
                                               : QStringLiteral("通讯方式%1").arg(s.protocol);
    // Each arg() call fills the lowest placeholders left: the four addresses, then the port, then
    // mode and protocol, so the calls must keep this order. The cast lets a port such as 50000
    // print as itself even from a signed field.
    QString text =
        QStringLiteral("控制卡 %1 → IP %2, 掩码 %3, 网关 %4, 端口 %5, %6, %7")
            .arg(ipText(payload.current), ipText(s.ip), ipText(s.mask), ipText(s.gateway))
            .arg(uint16_t(s.port))
            .arg(mode, protocol);
    if (!adapter.isEmpty()) text += QStringLiteral("\n网卡 ") + adapter;
    return text;
}

// Without changes the name stands alone, with no trailing colon.
QString change(const QString& what, const QStringList& changes) {
    if (changes.isEmpty()) return what;
    return what + QStringLiteral(": ") + changes.join(QStringLiteral(", "));
}

}  // namespace glow::log_summary
