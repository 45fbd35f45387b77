// The operation log and the signs' availability, as the other operations
// and the monitors recorded them.
#include <QDateTime>

#include "core/common/gbk.h"
#include "core/oplog/availability.h"
#include "core/oplog/log_query.h"
#include "core/oplog/log_settings.h"
#include "ops/internal.h"
#include "ops/operations.h"
#include "ops/site.h"
#include "core/site/ccust.h"

namespace glow::ops {
namespace {

// failed() has to end the operation here: the next line dereferences the optional, which is empty
// when the site's settings could not be read. Both operations below get their database this way.
oplog::DatabaseSetting database(Site& site) {
    QString error;
    const std::optional<LogSettings> settings = site.logSettings(&error);
    if (!settings) failed(error);
    return settings->database;
}

}  // namespace

Result<LogListing> Operations::log(const Caller& caller, const oplog::LogFilter& filter,
                                   int limit) {
    return runOperation<Result<LogListing>>(
        site_, caller, specNamed("log"), [&](Call& call, auto& result) {
            // 0 asks for everything and picks the branch below, so just negative numbers are
            // malformed.
            if (limit < 0) fail(Status::Invalid, "the limit must be 0 or more");
            // Equal bounds are refused too, as they leave an empty range. With one bound missing
            // there is nothing to compare.
            if (filter.sinceMs && filter.untilMs && *filter.untilMs <= *filter.sinceMs)
                fail(Status::Invalid, "--until must come after --since");
            oplog::LogReader reader(database(call.site));
            if (!reader.open()) failed(reader.error());
            LogListing& value = result.value;
            // Entries go straight into the result, so those read before a failure are in its value
            // already.
            if (limit == 0) {
                if (!reader.forEach(filter,
                                    [&](const oplog::LogEntry& e) { value.entries.push_back(e); }))
                    failed(reader.error());
                return;
            }
            std::optional<oplog::LogPage> page = reader.page(filter, limit);
            if (!page) failed(reader.error());
            value.entries = std::move(page->entries);
            value.more = page->next.has_value();
        });
}

Result<std::vector<DayAvailability>> Operations::availability(const Caller& caller,
                                                              const std::optional<QString>& sign,
                                                              const QDate& day) {
    return runOperation<Result<std::vector<DayAvailability>>>(
        site_, caller, specNamed("availability"), [&](Call& call, auto& result) {
            if (!day.isValid()) fail(Status::Invalid, "not a day");
            oplog::LogReader reader(database(call.site));
            if (!reader.open()) failed(reader.error());
            oplog::AvailabilityReader availability(reader.database());
            const auto [from, to] = oplog::dayRange(day);
            QStringList signs;
            // A sign given by name is not looked up in the registry, so the day of one deleted
            // since can still be read.
            if (sign) {
                signs << *sign;
            } else {
                // Registered signs come first in table order, then the names that the log alone
                // knows: with A and B registered and B and C reported, the list is A, B, C.
                for (const DeviceRecord& d : call.site.registry().devices)
                    if (d.inUse()) signs << fromGbk(fieldBytes(d.name));
                std::optional<QStringList> reported = availability.signsReported(from, to);
                if (!reported) failed(availability.error());
                for (const QString& s : *reported)
                    if (!signs.contains(s)) signs << s;
            }
            // Taken once before the loop, so that the timelines of one answer share the same
            // present moment.
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            for (const QString& name : signs) {
                std::optional<oplog::Timeline> t = availability.timeline(name, from, to, now);
                if (!t) failed(availability.error());
                result.value.push_back({name, day, std::move(*t)});
            }
        });
}

}  // namespace glow::ops
