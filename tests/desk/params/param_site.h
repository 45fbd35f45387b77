// A site for the parameter dialog: simulated controllers on loopback, the
// device table on disk loaded the way glowdesk loads it, the slots open as
// the pollers would leave them, a program store in the same folder, and the
// dialog itself, offscreen and shown without blocking.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "core/common/gbk.h"
#include "core/common/password_store.h"
#include "desk/common/reg_pass_form.h"
#include "core/device/link.h"
#include "core/device/online_monitor.h"
#include "core/device/sign_states.h"
#include "eventually.h"
#include "file_dialog_script.h"
#include "message_recorder.h"
#include "ops/operations.h"
#include "ops/site.h"
#include "desk/params/para_form.h"
#include "desk/params/scan_form.h"
#include "core/programs/cpro.h"
#include "core/programs/preview.h"
#include "qt_main.h"
#include "recording_view.h"
#include "sim_site.h"
#include "simulator.h"
#include "core/site/ccust.h"
#include "watched_link.h"

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace glow::testing {

using Bytes = std::vector<uint8_t>;

class ParamSite : public ::testing::Test, public SimSiteFolder {
protected:
    void TearDown() override {
        for (QPointer<QTimer>& poll : pollers_) delete poll.data();
        form.reset();
        if (routes) closeLinks(*routes);
    }

    // Loads the tables, opens the slots and creates the dialog; `device` is current.
    void load(int device) {
        site = std::make_unique<Ccust>(dir.path());
        site->loadTables();
        routes = std::make_unique<DeviceRoutes>(*site, link, states, view);
        store = std::make_unique<CPro>(signs, dir.path(), previews);
        monitor = std::make_unique<OnlineMonitor>(*routes, states, view, state.exitFlag);
        context = std::make_unique<DeskContext>(
            DeskContext{*site, signs, *store, *routes, *monitor, state});
        openLinks(*routes, signs);
        state.device = device;
        ops::Site::Options options;
        options.dataDir = dir.path();
        options.program = QStringLiteral("glowdesk");
        options.reportDamage = false;
        opsSite = std::make_unique<ops::Site>(
            options, ops::Site::Parts{*site, signs, *store, *routes, *monitor, context->log,
                                      &passwords, nullptr, &clock});
        operations = std::make_unique<ops::Operations>(*opsSite);
        caller.program = QStringLiteral("glowdesk");
        caller.access = ops::grantAll();
        form = std::make_unique<TParaForm>(*context, services, passwords, *operations, caller);
        form->useDialogs(scanForm, passForm);
        form->setShowsModally(false);
    }
    void open() { form->openDialog(); }

    // --- controls by object name

    template <typename W>
    W* find(const QString& name) {
        W* w = form->findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }
    void click(const QString& name) {
        if (auto* b = find<QAbstractButton>(name)) b->click();
    }
    void type(const QString& name, const QString& text) {
        if (auto* e = find<QLineEdit>(name)) e->setText(text);
    }
    QString text(const QString& name) {
        auto* e = find<QLineEdit>(name);
        return e ? e->text() : QString();
    }
    // The operator picks an item (index -1: clears the selection without a change event).
    void choose(const QString& name, int index) {
        auto* list = find<QComboBox>(name);
        if (!list) return;
        list->setCurrentIndex(index);
        if (index >= 0) Q_EMIT list->activated(index);
    }
    int selected(const QString& name) {
        auto* list = find<QComboBox>(name);
        return list ? list->currentIndex() : -2;
    }

    // Acts on the next modal dialog of type W while an exec() runs. Returns
    // a flag that tells whether it appeared.
    template <typename W>
    std::shared_ptr<bool> whenShown(std::function<void(W&)> act) {
        auto shown = std::make_shared<bool>(false);
        auto* poll = new QTimer;
        auto deadline = std::make_shared<int>(400);  // 2 s of 5 ms polls
        QObject::connect(poll, &QTimer::timeout, [poll, act, shown, deadline] {
            W* dialog = qobject_cast<W*>(QApplication::activeModalWidget());
            if (dialog == nullptr && --*deadline > 0) return;
            poll->stop();
            poll->deleteLater();
            if (dialog) {
                *shown = true;
                act(*dialog);
            }
        });
        poll->start(5);
        pollers_.emplace_back(poll);
        return shown;
    }

    // Widgets below need the application before the fixture's constructor ends.
    struct Application {
        Application() { ensureApplication(); }
    } application;
    MessageRecorder messages;
    WatchedLink link;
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
    PasswordStore passwords{dir.path(), 1000};
    TScanForm scanForm;
    TRegPassForm passForm{passwords, messages};
    // The site's operations over the objects above, with glowdesk as caller.
    std::unique_ptr<ops::Site> opsSite;
    std::unique_ptr<ops::Operations> operations;
    ops::Caller caller;
    std::unique_ptr<TParaForm> form;

private:
    std::vector<QPointer<QTimer>> pollers_;
};

}  // namespace glow::testing
