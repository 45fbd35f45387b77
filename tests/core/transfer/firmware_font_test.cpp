// Firmware and font libraries against glowsim: prepare, stream, checksum and
// enable; the font list; single and batch font uploads with the font packet
// layout; the batch dialog's checks.
#include <gtest/gtest.h>

#include <QDir>

#include "crc16.h"
#include "core/transfer/firmware_fonts.h"
#include "transfer_site.h"

namespace glow::testing {
namespace {

// Exercises firmware and font transfers end to end: files written to a temporary folder are sent
// through the transfer worker to a simulated controller, and the tests compare the logged frames,
// the messages shown and what the controller then holds. Firmware is prepared on the calling
// thread and only then posted to the worker, while fonts are handed over as a list and posted at
// once. Enabling firmware and reading the font list are direct calls. The last tests need no
// controller and check how a batch line is parsed and refused.
const QString kSong = QStringLiteral("宋体");

class FirmwareAndFonts : public TransferSite {
protected:
    void SetUp() override { controller = directDevice(0, {3, 7}); }
    // Kept apart from SetUp so that a test can first give the controller fonts or a restart time.
    // The waits are cut short to keep the tests quick, and the handler counts how often the enable
    // button would be released.
    void loaded() {
        load(0);
        FirmwareFonts::Waits quick{0, 10, 10};
        firmware().setWaits(quick);
        workers->setFirmwareVerifiedHandler([this] { ++verified; });
    }
    FirmwareFonts& firmware() { return workers->firmwareFonts(); }
    QString file(const QString& name, const Bytes& bytes) {
        // The name may hold a subfolder, which must exist before the file can be opened for
        // writing.
        QDir().mkpath(QFileInfo(dir.filePath(name)).path());
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
        // The file is flushed and closed as f goes out of scope, so the caller can read it by the
        // returned path at once.
        return f.fileName();
    }
    static Bytes pattern(size_t n) {
        Bytes b(n);
        // Values step by 7 and wrap at 256: 3, 10, 17 and so on. Byte 1000 is 91 where byte 0 is
        // 3, so packets sent in the wrong order would change the checksum.
        for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + 3);
        return b;
    }
    auto inform() {
        return [this](const QString& t) { messages.inform(nullptr, t); };
    }
    // "上传内核文件": prepare, then the worker's upload; its messages.
    QStringList uploadFirmware(const QString& path) {
        // A refusal in the prepare step posts nothing to the worker; its text reaches the message
        // recorder, not the view, so that list is returned instead.
        if (!firmware().prepareFirmware(path, inform())) return messages.texts();
        workers->state().setTransferFilePath(path);
        workers->post(kRequestFirmwareUpload);
        // The close comes after the message.
        EXPECT_TRUE(eventually([&] { return view.count(RecordingTransferView::kClose) == 1; },
                               std::chrono::seconds(20)));
        return view.reports();
    }
    QStringList uploadFonts(std::vector<FontUploadItem> items, bool batch) {
        // The items must be in place before the request is posted, because the worker may start on
        // it right away.
        firmware().setFontUpload(std::move(items));
        workers->post(batch ? kRequestBatchFontUpload : kRequestFontUpload);
        // The wait wants exactly one close since the view was last cleared, so a second upload in
        // the same test needs a cleared view first.
        EXPECT_TRUE(eventually([&] { return view.count(RecordingTransferView::kClose) == 1; },
                               std::chrono::seconds(30)));
        return view.reports();
    }

