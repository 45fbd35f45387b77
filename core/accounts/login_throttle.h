// How failed logins slow down the next attempt, per name tried and per
// caller address: a few failures cost nothing, every further one doubles
// the wait before the next attempt (up to a ceiling), and failures older
// than the window are forgotten. A name's failures are forgotten at its
// next successful login; an address's only with time, so that one account
// that works does not open the door to guessing the others.
#pragma once

#include <QtGlobal>

#include "core/accounts/account_store.h"

namespace glow::svc {

struct ThrottlePolicy {
    int freeFailuresPerUser = 5;
    int freeFailuresPerAddress = 20;
    qint64 windowMs = 15 * 60 * 1000;
    qint64 firstDelayMs = 1000;
    qint64 maxDelayMs = 15 * 60 * 1000;
};

// How long from `nowMs` the next attempt must wait (0: it may go ahead).
qint64 loginWaitMs(const FailureStats& stats, const ThrottlePolicy& policy, qint64 nowMs);

}  // namespace glow::svc
