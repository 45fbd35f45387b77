// glowctl: scripted access to glowdesk's site registry, program store and
// sign controllers.
#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

#include "cli.h"

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    return glow::ctl::run(QCoreApplication::arguments(), out, err);
}
