// The operations driven directly: refusals with their statuses and
// messages, access levels, the damaged set.dat, and the log entries of
// store and registry changes with the caller's program and user.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <functional>

#include "core/codec/blocks.h"
#include "core/content/area_editor.h"
#include "ops/internal.h"
#include "ops_site.h"
#include "core/programs/tree_rules.h"

namespace glow::ops::testing {
namespace {

class Operations : public OpsSite {
protected:
    void SetUp() override {
        OpsSite::SetUp();
        ASSERT_TRUE(ops->addProgram(operatorCaller, "甲"));
        ASSERT_TRUE(ops->addArea(operatorCaller, "甲", 0));
        ASSERT_TRUE(ops->addProgram(operatorCaller, "乙"));
    }
};

// Each refusal says why with the desktop's message (or glowctl's, where the
// desktop has none), carries its status, and leaves set.dat and the log
// as they were.
TEST_F(Operations, RefusalsSayWhyAndChangeNothing) {
    struct Case {
        const char* name;
        std::function<Outcome()> run;
        Status status;
        QString message;  // a part of it
    };
    TextContent emoji;
    emoji.lines = {QString::fromUtf8("前方😀")};
    TextContent narrow;
    narrow.lines = {QStringLiteral("前方")};
    narrow.width = 60;
    PlacementChange wide;
    wide.width = 80;
    DeviceFields nameOnly;
    nameOnly.name = QStringLiteral("丙");
    DeviceFields badPort = tcp("丙", 3, 5005);
    badPort.port = QStringLiteral("5o05");
    const Case cases[] = {
        {"an area on a sign of unknown size", [&] { return ops->addArea(operatorCaller, "乙", 0); },
         Status::Refused, tree_text::screenSizeUnknown()},
        {"an area beyond the screen",
         [&] { return ops->setArea(operatorCaller, "甲", 0, 0, wide); }, Status::Refused,
         QStringLiteral("区域宽度不能大于屏宽")},
        {"a program that is not there",
         [&] { return ops->deleteProgram(operatorCaller, "甲", 5); }, Status::NotFound,
         QStringLiteral("no program 5 (the sign has 1)")},
        {"an area that is not there",
         [&] { return ops->setAreaText(operatorCaller, "甲", 0, 3, narrow); }, Status::NotFound,
         QStringLiteral("program 0 has no area 3")},
        {"a sign that is not registered", [&] { return ops->programs(viewer, "丁"); },
         Status::NotFound, QStringLiteral("no device named \"丁\"")},
        {"a character the controller lacks",
         [&] { return ops->setAreaText(operatorCaller, "甲", 0, 0, emoji); }, Status::Refused,
         QStringLiteral("not in the controller's character set")},
        {"a text box not a multiple of 8",
         [&] { return ops->setAreaText(operatorCaller, "甲", 0, 0, narrow); }, Status::Refused,
         editor_text::widthNotMultipleOf8()},
        {"a picture that is no BMP",
         [&] { return ops->setAreaPicture(operatorCaller, "甲", 0, 0, "junk", "junk.bmp"); },
         Status::Refused, QStringLiteral("junk.bmp")},
        {"program 0 moved up", [&] { return ops->moveProgram(operatorCaller, "甲", 0, -1); },
         Status::Refused, QStringLiteral("program 0 is the first already")},
        {"nothing to set", [&] { return ops->setArea(operatorCaller, "甲", 0, 0, {}); },
         Status::Invalid, QStringLiteral("nothing to set")},
        {"a device without a zone", [&] { return ops->addDevice(admin, nameOnly); },
         Status::Invalid, QStringLiteral("missing --name, --zone")},
        {"a port that is no number", [&] { return ops->addDevice(admin, badPort); },
         Status::Invalid, QStringLiteral("5o05")},
        {"a zone number taken", [&] { return ops->addZone(admin, {1, "西区"}); },
         Status::Refused, QStringLiteral("该区域号已存在")},
        {"a device name taken", [&] { return ops->addDevice(admin, tcp("乙", 9, 5005)); },
         Status::Refused, QStringLiteral("该设备已存在")},
        {"a server that is not registered",
         [&] { return ops->changeServer(admin, QStringLiteral("无"), ServerFields{}); },
         Status::NotFound, QStringLiteral("no relay server named \"无\"")},
        {"a block that does not exist", [&] { return ops->readBlock(admin, "甲", "nope"); },
         Status::Invalid, QStringLiteral("unknown block \"nope\"")},
        {"a code that names no block", [&] { return ops->readBlockBytes(admin, "甲", 0x77); },
         Status::Invalid, QStringLiteral("unknown block 0x77")},
        {"a read-only block written as bytes",
         [&] {
             return ops->writeBlockBytes(admin, "甲", cmd::kFirmwareVersions,
                                         std::vector<uint8_t>(sizeof(FirmwareVersions)));
         },
         Status::Invalid, QStringLiteral("can only be read")},
        {"a block of the wrong size",
         [&] {
             return ops->writeBlockBytes(admin, "甲", cmd::kBrightness, std::vector<uint8_t>(3));
         },
         Status::Invalid, QStringLiteral("3 bytes, not")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray before[] = {setDat(0), setDat(1)};
        const size_t logged = entries().size();
        const Outcome outcome = c.run();
        EXPECT_EQ(outcome.status, c.status) << outcome.message.toStdString();
        EXPECT_TRUE(outcome.message.contains(c.message)) << outcome.message.toStdString();
        EXPECT_EQ(setDat(0), before[0]);
        EXPECT_EQ(setDat(1), before[1]);
        EXPECT_EQ(entries().size(), logged);
    }
}

// A set.dat loaded only in part is not rewritten unless the caller agreed:
// the edit is refused as damaged (with a warning that names the file), and
// goes through with the consent, rewriting the file whole.
TEST_F(Operations, ADamagedSetDatIsRewrittenOnlyWithConsent) {
    const QByteArray whole = setDat(0);
    ASSERT_GT(whole.size(), 4096);
    {
        QFile f(QDir(dir.path()).filePath("Program/0/set.dat"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(whole.left(4096));
    }
    // A run that reads the folder afresh.
    Site::Options options;
    options.dataDir = dir.path();
    Site fresh(options);
    ops::Operations again(fresh);

    const Result<int> refused = again.addProgram(operatorCaller, "甲");
    EXPECT_EQ(refused.status, Status::Damaged);
    ASSERT_EQ(refused.warnings.size(), 1);
    EXPECT_TRUE(refused.warnings[0].contains("甲")) << refused.warnings[0].toStdString();
    EXPECT_EQ(setDat(0).size(), 4096);

    Caller agreeing = operatorCaller;
    agreeing.repairDamaged = true;
    const Result<int> repaired = again.addProgram(agreeing, "甲");
    ASSERT_TRUE(repaired) << repaired.message.toStdString();
    EXPECT_EQ(setDat(0).size(), whole.size());
    // The damage was told once.
    EXPECT_TRUE(repaired.warnings.isEmpty());
}

// Each operation needs its level: a viewer reads, an operator composes and
// transfers, an administrator changes the registry and the parameter
// blocks. A refused caller changes nothing and leaves no entry.
TEST_F(Operations, EachOperationNeedsItsLevel) {
    struct Case {
        const char* name;
        Access needs;
        std::function<Outcome(const Caller&)> run;
    };
    const Case cases[] = {
        {"programs", Access::Read, [&](const Caller& c) { return ops->programs(c, "甲"); }},
        {"area show", Access::Read, [&](const Caller& c) { return ops->area(c, "甲", 0, 0); }},
        {"program add", Access::Operate, [&](const Caller& c) { return ops->addProgram(c, "乙"); }},
        {"clock set", Access::Operate,
         [&](const Caller& c) { return ops->maintenance(c, "甲", MaintenanceCommand::SetClock); }},
        {"zone add", Access::Administer,
         [&](const Caller& c) { return ops->addZone(c, {7, QStringLiteral("北区")}); }},
        {"block get", Access::Administer,
         [&](const Caller& c) { return ops->readBlock(c, "甲", "brightness"); }},
        {"block get by code", Access::Administer,
         [&](const Caller& c) { return ops->readBlockBytes(c, "甲", cmd::kBrightness); }},
    };
    for (const Case& c : cases) {
        for (Access role : {Access::Read, Access::Operate, Access::Administer}) {
            SCOPED_TRACE(std::string(c.name) + " as " + accessKey(role));
            const size_t logged = entries().size();
            const Outcome outcome = c.run(callerAs("someone", role));
            if (int(role) >= int(c.needs)) {
                EXPECT_TRUE(outcome.ok()) << outcome.message.toStdString();
            } else {
                EXPECT_EQ(outcome.status, Status::Forbidden);
                EXPECT_TRUE(outcome.message.contains(accessKey(c.needs)))
                    << outcome.message.toStdString();
                EXPECT_EQ(entries().size(), logged);
            }
        }
    }
    // A caller without a policy is refused everything.
    Caller nobody;
    EXPECT_EQ(ops->programs(nobody, "甲").status, Status::Forbidden);
}

// Every operation has one spec; only the parameter blocks, firmware and
// fonts name a desktop password, and each is an administrator's.
TEST(OperationSpecs, NamesAreUniqueAndPasswordsGuardAdministration) {
    QStringList names;
    for (const OperationSpec& spec : operationSpecs()) {
        const QString name = QString::fromLatin1(spec.name);
        EXPECT_FALSE(names.contains(name)) << spec.name;
        names << name;
        if (spec.password) EXPECT_EQ(spec.access, Access::Administer) << spec.name;
    }
    EXPECT_EQ(operationSpec("block set")->password, PasswordKind::Administrator);
    EXPECT_EQ(operationSpec("font upload")->password, PasswordKind::Page);
    EXPECT_FALSE(operationSpec("device add")->password.has_value());
    EXPECT_EQ(operationSpec("no such thing"), nullptr);
}

// The desktop's passwords: asked for on the first operation that needs
// one, kept for the caller; a wrong one or none refuses before any
// exchange; a password the store cannot check fails with its reason.
TEST_F(Operations, DesktopPasswordsAreAskedForOnce) {
    int asked = 0;
    QString typed = QStringLiteral("00000");
    Caller caller;
    caller.program = QStringLiteral("glowctl");
    caller.access = desktopPasswords(site->passwords(),
                                     [&](PasswordKind kind, const QString& what, QString* whyNot) {
                                         ++asked;
                                         EXPECT_EQ(kind, PasswordKind::Administrator);
                                         EXPECT_EQ(what, QStringLiteral("block get"));
                                         if (typed.isEmpty()) {
                                             *whyNot = QStringLiteral("no terminal");
                                             return std::optional<QString>();
                                         }
                                         return std::optional<QString>(typed);
                                     });
    const Result<QJsonObject> wrong = ops->readBlock(caller, "甲", "brightness");
    EXPECT_EQ(wrong.status, Status::Forbidden);
    EXPECT_TRUE(wrong.message.contains("密码错误")) << wrong.message.toStdString();
    typed.clear();
    const Result<QJsonObject> none = ops->readBlock(caller, "甲", "brightness");
    EXPECT_EQ(none.status, Status::Forbidden);
    EXPECT_EQ(none.message, QStringLiteral("no terminal"));

    typed = PasswordStore::defaultPassword(PasswordKind::Administrator);
    EXPECT_TRUE(ops->readBlock(caller, "甲", "brightness"));
    EXPECT_TRUE(ops->readBlock(caller, "甲", "screenPower"));
    EXPECT_EQ(asked, 3);  // not again once given
    // Operations without a desktop password need none.
    EXPECT_TRUE(ops->addProgram(caller, "乙"));
    EXPECT_EQ(asked, 3);
}

// A change of a sign's programs and one of the registry each leave one
// entry naming the caller's program and user, the sign and what changed;
// an operation on a controller is recorded once, by its own logic, with
// the same caller.
TEST_F(Operations, ChangesAreLoggedOnceWithTheCallersUser) {
    const size_t before = entries().size();
    ASSERT_TRUE(ops->addProgram(operatorCaller, "甲"));
    std::vector<oplog::LogEntry> found = entries();
    ASSERT_EQ(found.size(), before + 1);
    const oplog::LogEntry& added = found.back();
    EXPECT_EQ(added.operation, QStringLiteral("programs"));
    EXPECT_EQ(added.program, QStringLiteral("service"));
    EXPECT_EQ(added.user, QStringLiteral("alice"));
    EXPECT_EQ(added.host, QStringLiteral("ops-host"));
    EXPECT_EQ(added.sign, QStringLiteral("甲"));
    EXPECT_EQ(added.zone, 1);
    EXPECT_EQ(added.crossing, 1);
    EXPECT_EQ(added.summary, QStringLiteral("节目2: 添加"));
    EXPECT_EQ(added.result, 0);

    TextContent text;
    text.lines = {QStringLiteral("前方{green}施工")};
    ASSERT_TRUE(ops->setAreaText(operatorCaller, "甲", 0, 0, text));
    found = entries();
    ASSERT_EQ(found.size(), before + 2);
    EXPECT_EQ(found.back().summary, QStringLiteral("节目1 区域1 文字“前方施工”"));

    const Caller bob = callerAs("bob", Access::Administer);
    DeviceFields renamed;
    renamed.name = QStringLiteral("甲2");
    ASSERT_TRUE(ops->changeDevice(bob, QStringLiteral("甲"), renamed));
    ASSERT_TRUE(ops->deleteDevice(bob, QStringLiteral("乙")));
    found = entries();
    ASSERT_EQ(found.size(), before + 4);
    const oplog::LogEntry& change = found[before + 2];
    EXPECT_EQ(change.operation, QStringLiteral("registry"));
    EXPECT_EQ(change.user, QStringLiteral("bob"));
    EXPECT_EQ(change.sign, QStringLiteral("甲2"));
    EXPECT_EQ(change.summary, QStringLiteral("设备 甲2 (区域1 路口1): 名称 甲→甲2"));
    EXPECT_EQ(change.message, QStringLiteral("修改成功"));
    // A deleted device is named as it was.
    const oplog::LogEntry& deleted = found.back();
    EXPECT_EQ(deleted.sign, QStringLiteral("乙"));
    EXPECT_EQ(deleted.summary, QStringLiteral("设备 乙 (区域1 路口2): 删除"));

    ASSERT_TRUE(ops->maintenance(operatorCaller, "甲2", MaintenanceCommand::SetClock));
    found = entries();
    ASSERT_EQ(found.size(), before + 5);
    EXPECT_EQ(found.back().operation, QStringLiteral("clock-set"));
    EXPECT_EQ(found.back().user, QStringLiteral("alice"));
    EXPECT_EQ(found.back().program, QStringLiteral("service"));
}

// A picture from its bytes becomes the area's planes at its size; the
// program plays as a PNG of one moment and as a GIF.
TEST_F(Operations, PicturesFromBytesAndPreviewsInMemory) {
    QImage picture(32, 16, QImage::Format_RGB32);
    picture.fill(Qt::black);
    for (int x = 0; x < 32; ++x) picture.setPixel(x, 8, qRgb(255, 0, 0));
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "BMP"));
    const Result<QJsonObject> stored = ops->setAreaPicture(operatorCaller, "甲", 0, 0, bmp, "p.bmp");
    ASSERT_TRUE(stored) << stored.message.toStdString();
    EXPECT_EQ(stored.value["contentWidth"].toInt(), 32);
    EXPECT_EQ(stored.value["contentHeight"].toInt(), 16);

    // Once the area's entrance is over, its red line shows.
    const Result<PreviewPicture> png = ops->previewPng(viewer, "甲", 0, 5000);
    ASSERT_TRUE(png) << png.message.toStdString();
    const QImage frame = QImage::fromData(png.value.bytes, "PNG").convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(frame.size(), QSize(64, 32));
    int red = 0;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) red += frame.pixel(x, y) == qRgb(255, 0, 0);
    EXPECT_EQ(red, 32);
    const Result<PreviewPicture> gif = ops->previewGif(viewer, "甲", 0, 1000);
    ASSERT_TRUE(gif) << gif.message.toStdString();
    EXPECT_TRUE(gif.value.bytes.startsWith("GIF89a"));
    EXPECT_GE(gif.value.frames, 1);
    EXPECT_EQ(ops->previewGif(viewer, "甲", 0, 0).status, Status::Refused);
}

}  // namespace
}  // namespace glow::ops::testing
