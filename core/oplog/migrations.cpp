// The schema, step by step. Times are UTC milliseconds since 1970 in BIGINT
// columns (the same on both backends, and cheap to compare); texts are
// Unicode. A step, once released, never changes: a later need is a new step.
#include "core/oplog/log_database.h"

namespace glow::oplog {

const std::vector<Migration>& migrations() {
    static const std::vector<Migration> steps = {
        {1,
         "operation log",
         {
             // zone and crossing are NULL for an operation on no sign (a
             // network setting, a registry change); sign is '' then.
             "CREATE TABLE operation_log ("
             " id {id},"
             " at_ms BIGINT NOT NULL,"
             " duration_ms BIGINT NOT NULL,"
             " program TEXT NOT NULL,"
             " user_name TEXT NOT NULL,"
             " host TEXT NOT NULL,"
             " sign TEXT NOT NULL,"
             " zone INTEGER,"
             " crossing INTEGER,"
             " operation TEXT NOT NULL,"
             " summary TEXT NOT NULL,"
             " result INTEGER NOT NULL,"
             " result_text TEXT NOT NULL,"
             " message TEXT NOT NULL)",
             // Newest first over everything, and over one sign: the two
             // questions the window and glowctl ask most.
             "CREATE INDEX operation_log_time ON operation_log (at_ms, id)",
             "CREATE INDEX operation_log_sign_time ON operation_log (sign, at_ms, id)",
         }},
        {2,
         "availability",
         {
             // A monitor's run: while it runs (up to its last sign of life
             // when it ended without a word), what it reports is known.
             "CREATE TABLE monitor_sessions ("
             " id TEXT PRIMARY KEY,"
             " program TEXT NOT NULL,"
             " user_name TEXT NOT NULL,"
             " host TEXT NOT NULL,"
             " started_ms BIGINT NOT NULL,"
             " last_seen_ms BIGINT NOT NULL,"
             " stopped_ms BIGINT)",
             "CREATE INDEX monitor_sessions_start ON monitor_sessions (started_ms)",
             "CREATE TABLE sign_transitions ("
             " id {id},"
             " at_ms BIGINT NOT NULL,"
             " session_id TEXT NOT NULL,"
             " sign TEXT NOT NULL,"
             " zone INTEGER,"
             " crossing INTEGER,"
             " online INTEGER NOT NULL)",
             "CREATE INDEX sign_transitions_sign_time ON sign_transitions (sign, at_ms)",
             "CREATE INDEX sign_transitions_session ON sign_transitions (session_id, sign, at_ms)",
         }},
        {3,
         "service accounts",
         {
             // The service's users. role is a key ("viewer", "operator",
             // "administrator"); password_hash is "pbkdf2-sha256$<iterations>
             // $<salt>$<key>" (salt and key in Base64), as the desktop's
             // password store derives it.
             "CREATE TABLE service_users ("
             " id {id},"
             " name TEXT NOT NULL UNIQUE,"
             " role TEXT NOT NULL,"
             " password_hash TEXT NOT NULL,"
             " created_ms BIGINT NOT NULL,"
             " changed_ms BIGINT NOT NULL)",
             // Bearer tokens by the SHA-256 (hex) of the token: the token
             // itself is never stored.
             "CREATE TABLE service_tokens ("
             " token_hash TEXT PRIMARY KEY,"
             " user_id BIGINT NOT NULL REFERENCES service_users (id),"
             " created_ms BIGINT NOT NULL,"
             " expires_ms BIGINT NOT NULL,"
             " address TEXT NOT NULL)",
             "CREATE INDEX service_tokens_user ON service_tokens (user_id)",
             "CREATE INDEX service_tokens_expiry ON service_tokens (expires_ms)",
             // Failed logins, by the name tried and the caller's address,
             // for slowing down guessing on every node alike.
             "CREATE TABLE service_login_failures ("
             " id {id},"
             " at_ms BIGINT NOT NULL,"
             " user_name TEXT NOT NULL,"
             " address TEXT NOT NULL)",
             "CREATE INDEX service_login_failures_user ON service_login_failures (user_name, "
             "at_ms)",
             "CREATE INDEX service_login_failures_address ON service_login_failures (address, "
             "at_ms)",
             "CREATE INDEX service_login_failures_time ON service_login_failures (at_ms)",
         }},
        {4,
         "fleet",
         {
             // The glowd nodes that share this database. heartbeat_ms is the
             // database server's clock, so that nodes whose clocks differ
             // still agree on a node's age; stopped_ms is set by a node that
             // stops in order.
             "CREATE TABLE fleet_nodes ("
             " name TEXT PRIMARY KEY,"
             " api_url TEXT NOT NULL,"
             " instance TEXT NOT NULL,"
             " schema_version INTEGER NOT NULL,"
             " started_ms BIGINT NOT NULL,"
             " heartbeat_ms BIGINT NOT NULL,"
             " stopped_ms BIGINT)",
             // Each node's signs, as that node lists them: detail is the
             // sign's JSON object of GET /api/v1/signs; state and changed_ms
             // are kept current on every online change.
             "CREATE TABLE fleet_signs ("
             " node TEXT NOT NULL,"
             " sign TEXT NOT NULL,"
             " zone INTEGER,"
             " crossing INTEGER,"
             " state INTEGER NOT NULL,"
             " changed_ms BIGINT,"
             " programs INTEGER NOT NULL,"
             " detail TEXT NOT NULL,"
             " updated_ms BIGINT NOT NULL,"
             " PRIMARY KEY (node, sign))",
             "CREATE INDEX fleet_signs_sign ON fleet_signs (sign)",
         }},
    };
    return steps;
}

}  // namespace glow::oplog
