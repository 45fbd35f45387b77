/*
 * Turns an account change that was not carried out into the HTTP error a route answers with,
 * chosen by the change's status.
 */
#include "api/api_json.h"

namespace glow::svc {

ApiError changeError(const AccountChange& change) {
    switch (change.status) {
        case AccountChange::Status::Invalid:
            return {400, "invalid_field", change.message, {}};
        case AccountChange::Status::NotFound:
            return {404, "not_found", change.message, {}};
        case AccountChange::Status::Exists:
        case AccountChange::Status::LastAdministrator:
            return api_errors::conflict(change.message);
        case AccountChange::Status::Done:
        case AccountChange::Status::Failed:
            break;
    }
    // Done and Failed both end here with a fixed text; change.message is not passed on.
    return api_errors::unavailable(QStringLiteral("无法修改账户"));
}

}  // namespace glow::svc
