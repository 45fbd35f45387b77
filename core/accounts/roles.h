// The service's roles, each allowing what the one below allows and more:
// a viewer reads; an operator also changes content, sends and fetches
// programs and sets clocks; an administrator also changes the registry,
// parameter blocks, firmware, fonts and the users.
#pragma once

#include <QString>
#include <QStringView>
#include <optional>

namespace glow::svc {

enum class Role { Viewer = 0, Operator = 1, Administrator = 2 };

// "viewer", "operator", "administrator": the key stored and used in the API.
QString roleKey(Role role);
// "查看员", "操作员", "管理员".
QString roleLabel(Role role);
// A key as above; nothing for any other text.
std::optional<Role> roleFromKey(QStringView key);
// Whether `held` may do what needs `needed`.
inline bool allows(Role held, Role needed) {
    return int(held) >= int(needed);
}

}  // namespace glow::svc
