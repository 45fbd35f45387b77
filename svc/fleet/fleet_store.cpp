/*
 * Runs each fleet operation as SQL on a borrowed connection and reports failure as false or an
 * empty optional, with the reason kept in error_. enter(), leave(), replaceSigns() and setState()
 * open a transaction, change rows, queue a notification and commit, so a failure on the way rolls
 * back the rows and the notification together. beat() is a single statement and notifies nobody.
 * The two readers copy result rows into plain structs. Heartbeat, start, stop and update times
 * come from the database's clock, while a sign's change time is supplied by its node.
 */
#include "fleet/fleet_store.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "core/oplog/log_database.h"

namespace glow::svc {

namespace {

// The database server's clock in UTC milliseconds: every node's heartbeat
// and every age is measured on it.
const QString kNow = QStringLiteral("(EXTRACT(EPOCH FROM clock_timestamp()) * 1000)::BIGINT");

// An absent value becomes a typed null, which is bound as SQL NULL; a plain 0 would read back as a
// real time in 1970.
QVariant nullable(const std::optional<qint64>& value) {
    return value ? QVariant(*value) : QVariant(QMetaType::fromType<qint64>());
}

// The field may be a list or already a count: an array of three programs and the number 3 both
// give 3, a missing field gives 0.
int programCount(const QJsonValue& programs) {
    if (programs.isArray()) return int(programs.toArray().size());
    return programs.toInt(0);
}

// A number is taken as milliseconds as it stands, text is parsed as an ISO time:
// "1970-01-01T00:00:01.500Z" gives 1500. Anything else, unreadable text included, gives no value
// and is stored as NULL.
std::optional<qint64> changedOf(const QJsonObject& sign) {
    const QJsonValue changed = sign.value(QStringLiteral("changed"));
    if (changed.isDouble()) return qint64(changed.toDouble());
    if (changed.isString()) {
        const QDateTime at = QDateTime::fromString(changed.toString(), Qt::ISODateWithMs);
        if (at.isValid()) return at.toMSecsSinceEpoch();
    }
    return std::nullopt;
}

QVariant numberOrNull(const QJsonValue& value) {
    return value.isDouble() ? QVariant(value.toInt()) : QVariant(QMetaType::fromType<int>());
}

}  // namespace

// Gives an empty string when the field is missing or is not text; replaceSigns() leaves such signs
// out.
QString signName(const QJsonObject& sign) {
    return sign.value(QStringLiteral("name")).toString();
}

// Only a reference is kept, so the database object must outlive the store.
FleetStore::FleetStore(oplog::Database& db) : db_(db) {}

// Returns false so that a caller can record the reason and leave in one statement.
bool FleetStore::fail(const QString& what) {
    error_ = what;
    return false;
}

// Checks for a live holder of the name and takes the row over in one transaction. FOR UPDATE keeps
// a row that was found locked until commit or rollback, so another run entering under that name
// waits and then sees the new instance.
bool FleetStore::enter(const QString& name, const QString& url, const QString& instance,
                       int schemaVersion, qint64 liveMs) {
    error_.clear();
    if (!db_.begin()) return fail(db_.error());
    QSqlQuery q = db_.query();
    // The order matters: the error is read from the query while it still exists and copied to
    // error_ before the rollback, so the first reason is the one reported.
    auto abandon = [&](const QString& what) {
        db_.fail(q, what);
        error_ = db_.error();
        q = QSqlQuery();
        db_.rollback();
        return false;
    };
    q.prepare(QStringLiteral("SELECT instance, %1 - heartbeat_ms, stopped_ms FROM fleet_nodes "
                             "WHERE name = ? FOR UPDATE")
                  .arg(kNow));
    q.addBindValue(name);
    if (!q.exec()) return abandon(QStringLiteral("reading the node table"));
    // Refuses only if the row has another instance, no stop time and a heartbeat younger than
    // liveMs. With liveMs 15000, an age of 4000 is refused and an age of 15000 is taken over; a
    // node that left in order can be replaced at once.
    if (q.next() && q.value(0).toString() != instance && q.value(2).isNull() &&
        q.value(1).toLongLong() < liveMs) {
        // Read before the query is reset, because the value goes with the result.
        const qint64 age = q.value(1).toLongLong();
        q = QSqlQuery();
        db_.rollback();
        return fail(QStringLiteral("another node named \"%1\" is running (its last heartbeat was "
                                   "%2 ms ago): give each node its own --node-name")
                        .arg(name)
                        .arg(age));
    }
    // A known name has its row overwritten rather than a second one added. Setting stopped_ms back
    // to NULL matters after an orderly stop: otherwise the restarted node would still carry its
    // old stop time.
    q.prepare(QStringLiteral(
                  "INSERT INTO fleet_nodes (name, api_url, instance, schema_version, started_ms, "
                  "heartbeat_ms, stopped_ms) VALUES (?, ?, ?, ?, %1, %1, NULL) "
                  "ON CONFLICT (name) DO UPDATE SET api_url = EXCLUDED.api_url, instance = "
                  "EXCLUDED.instance, schema_version = EXCLUDED.schema_version, started_ms = "
                  "EXCLUDED.started_ms, heartbeat_ms = EXCLUDED.heartbeat_ms, stopped_ms = NULL")
                  .arg(kNow));
    q.addBindValue(name);
    q.addBindValue(url);
    q.addBindValue(instance);
    q.addBindValue(schemaVersion);
    if (!q.exec()) return abandon(QStringLiteral("entering the node"));
    q = QSqlQuery();
    // notify() has already filled error_, so only the rollback is left to do.
    if (!notify(QJsonObject{{"node", name}, {"type", "node"}})) {
        db_.rollback();
        return false;
    }
    if (!db_.commit()) return fail(db_.error());
    return true;
}

// Matching the instance as well as the name keeps a superseded run from refreshing its successor's
// heartbeat. stopped_ms is not touched, so a beat after leave() does not bring the node back.
bool FleetStore::beat(const QString& name, const QString& instance) {
    error_.clear();
    QSqlQuery q = db_.query();
    q.prepare(
        QStringLiteral("UPDATE fleet_nodes SET heartbeat_ms = %1 WHERE name = ? AND instance = ?")
            .arg(kNow));
    q.addBindValue(name);
    q.addBindValue(instance);
    if (!q.exec()) {
        db_.fail(q, QStringLiteral("the heartbeat"));
        return fail(db_.error());
    }
    // The name is the table's conflict key, so at most one row matches; none means the row was
    // taken over or is gone.
    if (q.numRowsAffected() == 1) return true;
    return fail(QStringLiteral("the node table's row of \"%1\" belongs to another run").arg(name));
}

// If another instance holds the row by now, the UPDATE matches nothing and the new run's entry
// stays as it is; the call still notifies and succeeds.
bool FleetStore::leave(const QString& name, const QString& instance) {
    error_.clear();
    if (!db_.begin()) return fail(db_.error());
    QSqlQuery q = db_.query();
    q.prepare(QStringLiteral("UPDATE fleet_nodes SET stopped_ms = %1 WHERE name = ? AND "
                             "instance = ?")
                  .arg(kNow));
    q.addBindValue(name);
    q.addBindValue(instance);
    const bool done = q.exec();
    if (!done) db_.fail(q, QStringLiteral("leaving the fleet"));
    q = QSqlQuery();
    // After a failed UPDATE notify() is not tried, since PostgreSQL refuses further statements in
    // a failed transaction and that second error would hide the first.
    if (!done || !notify(QJsonObject{{"node", name}, {"type", "node"}})) {
        error_ = db_.error();
        db_.rollback();
        return false;
    }
    return db_.commit() || fail(db_.error());
}

// Deletes and inserts in one transaction, so other connections see the old list or the new one,
// never a gap between them. An empty array simply clears the node's signs.
bool FleetStore::replaceSigns(const QString& node, const QJsonArray& signs) {
    error_.clear();
    if (!db_.begin()) return fail(db_.error());
    QSqlQuery q = db_.query();
    auto abandon = [&](const QString& what) {
        db_.fail(q, what);
        error_ = db_.error();
        q = QSqlQuery();
        db_.rollback();
        return false;
    };
    q.prepare(QStringLiteral("DELETE FROM fleet_signs WHERE node = ?"));
    q.addBindValue(node);
    if (!q.exec()) return abandon(QStringLiteral("clearing the node's signs"));
    if (!signs.isEmpty()) {
        // A name that appears twice keeps its first entry; without DO NOTHING the duplicate would
        // fail the batch and roll back the whole list.
        q.prepare(QStringLiteral("INSERT INTO fleet_signs (node, sign, zone, crossing, state, "
                                 "changed_ms, programs, detail, updated_ms) VALUES (?, ?, ?, ?, "
                                 "?, ?, ?, ?, %1) ON CONFLICT (node, sign) DO NOTHING")
                      .arg(kNow));
        // One batch: 256 signs in one round trip rather than 256.
        QVariantList nodes, names, zones, crossings, states, changed, programs, details;
        for (const QJsonValue& value : signs) {
            const QJsonObject sign = value.toObject();
            const QString name = signName(sign);
            // Skipped before anything is appended: the eight lists are matched by index and must
            // stay equally long.
            if (name.isEmpty()) continue;
            nodes << node;
            names << name;
            zones << numberOrNull(sign.value(QStringLiteral("zone")));
            crossings << numberOrNull(sign.value(QStringLiteral("crossing")));
            states << sign.value(QStringLiteral("state")).toInt(0);
            changed << nullable(changedOf(sign));
            programs << programCount(sign.value(QStringLiteral("programs")));
            // The whole object is kept, so signs() can return fields that have no column of their
            // own.
            details << QString::fromUtf8(QJsonDocument(sign).toJson(QJsonDocument::Compact));
        }
        // Binding is by position, so this order must follow the column order of the INSERT;
        // updated_ms has no list because the SQL fills it in.
        for (const QVariantList* column :
             {&nodes, &names, &zones, &crossings, &states, &changed, &programs, &details})
            q.addBindValue(*column);
        if (!q.execBatch()) return abandon(QStringLiteral("writing the node's signs"));
    }
    q = QSqlQuery();
    if (!notify(QJsonObject{{"node", node}, {"type", "signs"}})) {
        db_.rollback();
        return false;
    }
    return db_.commit() || fail(db_.error());
}

// Changes only the state and times of an existing row; the stored detail keeps its older JSON, so
// readers should take the state from the column. A sign not in the table updates nothing, yet its
// event is still sent.
bool FleetStore::setState(const QString& node, const QString& sign, int state, qint64 changedMs,
                          const QJsonObject& event) {
    error_.clear();
    if (!db_.begin()) return fail(db_.error());
    QSqlQuery q = db_.query();
    q.prepare(QStringLiteral("UPDATE fleet_signs SET state = ?, changed_ms = ?, updated_ms = %1 "
                             "WHERE node = ? AND sign = ?")
                  .arg(kNow));
    q.addBindValue(state);
    q.addBindValue(changedMs);
    q.addBindValue(node);
    q.addBindValue(sign);
    const bool done = q.exec();
    if (!done) db_.fail(q, QStringLiteral("writing a sign's state"));
    q = QSqlQuery();
    if (!done || !notify(QJsonObject{{"node", node}, {"type", "online"}, {"data", event}})) {
        error_ = db_.error();
        db_.rollback();
        return false;
    }
    return db_.commit() || fail(db_.error());
}

// The age is computed inside the query, so the clocks of the nodes do not enter into it. An empty
// vector means an empty table, no value means the query failed.
std::optional<std::vector<NodeRow>> FleetStore::nodes() {
    error_.clear();
    QSqlQuery q = db_.query();
    if (!q.exec(QStringLiteral("SELECT name, api_url, instance, schema_version, started_ms, "
                               "heartbeat_ms, %1 - heartbeat_ms, stopped_ms FROM fleet_nodes "
                               "ORDER BY name")
                    .arg(kNow))) {
        db_.fail(q, QStringLiteral("reading the node table"));
        fail(db_.error());
        return std::nullopt;
    }
    std::vector<NodeRow> rows;
    while (q.next()) {
        NodeRow row;
        row.name = q.value(0).toString();
        row.url = q.value(1).toString();
        row.instance = q.value(2).toString();
        row.schemaVersion = q.value(3).toInt();
        row.startedMs = q.value(4).toLongLong();
        row.heartbeatMs = q.value(5).toLongLong();
        row.ageMs = q.value(6).toLongLong();
        // A NULL would convert to 0 and look like a stop time, so the field is left unset.
        if (!q.value(7).isNull()) row.stoppedMs = q.value(7).toLongLong();
        rows.push_back(std::move(row));
    }
    return rows;
}

// `only` wins over `except`: signs("a") reads every node but a, signs("a", "b") reads just b, and
// two empty names read all.
std::optional<std::vector<SignRow>> FleetStore::signs(const QString& except, const QString& only) {
    error_.clear();
    QSqlQuery q = db_.query();
    QString sql = QStringLiteral("SELECT node, sign, state, changed_ms, detail FROM fleet_signs");
    if (!only.isEmpty())
        sql += QStringLiteral(" WHERE node = ?");
    else if (!except.isEmpty())
        sql += QStringLiteral(" WHERE node <> ?");
    sql += QStringLiteral(" ORDER BY node, zone, crossing, sign");
    q.prepare(sql);
    // Must branch exactly as the WHERE clause above, so that one value is bound for each
    // placeholder.
    if (!only.isEmpty())
        q.addBindValue(only);
    else if (!except.isEmpty())
        q.addBindValue(except);
    if (!q.exec()) {
        db_.fail(q, QStringLiteral("reading the fleet's signs"));
        fail(db_.error());
        return std::nullopt;
    }
    std::vector<SignRow> rows;
    while (q.next()) {
        SignRow row;
        row.node = q.value(0).toString();
        row.sign = q.value(1).toString();
        row.state = q.value(2).toInt();
        if (!q.value(3).isNull()) row.changedMs = q.value(3).toLongLong();
        // Text that does not parse to a JSON object gives an empty object; the row is still
        // returned.
        row.detail = QJsonDocument::fromJson(q.value(4).toString().toUtf8()).object();
        rows.push_back(std::move(row));
    }
    return rows;
}

// Uses the pg_notify function because the NOTIFY statement takes no bound values. PostgreSQL
// limits a payload to under 8000 bytes by default; a longer message fails here and makes the
// calling writer roll back its change.
bool FleetStore::notify(const QJsonObject& message) {
    QSqlQuery q = db_.query();
    q.prepare(QStringLiteral("SELECT pg_notify(?, ?)"));
    q.addBindValue(QString::fromLatin1(kFleetChannel));
    q.addBindValue(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    if (!q.exec()) {
        db_.fail(q, QStringLiteral("notifying the fleet"));
        return fail(db_.error());
    }
    return true;
}

}  // namespace glow::svc
