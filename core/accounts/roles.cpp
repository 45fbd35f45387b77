/*
 * Maps roles to their stored keys and display labels, and keys back to roles.
 */
#include "core/accounts/roles.h"

namespace glow::svc {

QString roleKey(Role role) {
    switch (role) {
        case Role::Viewer:
            return QStringLiteral("viewer");
        case Role::Operator:
            return QStringLiteral("operator");
        case Role::Administrator:
            return QStringLiteral("administrator");
    }
    return {};
}

QString roleLabel(Role role) {
    switch (role) {
        case Role::Viewer:
            return QStringLiteral("查看员");
        case Role::Operator:
            return QStringLiteral("操作员");
        case Role::Administrator:
            return QStringLiteral("管理员");
    }
    return {};
}

// Compares against roleKey, so each key is spelled in one place; the match is exact and
// case-sensitive. A new role must join this list, or its key reads as unknown.
std::optional<Role> roleFromKey(QStringView key) {
    for (Role role : {Role::Viewer, Role::Operator, Role::Administrator})
        if (key == roleKey(role)) return role;
    return std::nullopt;
}

}  // namespace glow::svc
