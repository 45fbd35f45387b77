// A run of glowdesk without controllers for the clock and preview dialogs: a
// fresh data folder, the sign table and program store over it, the shared
// state, and scripted message boxes and file dialogs.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <memory>

#include "core/common/desk_context.h"
#include "core/common/services.h"
#include "core/device/link.h"
#include "core/device/online_monitor.h"
#include "core/device/sign_states.h"
#include "file_dialog_script.h"
#include "message_recorder.h"
#include "core/programs/cpro.h"
#include "core/programs/preview.h"
#include "qt_main.h"
#include "recording_view.h"
#include "core/site/ccust.h"

namespace glow::testing {

// Holds the parts of the program wired together for one test, which fills sign 0 through sign()
// and then works on the shared state and context. Members are built in the order they are
// declared, so the application exists before anything that needs Qt, and the objects that take
// others as arguments come after them. The five owned pointers stand last and are therefore
// destroyed first, while the tables, link and view they were given still exist.
class ClockDesk : public ::testing::Test {
protected:
    // The order matters: the routes take the site, the monitor takes the routes, and the context
    // takes them all. Site and store share one folder.
    ClockDesk() {
        site = std::make_unique<Ccust>(dir.path());
        routes = std::make_unique<DeviceRoutes>(*site, link, states, view);
        store = std::make_unique<CPro>(signs, dir.path(), previews);
        monitor = std::make_unique<OnlineMonitor>(*routes, states, view, state.exitFlag);
        context = std::make_unique<DeskContext>(
            DeskContext{*site, signs, *store, *routes, *monitor, state});
    }

    // Sign 0 of width x height with one program of `areas` areas; current.
    SignRecord& sign(int width, int height, int areas) {
        // The size goes in before the areas are made, since makeNewArea is given the same width
        // and height. The record is filled directly instead of through the store, and `areas` must
        // fit both a uint8_t and the record's area array.
        signs.setScreenSize(0, {uint16_t(width), uint16_t(height)});
        SignRecord& record = signs.edit(0);
        record.programCount = 1;
        record.programs[0].areaCount = uint8_t(areas);
        for (int a = 0; a < areas; ++a)
            makeNewArea(record.programs[0].areas[a], a, uint16_t(width), uint16_t(height));
        state.device = 0;
        state.program = 0;
        state.area = 0;
        return record;
    }
    // Looks at sign 0, program 0, whatever the shared state names as current.
    AreaRecord& area(int a) { return signs.edit(0).programs[0].areas[a]; }

    void writeShape(int a, const QImage& image) {
        const QString path = store->shapePath(0, 0, a);
        // Saving an image does not create missing folders, so the path is made first.
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_TRUE(image.convertToFormat(QImage::Format_RGB888).save(path, "BMP"));
    }

    template <typename W>
    W* find(QObject* root, const QString& name) {
        W* w = root->findChild<W*>(name);
        // A missing widget fails the test but does not stop it; the caller gets null and must not
        // use it unchecked.
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }

    struct Application {
        Application() { ensureApplication(); }
    } application;
    QTemporaryDir dir;
    MessageRecorder messages;
    GlowLink link;
    SystemClock clock;
    FileDialogScript files;
    DeskServices services{messages, link, clock, files};
    SignTable signs;
    SignTableStates states{signs};
    RecordingView view;
    BitPlanePreviewRenderer previews;
    MainState state;
    std::unique_ptr<Ccust> site;
    std::unique_ptr<DeviceRoutes> routes;
    std::unique_ptr<CPro> store;
    std::unique_ptr<OnlineMonitor> monitor;
    std::unique_ptr<DeskContext> context;
};

}  // namespace glow::testing
