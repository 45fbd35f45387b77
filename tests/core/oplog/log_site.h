// The transfer test site with an operation log in glowdesk's context, and
// what the log tests compose and read back.
#pragma once

#include <QRegularExpression>
#include <cstring>

#include "core/content/markup.h"
#include "core/oplog/log_query.h"
#include "core/oplog/operation_log.h"
#include "transfer_site.h"

namespace glow::testing {

using oplog::LogEntry;

class LoggedSite : public TransferSite {
protected:
    void TearDown() override {
        TransferSite::TearDown();
        if (log) log->close(std::chrono::seconds(5));
    }
    // Loads the site with a log on `setting` in its context, writing as glowdesk.
    void loadLogged(int device, const oplog::DatabaseSetting& setting) {
        load(device);
        oplog::OperationLog::Options options;
        options.warning = [this](const QString&) { ++warnings; };
        log = std::make_unique<oplog::OperationLog>(
            setting, oplog::LogIdentity{"glowdesk", "operator", "desk-1"}, options);
        context->log = log.get();
    }
    // Every entry of `setting` so far, oldest first.
    std::vector<LogEntry> entries(const oplog::DatabaseSetting& setting) {
        if (log) {
            EXPECT_TRUE(log->flush(std::chrono::seconds(10))) << log->lastError().toStdString();
        }
        oplog::LogReader reader(setting);
        EXPECT_TRUE(reader.open()) << reader.error().toStdString();
        std::vector<LogEntry> found;
        reader.forEach({}, [&](const LogEntry& e) { found.insert(found.begin(), e); });
        return found;
    }
    static QStringList operationsOf(const std::vector<LogEntry>& found) {
        QStringList keys;
        for (const LogEntry& e : found) keys << e.operation;
        return keys;
    }
    // Program 0 of sign `device` with a text, a picture and a clock area.
    void composeThreeAreas(int device, const QString& text) {
        signs.setScreenSize(device, {96, 32});
        ASSERT_TRUE(store->addProgram(device));
        for (int a = 0; a < 3; ++a) ASSERT_TRUE(store->addArea(device, 0));
        store->change(device, [&](SignRecord& r) {
            AreaRecord* areas = r.programs[0].areas;
            const QByteArray bytes = toGbk(text);
            const markup::Built built = markup::build(
                {markup::runsOf(bytes, QList<uint8_t>(bytes.size(), markup::kCodeRed))},
                toGbk("宋体"), 16);
            ASSERT_TRUE(built.ok());
            areas[0].contentType = kFontText;
            std::memcpy(areas[0].content, built.bytes.constData(), size_t(built.bytes.size()));
            areas[0].contentLength = uint16_t(built.bytes.size() + 1);
            areas[1].contentType = kPicture;
            areas[1].contentWidth = 32;
            areas[1].contentHeight = 16;
            areas[1].colourMode = kRed;
            areas[1].contentLength = 64;
            std::memset(areas[1].content, 0x5a, 64);
            areas[2].contentType = kClock;
        });
    }
    // The download request and its last message.
    QString download(bool verify) {
        const int before = int(view.reports().size());
        workers->setVerifyDownload(verify);
        workers->post(kRequestSendPrograms);
        EXPECT_TRUE(view.waitForReports(before + 1));
        EXPECT_TRUE(eventually([&] { return view.count(RecordingTransferView::kClose) > 0; }));
        return view.reports().back();
    }
    static QString hashOf(const QString& summary) {
        const auto m = QRegularExpression("内容哈希 SHA-256 ([0-9a-f]{64})").match(summary);
        return m.hasMatch() ? m.captured(1) : QString();
    }

    std::unique_ptr<oplog::OperationLog> log;
    std::atomic<int> warnings{0};
};

}  // namespace glow::testing
