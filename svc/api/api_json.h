// What the routes share to answer: the JSON of accounts (as glowctl prints
// them) and the errors of account changes that were not done.
#pragma once

#include "core/accounts/accounts.h"
#include "http/api_error.h"

namespace glow::svc {

inline QJsonValue isoTime(qint64 utcMs) {
    return utcTimeJson(utcMs);
}
inline QJsonObject userJson(const Account& account) {
    return accountJson(account);
}
// The error of an account change that was not done.
ApiError changeError(const AccountChange& change);

}  // namespace glow::svc
