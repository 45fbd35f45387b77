// A site for the area editor: simulated controllers on loopback (one direct,
// one behind a relay server), the tables loaded as glowdesk loads them, the
// slots open as the pollers leave them, a program store in the same folder,
// and the editor dialog, offscreen and shown without blocking.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTextEdit>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "core/common/gbk.h"
#include "desk/content/edit_word_form.h"
#include "core/content/renderers.h"
#include "core/device/link.h"
#include "core/device/online_monitor.h"
#include "core/device/sign_states.h"
#include "file_dialog_script.h"
#include "message_recorder.h"
#include "core/programs/cpro.h"
#include "qt_main.h"
#include "recording_view.h"
#include "sim_site.h"
#include "simulator.h"
#include "core/site/ccust.h"

// GoogleTest finds this through argument-dependent lookup, so it must stay in the global
// namespace, where QString lives. It makes failed comparisons print the text itself.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace glow::testing {

inline constexpr uint16_t kServerRoute = 40;

// Sets up the simulated network first, then writes the table files that point at it, loads them,
// opens both connections and finally makes the dialog. Tests call newArea() and open(), drive the
// widgets by object name, and check the result in the sign table, in set.dat or in the preview.
// State, tables and dialog are shared through the context, so a helper acting on one is seen by
// the others.
class ContentSite : public ::testing::Test, public SimSiteFolder {
protected:
    static constexpr int kDirectSign = 0, kRelayedSign = 1, kUnreachableSign = 2;

    void SetUp() override {
        direct = simulator.addController({1, 1});
        auto directEndpoint = simulator.serve(direct, sim::Transport::Tcp);
        relay = simulator.addServer("S0", kServerRoute);
        relayed = relay->addController({1, 2});
        auto relayEndpoint = simulator.serve(relay, sim::Transport::Tcp);
        // The ports are read from these endpoints just below. The assertion leaves SetUp at once
        // when one is missing, with routes and form still null, which is why TearDown tests the
        // routes.
        ASSERT_TRUE(directEndpoint && relayEndpoint);
        addServerEntry({.index = 0, .port = relayEndpoint->port});
        addZoneEntry(0, 1, QStringLiteral("东区"));
        addDeviceEntry({.index = kDirectSign, .name = "直连", .id = {1, 1}, .port = directEndpoint->port});
        addDeviceEntry({.index = kRelayedSign, .name = "转发", .id = {1, 2}, .server = "S0"});
        // No simulated controller was added with this id, and the 100 ms timeout keeps an attempt
        // to reach it short.
        addDeviceEntry({.index = kUnreachableSign, .name = "失联", .id = {1, 3}, .port = 1,
                        .timeoutMs = 100});
        site = std::make_unique<Ccust>(dir.path());
        // Reads the entries written above, so they must all be in the folder by now.
        site->loadTables();
        routes = std::make_unique<DeviceRoutes>(*site, link, states, view);
        store = std::make_unique<CPro>(signs, dir.path(), previews);
        monitor = std::make_unique<OnlineMonitor>(*routes, states, view, state.exitFlag);
        context = std::make_unique<DeskContext>(
            DeskContext{*site, signs, *store, *routes, *monitor, state});
        ASSERT_EQ(routes->openDevice(kDirectSign), 0);
        // The online states are entered by hand here: 1 for the sign reached directly and 2 for
        // the one behind the server.
        signs.setOnlineState(kDirectSign, 1);
        ASSERT_EQ(routes->connectServer(0), 0);
        signs.setOnlineState(kRelayedSign, 2);
        form = std::make_unique<TEditWordForm>(*context, services);
        // Lets open() return while the dialog is still up, so that the test can go on to work its
        // controls.
        form->setShowsModally(false);
    }
    void TearDown() override {
        // The form was built on the context and goes first, before the connections are closed.
        form.reset();
        if (routes) {
            routes->closeDevice(kDirectSign);
            routes->closeServer(0);
        }
    }

