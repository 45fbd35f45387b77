// The schema, step by step. Times are UTC milliseconds since 1970 in BIGINT
// columns (the same on both backends, and cheap to compare); texts are
// Unicode. A step, once released, never changes: a later need is a new step.
#include "oplog/log_database.h"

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
    };
    return steps;
}

}  // namespace glow::oplog
