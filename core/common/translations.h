// Qt's own texts (standard buttons, file dialogs, context menus) and formats
// in Chinese, so that they match the rest of the program.
#pragma once

namespace glow {

// Makes Chinese (zh_CN) the application's locale: Qt's dates, sizes and
// numbers (file dialogs included), and the PC's font families by their
// Chinese names where a font has one. Call before the QApplication exists:
// the system locale and the font list are read when it starts.
void useChineseLocale();

// Installs Qt's Chinese (zh_CN) translations from the system's Qt
// translation folder into the running application, with the few texts of
// Qt's file dialogs that those translations lack ("Folder"). False when
// they are not installed; the standard texts then stay English.
bool installQtTranslations();

}  // namespace glow