    std::shared_ptr<sim::Controller> controller;
    // Atomic, so the handler may raise it on the worker's thread while the test reads it.
    std::atomic<int> verified{0};
};

TEST_F(FirmwareAndFonts, AnEmptyFirmwareIsOnePacketWithChecksumZero) {
    loaded();
    EXPECT_EQ(uploadFirmware(file("empty.bin", {})), QStringList{"上传内核文件成功"});
    EXPECT_EQ(verified, 1);
    EXPECT_EQ(view.count(RecordingTransferView::kClose), 1);
    auto data = requests('T', cmd::kFirmwareData);
    ASSERT_EQ(data.size(), 1u);
    // Even an empty file sends one packet. Four bytes go ahead of or with the file data, and the
    // length field adds five: 0 + 4 + 5 = 9.
    EXPECT_EQ(data[0].length, 9);
    const sim::FirmwareState state = controller->firmware();
    EXPECT_TRUE(state.complete);
    // CRC-16/ARC starts from 0, so no data leaves 0.
    EXPECT_EQ(state.crc, 0);
    // Prepare first, the checksum read with route word 0 on a direct link.
    auto frames = this->frames();
    // Stops here on an empty log, since front() on an empty vector is undefined.
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().code, cmd::kFirmwarePrepare);
    auto checksum = requests('G', cmd::kFirmwareChecksum);
    ASSERT_EQ(checksum.size(), 1u);
    EXPECT_EQ(checksum[0].route, 0);
}

TEST_F(FirmwareAndFonts, AFirmwareStreamByThePacketRule) {
    loaded();
    const Bytes image = pattern(2500);
    EXPECT_EQ(uploadFirmware(file("app.bin", image)), QStringList{"上传内核文件成功"});
    std::vector<int> lengths;
    for (const LoggedFrame& f : requests('T', cmd::kFirmwareData)) lengths.push_back(f.length);
    // 2500 bytes and the four extra make 2504, sent as 1000, 1000 and 504, each with five more in
    // its length field.
    EXPECT_EQ(lengths, (std::vector<int>{1005, 1005, 509}));
    EXPECT_EQ(view.maximum(), 3);
    EXPECT_EQ(view.position(), 3);
    EXPECT_EQ(controller->firmware().crc, crc16Arc(image));
    EXPECT_EQ(workers->lastFirmwareFonts().crc, crc16Arc(image));
}

// The data arrives in full but the checksum read back differs. The dialog still closes with the
// error, and the verified handler must not run.
TEST_F(FirmwareAndFonts, AChecksumMismatchLeavesTheEnableButtonAlone) {
    loaded();
    controller->faults().setWrongFirmwareCrc(true);
    EXPECT_EQ(uploadFirmware(file("app.bin", pattern(100))), QStringList{"CRC校验错误"});
    EXPECT_EQ(verified, 0);
    EXPECT_EQ(view.count(RecordingTransferView::kClose), 1);
}

