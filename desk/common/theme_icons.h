// Icons from one freedesktop icon theme (Adwaita, Debian adwaita-icon-theme),
// whatever theme the desktop uses, so the toolbars look the same everywhere.
#pragma once

#include <QIcon>
#include <QStyle>

namespace glow {

// The theme's icon of this name (a freedesktop name such as "document-new")
// at every size the theme has; without the theme, the desktop theme's icon,
// and without that the style's standard icon.
QIcon themeIcon(const char* name, QStyle::StandardPixmap fallback);

}  // namespace glow
