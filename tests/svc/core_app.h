// One QCoreApplication for a test program that needs an event loop or Qt's
// plugins (SQL drivers, TLS) but no widgets.
#pragma once

#include <QCoreApplication>

namespace glow::testing {

inline QCoreApplication& ensureCoreApplication() {
    static int argc = 1;
    static char name[] = "glowtest";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                                : new QCoreApplication(argc, argv);
    return *app;
}

}  // namespace glow::testing
