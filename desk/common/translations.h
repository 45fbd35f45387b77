// Qt's own texts (standard buttons, file dialogs, context menus) in Chinese,
// so that they match the rest of the program.
#pragma once

namespace glow {

// Installs Qt's Chinese (zh_CN) translations from the system's Qt
// translation folder into the running application. False when they are not
// installed; the standard texts then stay English.
bool installQtTranslations();

}  // namespace glow