TEST_F(FirmwareAndFonts, FailuresOfTheFirmwareSequence) {
    struct Case {
        const char* name;
        std::function<QString()> act;  // the file to upload
        QStringList messages;
        bool dropped;
    };
    const Case cases[] = {
        {"prepare refused",
         [this] {
             controller->faults().setFixedStatus(2);
             return file("a.bin", {1});
         },
         {"准备开始升级失败"},
         true},
        {"file missing",
         [this] { return dir.filePath("missing.bin"); },
         {"读取内核文件失败"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loaded();
        const QString path = c.act();
        QStringList shown = uploadFirmware(path);
        EXPECT_EQ(shown, c.messages);
        // A refusal by the controller drops the link; a file that cannot be read is a local
        // failure and leaves the sign online.
        EXPECT_EQ(signs.onlineState(0) == 0, c.dropped);
        EXPECT_EQ(verified, 0);
        EXPECT_TRUE(requests('T', cmd::kFirmwareData).empty());
        controller->faults().clear();
        // Each case needs a fresh site, so the fixture is torn down by hand, the recorders and the
        // device table are cleared and the device is entered again. The framework calls TearDown
        // once more after the last case, so it has to work on a site that was not loaded again.
        TearDown();
        messages.clear();
        view.clear();
        QFile::remove(dir.filePath("dev.ini"));
        directDevice(0, {3, 7});
    }
}

TEST_F(FirmwareAndFonts, AFirmwareAboveTheBufferIsRefusedBeforeAnythingIsSent) {
    loaded();
    QFile big(dir.filePath("big.bin"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // With the four extra bytes this size comes to one byte more than the buffer, the smallest
    // file that must be refused. resize() sets the length without writing the data.
    ASSERT_TRUE(big.resize(qint64(kTransferBufferSize) - 3));
    big.close();
    EXPECT_FALSE(firmware().prepareFirmware(big.fileName(), inform()));
    ASSERT_EQ(messages.texts().size(), 1);
    EXPECT_TRUE(messages.texts()[0].contains(QStringLiteral("超过上传缓冲区")));
    EXPECT_TRUE(frames().empty());
}

TEST_F(FirmwareAndFonts, EnableThenTheLinkDrop) {
    controller->setRestartSilence(std::chrono::milliseconds(200));
    loaded();
    ASSERT_EQ(uploadFirmware(file("app.bin", pattern(10))), QStringList{"上传内核文件成功"});
    messages.clear();
    int greyed = 0;
    // The second callback greys the button and runs only on success: the count is 1 here and stays
    // 1 after the refused attempt below.
    EXPECT_TRUE(firmware().enableFirmware(inform(), [&] { ++greyed; }));
    EXPECT_EQ(messages.texts(), QStringList{"启用成功"});
    EXPECT_EQ(greyed, 1);
    EXPECT_TRUE(controller->firmware().enabled);
    // The link is dropped after a successful enable too, since the controller restarts and stops
    // answering for a while.
    EXPECT_EQ(signs.onlineState(0), 0);
    EXPECT_FALSE(slotOpen(0));

    // Back from its restart, a controller that refuses.
    ASSERT_TRUE(eventually([&] { return !controller->refusesTraffic(); }));
    // The enable closed the slot, so it has to be opened again before the second attempt can reach
    // the controller.
    ASSERT_EQ(routes->openDevice(0), 0);
    controller->faults().setFixedStatus(5);
    messages.clear();
    EXPECT_FALSE(firmware().enableFirmware(inform(), [&] { ++greyed; }));
    EXPECT_EQ(messages.texts(), QStringList{"启用失败"});
    EXPECT_EQ(greyed, 1);
    EXPECT_FALSE(slotOpen(0));
}

TEST_F(FirmwareAndFonts, TheFontListAsTheGridShowsIt) {
    // Names are stored as GBK bytes; the first two entries share one name and differ in type,
    // which the list shows as a suffix.
    controller->setFonts({sim::FontEntry::make("\xCB\xCE\xCC\xE5", 1, 16),
                          sim::FontEntry::make("\xCB\xCE\xCC\xE5", 2, 24),
                          sim::FontEntry::make("ABC", 0, 32)});
    loaded();
    auto list = firmware().readFonts(inform());
    ASSERT_TRUE(list);
    EXPECT_EQ(messages.texts(), QStringList{"获取成功"});
    ASSERT_EQ(list->entries.size(), 3u);
    EXPECT_EQ(font_text::entryName(list->entries[0]), QStringLiteral("宋体 英文"));
    EXPECT_EQ(font_text::entryName(list->entries[1]), QStringLiteral("宋体 中文"));
    EXPECT_EQ(font_text::entryName(list->entries[2]), QStringLiteral("ABC 缺省"));
    EXPECT_EQ(font_text::entrySize(list->entries[0]), QStringLiteral("16*16"));
    EXPECT_EQ(requests('G', cmd::kFontListOrFactoryReset).at(0).route, 0);

    // A refused read returns nothing, tells the user and takes the sign offline as a failed upload
    // does.
    controller->faults().setFixedStatus(3);
    messages.clear();
    EXPECT_FALSE(firmware().readFonts(inform()));
    EXPECT_EQ(messages.texts(), QStringList{"获取失败"});
    EXPECT_EQ(signs.onlineState(0), 0);
}

TEST_F(FirmwareAndFonts, A1983ByteFontInThreePackets) {
    loaded();
    const Bytes font = pattern(1983);
    FontUploadItem item{file("song16", font), toGbk(kSong), 2, 16};
    EXPECT_EQ(uploadFonts({item}, false), QStringList{"上传字库文件成功"});
    std::vector<int> lengths;
    for (const LoggedFrame& f : requests('T', cmd::kFontData)) lengths.push_back(f.length);
    // A font stream is the file plus 14 bytes, cut into pieces of 998 because each packet spends
    // two bytes of its 1000. Here 1997 = 998 + 998 + 1, and with those two bytes and the five of
    // the length field the last packet shows 8.
    EXPECT_EQ(lengths, (std::vector<int>{1005, 1005, 8}));
    auto fonts = controller->fonts();
    const sim::FontEntry& stored = fonts.back();
    EXPECT_EQ(stored.nameText(), toGbk(kSong).toStdString());
    EXPECT_EQ(stored.type, 2);
    EXPECT_EQ(stored.size, 16);
    EXPECT_EQ(stored.fileBytes, 1983u);
    EXPECT_EQ(stored.fileCrc, crc16Arc(font));
}

TEST_F(FirmwareAndFonts, AFontOf300PacketsNumbersThemIn16Bits) {
    loaded();
    // Together with the 14 extra bytes this fills 299 packets and puts a single byte in the 300th.
    const size_t size = 299 * 998 + 1 - 14;
    FontUploadItem item{file("big", pattern(size)), "BIG", 1, 64};
    EXPECT_EQ(uploadFonts({item}, false), QStringList{"上传字库文件成功"});
    auto data = requests('T', cmd::kFontData);
    ASSERT_EQ(data.size(), 300u);
    // The frame's own index field holds only the low eight bits: the last packet is 299, and 299 -
    // 256 = 43. Packet 256 shows 0 for the same reason.
    EXPECT_EQ(data.back().index, 43);
    EXPECT_EQ(data.back().last, 43);
    EXPECT_EQ(data[256].index, 0);
    EXPECT_EQ(controller->fonts().back().fileBytes, size);
    EXPECT_EQ(view.maximum(), 300);
}

TEST_F(FirmwareAndFonts, AFailedFontUploadShowsTheCode) {
    loaded();
    controller->faults().setFixedStatus(9);
    FontUploadItem item{file("f", pattern(10)), "F", 1, 16};
    // The status code follows the failure text as a message of its own.
    EXPECT_EQ(uploadFonts({item}, false), (QStringList{"上传字库文件失败", "9"}));
    EXPECT_EQ(signs.onlineState(0), 0);
}

TEST_F(FirmwareAndFonts, ABatchUploadsEveryLine) {
    loaded();
    const QString folder = dir.filePath(QStringLiteral("字库"));
    // With 14 bytes added, 1514 bytes need two packets of 998 and 2514 need three.
    file(QStringLiteral("字库/宋体英文64"), pattern(1500));
    file(QStringLiteral("字库/宋体汉字64"), pattern(2500));
    const QStringList lines = {QStringLiteral("宋体英文64"), QStringLiteral("宋体汉字64")};
    ASSERT_EQ(checkBatch(folder, lines, 1024), QString());
    std::vector<FontUploadItem> items;
    // batchItem gives an empty optional for a line it cannot parse, so it is dereferenced only
    // after checkBatch has passed the lines.
    for (const QString& line : lines) items.push_back(*batchItem(folder, line));
    EXPECT_EQ(uploadFonts(items, true), QStringList{"批量上传字库文件成功"});
    auto fonts = controller->fonts();
    ASSERT_GE(fonts.size(), 2u);
    // New fonts are added at the end, so the batch is found by counting back from there, whatever
    // the controller held before.
    const sim::FontEntry& english = fonts[fonts.size() - 2];
    const sim::FontEntry& chinese = fonts.back();
    EXPECT_EQ(english.nameText(), toGbk(kSong).toStdString());
    EXPECT_EQ(english.type, 1);
    EXPECT_EQ(english.size, 64);
    EXPECT_EQ(chinese.type, 2);
    EXPECT_EQ(chinese.fileBytes, 2500u);
    // The bar grows by each file's packets: 2 + 3.
    EXPECT_EQ(view.maximum(), 5);
    EXPECT_EQ(view.position(), 5);
}

TEST_F(FirmwareAndFonts, AnUnreadableBatchFileIsToldAndTheRestGoOn) {
    loaded();
    const QString folder = dir.filePath(QStringLiteral("字库"));
    file(QStringLiteral("字库/宋体汉字16"), pattern(100));
    // The first file is not created. batchItem still succeeds because it works from the line's
    // text alone, and the missing file shows up only when the worker reads it.
    std::vector<FontUploadItem> items = {*batchItem(folder, QStringLiteral("宋体英文16")),
                                         *batchItem(folder, QStringLiteral("宋体汉字16"))};
    // A file that cannot be read is skipped with a message, and the batch still ends with its
    // success text.
    EXPECT_EQ(uploadFonts(items, true), (QStringList{"读取字库文件失败", "批量上传字库文件成功"}));
    EXPECT_EQ(requests('T', cmd::kFontData).size(), 1u);
}

TEST(BatchLines, NameTypeAndSizeFromTheLine) {
    struct Case {
        const char* line;
        bool valid;
        uint8_t type, size;
    };
    // A line is a name, a two-character type mark and a two-digit size. The mark gives type 1 or
    // 2; a size that is not a number, or no size at all, makes the line invalid.
    const Case cases[] = {
        {"宋体英文64", true, 1, 64}, {"宋体汉字64", true, 2, 64}, {"黑体汉字16", true, 2, 16},
        {"宋体汉字6x", false, 0, 0}, {"宋体汉字", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto item = batchItem("/fonts", QString::fromUtf8(c.line));
        ASSERT_EQ(bool(item), c.valid);
        if (!item) continue;
        // The name is the first two characters of the line, stored in GBK.
        EXPECT_EQ(item->name, toGbk(QString::fromUtf8(c.line).left(2)));
        EXPECT_EQ(item->type, c.type);
        EXPECT_EQ(item->size, c.size);
        EXPECT_EQ(item->path, "/fonts/" + QString::fromUtf8(c.line));
    }
    EXPECT_EQ(fontSizeFromItem("16*16"), std::optional<uint8_t>(16));
    EXPECT_EQ(fontSizeFromItem(""), std::nullopt);
}

TEST(BatchLines, TheChecksStopAtTheFirstFailingLine) {
    QTemporaryDir dir;
    // The badly named files are created too, so that they pass the check for a missing file and
    // fail on the rule meant for them.
    for (const char* name : {"宋体英文64", "宋体汉字6x", "宋体楷体64", "宋体汉字164"}) {
        QFile f(dir.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    struct Case {
        QStringList lines;
        QString message;
    };
    // One line per rule: a missing file, a name of seven characters instead of six, a name without
    // a type mark, and an ending that is not a size. In the second case the first line passes, so
    // the message comes from the line after it.
    const Case cases[] = {
        {{"宋体英文64"}, {}},
        {{"宋体英文64", "宋体汉字64"}, "字库文件不存在"},
        {{"宋体汉字164"}, "字库文件名长度非法"},
        {{"宋体楷体64"}, "字库文件名没有汉字英文标识"},
        {{"宋体汉字6x"}, "字库文件名宋体汉字6x的最后两位不是字库大小"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.join(",").toStdString());
        EXPECT_EQ(checkBatch(dir.path(), c.lines, 1024), c.message);
    }
    EXPECT_EQ(font_text::batchQuestion("/f", {"a", "b"}),
              "是否对目录 [/f] 下的字库\na\nb\n进行批量上传");
}

}  // namespace
}  // namespace glow::testing
