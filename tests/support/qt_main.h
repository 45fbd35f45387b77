// Widget tests need one QApplication for the whole program.
#pragma once

#include <QApplication>

namespace glow::testing {

inline QApplication& ensureApplication() {
    static int argc = 1;
    static char name[] = "glowtest";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

}  // namespace glow::testing