    // A sign of width x height with one program and one new area over the
    // whole screen; that area is current.
    void newArea(int device, int width, int height) {
        // The size is set before the area is added so that the new area can cover the screen. A
        // failed assertion leaves just this helper, not the test that called it, and then the
        // current area is not switched.
        signs.setScreenSize(device, {uint16_t(width), uint16_t(height)});
        ASSERT_TRUE(store->addProgram(device));
        ASSERT_TRUE(store->addArea(device, 0));
        state.device = device;
        state.program = 0;
        state.area = 0;
    }
    const AreaRecord& area(int device = kDirectSign) const {
        return signs.record(device).programs[0].areas[0];
    }
    QByteArray setDat(int device = kDirectSign) const {
        QFile file(store->setDatPath(device));
        // A file that cannot be opened reads as empty, so comparing two results does not by itself
        // prove that the file exists.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The area's bytes as set.dat holds them.
    QByteArray areaOnDisk(int device = kDirectSign) const {
        // The slice starts at byte 100 and is 8221 bytes long; mid() returns less when the file
        // ends earlier.
        return setDat(device).mid(95 + 5, 8221);
    }

    // --- the dialog

    bool open() {
        // Messages from before are dropped, so what a test reads afterwards comes from this
        // opening or later.
        messages.clear();
        return form->editCurrentArea();
    }
    template <typename W>
    W* find(const char* name) {
        W* w = form->findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    void click(const char* name) {
        // Goes through the button's own click(), which does nothing on a disabled button.
        if (auto* b = find<QAbstractButton>(name)) b->click();
    }
    void choose(const char* list, int index) {
        // Setting the index from code does not emit activated(), which Qt keeps for a user's
        // choice, so it is emitted here. That also happens when the index is already the current
        // one.
        auto* box = find<QComboBox>(list);
        box->setCurrentIndex(index);
        Q_EMIT box->activated(index);
    }
    void chooseText(const char* list, const QString& text) {
        auto* box = find<QComboBox>(list);
        const int index = box->findText(text);
        // findText() gives -1 for a text not in the list; choosing that would clear the selection
        // instead of failing.
        ASSERT_GE(index, 0) << text.toStdString();
        choose(list, index);
    }
    QStringList items(const char* list) {
        QStringList all;
        auto* box = find<QComboBox>(list);
        for (int i = 0; i < box->count(); ++i) all << box->itemText(i);
        return all;
    }
    void typeSize(int width, int height) {
        auto* w = find<QLineEdit>("widthEdit");
        auto* h = find<QLineEdit>("heightEdit");
        w->setText(QString::number(width));
        h->setText(QString::number(height));
        // setText() does not emit textEdited(). It is emitted once, after both fields are filled,
        // so a handler sees the new width and height together and not a mixture with the old ones.
        Q_EMIT h->textEdited(h->text());
    }
    QTextEdit* box() { return find<QTextEdit>("textBox"); }
    // Types text as key presses, one character at a time; "\n" is Enter.
    void typeKeys(const QString& text) {
        for (QChar c : text) {
            const bool enter = c == QLatin1Char('\n');
            // The text carried by the event is what the box inserts, so every character other than
            // Enter can use the same key code. Enter needs its real key and a carriage return.
            QKeyEvent press(QEvent::KeyPress, enter ? Qt::Key_Return : Qt::Key_A, Qt::NoModifier,
                            enter ? QStringLiteral("\r") : QString(c));
            QCoreApplication::sendEvent(box(), &press);
        }
    }
    void selectAll() {
        QTextCursor c = box()->textCursor();
        c.select(QTextCursor::Document);
        box()->setTextCursor(c);
    }
    // Selects characters [from, to) of the box's plain text.
    void selectRange(int from, int to) {
        QTextCursor c = box()->textCursor();
        // The first position drops the anchor and the second moves the cursor while keeping it, so
        // the cursor ends at `to`.
        c.setPosition(from);
        c.setPosition(to, QTextCursor::KeepAnchor);
        box()->setTextCursor(c);
    }
    void mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        // A text box receives mouse events on its viewport, so `at` is in viewport coordinates and
        // the event is sent there, not to the box.
        QWidget* viewport = box()->viewport();
        QMouseEvent event(type, QPointF(at), viewport->mapToGlobal(QPointF(at)), button, buttons,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &event);
    }
    QImage preview() {
        auto* label = find<QLabel>("previewImage");
        // Brought to one fixed pixel format so that pictures can be compared and pixels read
        // alike.
        return label->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
    }
    QString status(int panel) {
        return find<QLabel>(panel == 0 ? "statusPanel0" : "statusPanel1")->text();
    }

    // Kept as the first member so that the Qt application exists before the members below are
    // constructed.
    struct Application {
        Application() { ensureApplication(); }
    } application;
    std::shared_ptr<sim::Controller> direct;
    std::shared_ptr<sim::RelayServer> relay;
    std::shared_ptr<sim::Controller> relayed;
    MessageRecorder messages;
    GlowLink link;
    SystemClock clock;
    FileDialogScript files;
    DeskServices services{messages, link, clock, files};
    SignTable signs;
    SignTableStates states{signs};
    RecordingView view;
    // Kept as a concrete type because a derived fixture adds a clock renderer to it after the
    // store has been made with it.
    ContentPreviewRenderer previews;
    MainState state;
    std::unique_ptr<Ccust> site;
    std::unique_ptr<DeviceRoutes> routes;
    std::unique_ptr<CPro> store;
    std::unique_ptr<OnlineMonitor> monitor;
    std::unique_ptr<DeskContext> context;
    std::unique_ptr<TEditWordForm> form;
};

}  // namespace glow::testing
