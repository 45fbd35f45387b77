// A site for the transfer logic: simulated controllers on loopback, the
// device table on disk loaded the way glowdesk loads it, the slots open as
// the pollers would leave them, a program store in the same folder, and the
// transfer workers reporting to a recording view instead of the dialog.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "core/common/gbk.h"
#include "core/device/controller_fonts.h"
#include "core/device/link.h"
#include "core/device/online_monitor.h"
#include "core/device/sign_states.h"
#include "eventually.h"
#include "message_recorder.h"
#include "core/programs/cpro.h"
#include "core/programs/preview.h"
#include "recording_view.h"
#include "sim_site.h"
#include "simulator.h"
#include "core/site/ccust.h"
#include "core/transfer/transfer_view.h"
#include "core/transfer/transfer_workers.h"

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace glow::testing {

using Bytes = std::vector<uint8_t>;

// What the workers did to the dialog, in order.
class RecordingTransferView : public TransferView {
public:
    enum Kind { kMaximum, kPosition, kStep, kReport, kClose };
    struct Event {
        Kind kind;
        int value = 0;
        QString text;
        bool operator==(const Event&) const = default;
    };

    void setProgressMaximum(int maximum) override { add({kMaximum, maximum, {}}); }
    void setProgress(int position) override { add({kPosition, position, {}}); }
    void stepProgress() override { add({kStep, 0, {}}); }
    void report(const QString& text) override { add({kReport, 0, text}); }
    void closeDialog() override { add({kClose, 0, {}}); }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    QStringList reports() const {
        QStringList texts;
        for (const Event& e : events())
            if (e.kind == kReport) texts << e.text;
        return texts;
    }
    int count(Kind kind) const {
        int n = 0;
        for (const Event& e : events()) n += e.kind == kind;
        return n;
    }
    // Waits until `n` reports have come (and a little for what follows them).
    bool waitForReports(int n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            int reports = 0;
            for (const Event& e : events_) reports += e.kind == kReport;
            return reports >= n;
        });
    }
    // The last position set, steps counted on top.
    int position() const {
        int at = 0;
        for (const Event& e : events()) {
            if (e.kind == kPosition) at = e.value;
            if (e.kind == kStep) ++at;
        }
        return at;
    }
    int maximum() const {
        int max = -1;
        for (const Event& e : events())
            if (e.kind == kMaximum) max = e.value;
        return max;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    void add(Event e) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(e));
        }
        changed_.notify_all();
    }
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

class TransferSite : public ::testing::Test, public SimSiteFolder {
protected:
    void TearDown() override {
        if (workers) workers->stop();
        workers.reset();
        if (routes) closeLinks(*routes);
    }

    // Loads the tables, opens the slots and starts the workers; `device` is current.
    void load(int device) {
        // A second load (a table of cases in one test) lets go of the first
        // one's parts in the order they depend on each other.
        workers.reset();
        context.reset();
        monitor.reset();
        store.reset();
        routes.reset();
        site = std::make_unique<Ccust>(dir.path());
        site->loadTables();
        routes = std::make_unique<DeviceRoutes>(*site, link, states, online);
        store = std::make_unique<CPro>(signs, dir.path(), previews);
        monitor = std::make_unique<OnlineMonitor>(*routes, states, online, state.exitFlag);
        context = std::make_unique<DeskContext>(
            DeskContext{*site, signs, *store, *routes, *monitor, state});
        openLinks(*routes, signs);
        state.device = device;
        workers = std::make_unique<TransferWorkers>(*context, view, fonts);
        workers->start();
    }

    // Programs of sign `device`: one per entry of `contentSizes`, each with
    // one text area whose content is that many bytes of a pattern.
    void compose(int device, std::initializer_list<int> contentSizes, uint8_t seed = 1) {
        if (signs.screenSize(device).width == 0) signs.setScreenSize(device, {64, 32});
        int p = usedPrograms(signs.record(device));
        for (int size : contentSizes) {
            ASSERT_TRUE(store->addProgram(device));
            ASSERT_TRUE(store->addArea(device, p));
            store->change(device, [&](SignRecord& r) {
                AreaRecord& area = r.programs[p].areas[0];
                area.contentLength = uint16_t(size);
                for (int i = 0; i < size; ++i) area.content[i] = uint8_t(seed + p * 31 + i * 7);
            });
            ++p;
        }
    }
    // The image size of a program with one area of `content` bytes.
    static int imageSize(int content) { return 5 + 29 + content; }

    // Whether device d's slot still answers (an exchange on a closed slot is -1 at once).
    bool slotOpen(int device) {
        DisplayParameters d;
        return routes->readBlock(routes->route(device), cmd::kDisplay, d) != -1;
    }

    MessageRecorder messages;
    GlowLink link;
    SignTable signs;
    SignTableStates states{signs};
    RecordingView online;
    BitPlanePreviewRenderer previews;
    MainState state;
    ControllerFontTable fonts;
    RecordingTransferView view;
    std::unique_ptr<Ccust> site;
    std::unique_ptr<DeviceRoutes> routes;
    std::unique_ptr<CPro> store;
    std::unique_ptr<OnlineMonitor> monitor;
    std::unique_ptr<DeskContext> context;
    std::unique_ptr<TransferWorkers> workers;
};

}  // namespace glow::testing
