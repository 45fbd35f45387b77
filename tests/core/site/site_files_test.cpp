// The INI layer and the loading of the settings and site tables.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

#include "core/common/data_files.h"
#include "core/common/decimal.h"
#include "core/common/gbk.h"
#include "core/common/ini_file.h"
#include "core/site/ccust.h"

namespace glow {
namespace {

// Runs the data file layer against files in temporary folders. The site tests write INI bytes, let
// Ccust load the folder and compare its records; the IniFile, DataFiles and DataLock tests use
// those classes directly, down to the exact bytes saved and the refusals. The source literals are
// UTF-8 while the site's files and records hold GBK, so Chinese texts are converted on the way in
// and for comparing. The last tests check the GBK and decimal conversions alone.
QByteArray gbk(const char* utf8) {
    return toGbk(QString::fromUtf8(utf8));
}

// Each test gets its own empty folder, deleted with the fixture. Files have to be written before
// load is called to show up in the tables.
class SiteFolder : public ::testing::Test {
protected:
    void write(const char* name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The bytes are flushed when file goes out of scope at the end of the method, so a load
        // after it sees them.
        file.write(bytes);
    }
    QByteArray read(const char* name) {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    std::unique_ptr<Ccust> load() {
        auto site = std::make_unique<Ccust>(dir.path());
        // A refused value leaves here as an exception, and the unique_ptr frees the half loaded
        // site.
        site->loadTables();
        return site;
    }
    QTemporaryDir dir;
};

TEST_F(SiteFolder, NoFilesGiveEmptyTablesAndTheDefaultPacket) {
    auto site = load();
    EXPECT_EQ(site->maxPacket, 1024);
    for (const auto& s : site->servers) EXPECT_FALSE(s.inUse() || s.named());
    for (const auto& z : site->zones) EXPECT_FALSE(z.inUse());
    for (const auto& d : site->devices) EXPECT_FALSE(d.inUse());
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());  // nothing written
}

TEST_F(SiteFolder, EntriesKeepTheIndexOfTheirSection) {
    write("dev.ini", gbk("[设备7]\r\n名称=北门\r\n区域号=3\r\n路口号=9\r\n方式=258\r\n模式=1\r\n"
                         "IP地址=192.168.1.9\r\n端口=5005\r\n串口=ttyS1\r\n波特率=9600\r\n"
                         "超时=800\r\n服务器=中心\r\n"));
    write("area.ini", gbk("[区域3]\r\n区域号=5\r\n区域名=North\r\n"));
    write("set.ini", gbk("[系统参数]\r\n最大数据包=512\r\n"));
    auto site = load();
    EXPECT_EQ(site->maxPacket, 512);
    // The slot comes from the number in the section name, so [设备7] leaves 0 to 6 empty instead of
    // moving down to 0.
    for (int i = 0; i < 7; ++i) EXPECT_FALSE(site->devices[i].inUse());
    const DeviceRecord& d = site->devices[7];
    EXPECT_EQ(fromGbk(fieldBytes(d.name)), QString::fromUtf8("北门"));
    EXPECT_EQ(d.zone, 3);
    EXPECT_EQ(d.crossing, 9);
    EXPECT_EQ(d.transport, 2);  // 258 keeps its low 8 bits
    EXPECT_EQ(d.linkMode, 1);
    EXPECT_STREQ(d.ip, "192.168.1.9");
    EXPECT_EQ(d.port, 5005);
    EXPECT_STREQ(d.serialPort, "ttyS1");
    EXPECT_EQ(d.baudRate, 9600);
    EXPECT_EQ(d.timeout, 800);
    EXPECT_EQ(fromGbk(fieldBytes(d.server)), QString::fromUtf8("中心"));
    // The 3 of [区域3] picks the slot; the zone's own number, 5, comes from the key 区域号 and may
    // differ.
    EXPECT_EQ(site->zones[3].number, 5);
    EXPECT_STREQ(site->zones[3].name, "North");
}

TEST_F(SiteFolder, ServerWithANameButNoNumberIsNamedButNotInUse) {
    write("server.ini", gbk("[服务器2]\r\n编号=\r\n名称=中心\r\n通讯方式=1\r\nIP地址=10.0.0.5\r\n"
                            "端口=6000\r\n超时=500\r\n"));
    auto site = load();
    // An empty 编号 leaves the server out of use but does not stop the load, and its other fields
    // are still read.
    EXPECT_FALSE(site->servers[2].inUse());
    EXPECT_TRUE(site->servers[2].named());
    EXPECT_EQ(site->servers[2].transport, 1);
    EXPECT_EQ(site->serverIndexByName(gbk("中心").constData()), 2);
}

TEST_F(SiteFolder, ValueThatIsNotADecimalIntegerStopsTheLoad) {
    struct Case {
        const char* file;
        QByteArray content;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"dev.ini", gbk("[设备4]\r\n名称=a\r\n端口=50x\r\n"),
         "dev.ini [设备4] 端口: '50x' 不是有效的整数"},
        {"dev.ini", gbk("[设备0]\r\n超时=\r\n"), "dev.ini [设备0] 超时: '' 不是有效的整数"},
        {"set.ini", gbk("[系统参数]\r\n最大数据包=big\r\n"),
         "set.ini [系统参数] 最大数据包: 'big' 不是有效的整数"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // Only the file of this case may be there: a bad dev.ini left by an earlier case could
        // stop the load before set.ini is judged.
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        write(c.file, c.content);
        try {
            load();
            ADD_FAILURE() << "loaded";
        } catch (const ConversionError& e) {
            EXPECT_EQ(e.describe(), QString::fromUtf8(c.expected));
        }
        EXPECT_EQ(read(c.file), c.content);  // nothing written
    }
}

TEST_F(SiteFolder, LongTextsAreCutAtACharacterBoundary) {
    // 30 two-byte characters: 60 bytes for a 47-byte field.
    QByteArray name = gbk("甲乙丙丁戊己庚辛壬癸甲乙丙丁戊己庚辛壬癸甲乙丙丁戊己庚辛壬癸");
    write("dev.ini", gbk("[设备0]\r\n名称=") + name + gbk("\r\nIP地址=1111.2222.3333.4444\r\n"));
    auto site = load();
    // One byte of the 47 is kept for the ending zero; the 46 left hold 23 whole characters.
    EXPECT_EQ(fieldBytes(site->devices[0].name), name.left(46));
    EXPECT_EQ(fieldBytes(site->devices[0].ip), QByteArray("1111.2222.3333."));
}

// A name that is too long is dropped, not cut: ttyUSB10 without its last character would name
// another port, ttyUSB1. The two left come in reverse order.
TEST(SerialPortList, LastEnumeratedComesFirstAndLongNamesAreLeftOut) {
    Ccust site(QDir::tempPath() + "/glow-no-such-folder");
    site.setSerialPorts({"COM1", "ttyUSB10", "COM3"});
    EXPECT_EQ(site.serialPortNames(), (QStringList{"COM3", "COM1"}));
}

TEST(IniFile, WindowsProfileSemantics) {
    QTemporaryDir dir;
    QString path = dir.filePath("t.ini");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(
            "; kept\r\n[Main]\r\n  Key = spaced value  \r\nquoted=\"a "
            "b\"\r\n\r\n[main]\r\nkey=second\r\n"
            "[Other]\nunix=1");
    }
    IniFile ini(path);
    // Both [Main] and [main] match and hold this key; the first one wins, with the blanks around
    // the value removed.
    EXPECT_EQ(ini.readString("MAIN", "KEY"), QByteArray("spaced value"));
    EXPECT_EQ(ini.readString("main", "quoted"), QByteArray("a b"));
    EXPECT_EQ(ini.readString("main", "missing", "dflt"), QByteArray("dflt"));
    EXPECT_FALSE(ini.value("nosection", "key").has_value());

    ini.writeString("Main", "new", "1");
    ini.writeString("Other", "unix", "2");
    ini.writeString("Third", "k", "v");
    ini.deleteKey("Main", "quoted");
    EXPECT_TRUE(ini.save());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The new key goes behind the last key of the first [Main], before the blank line. Untouched
    // lines keep their bytes and [Other] its line feed, while the last line, which had no line
    // end, gets CRLF so that [Third] starts on a line of its own.
    EXPECT_EQ(f.readAll(),
              QByteArray("; kept\r\n[Main]\r\n  Key = spaced value  \r\nnew=1\r\n\r\n[main]\r\n"
                         "key=second\r\n[Other]\nunix=2\r\n[Third]\r\nk=v\r\n"));

    ini.eraseSection("main");  // the first of the two
    EXPECT_EQ(ini.readString("main", "key"), QByteArray("second"));
}

TEST(IniFile, CaseFoldingLeavesTwoByteCharactersAlone) {
    // 0xC1 0x61 and 0xC1 0x41 are different characters although 0x61/0x41 are a/A.
    EXPECT_FALSE(equalsIgnoringCase("\xC1\x61", "\xC1\x41"));
    EXPECT_TRUE(equalsIgnoringCase("Key\xC1\x61", "kEY\xC1\x61"));
}

TEST(IniFile, FailedSaveLeavesTheOldFile) {
    QTemporaryDir dir;
    QString path = dir.filePath("t.ini");
    IniFile first(path);
    first.writeString("s", "k", "old");
    ASSERT_TRUE(first.save());
    // Without the write right on the folder no entry can be created or renamed in it, though t.ini
    // itself stays writable.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
    IniFile second(path);
    second.writeString("s", "k", "new");
    bool saved = second.save().ok();
    // Restored before the test can skip or fail, since QTemporaryDir could not delete the file
    // from a folder it may not write to.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (saved) GTEST_SKIP() << "running with rights that ignore folder permissions";
    EXPECT_EQ(IniFile(path).readString("s", "k"), QByteArray("old"));
}

// A data file that is a link or no regular file is refused for reading and
// for writing; the link's target is never written.
TEST(IniFile, LinksAndFoldersInItsPlaceAreRefused) {
    QTemporaryDir dir, outside;
    const QString target = outside.filePath("other.ini");
    QFile original(target);
    ASSERT_TRUE(original.open(QIODevice::WriteOnly));
    original.write("[s]\r\nk=outside\r\n");
    original.close();
    ASSERT_TRUE(QFile::link(target, dir.filePath("linked.ini")));
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.ini"));
    for (const char* name : {"linked.ini", "folder.ini"}) {
        SCOPED_TRACE(name);
        IniFile ini(dir.filePath(name));
        EXPECT_FALSE(ini.loadStatus());
        EXPECT_FALSE(ini.value("s", "k").has_value());
        ini.writeString("s", "k", "changed");
        // writeString changed only the copy in memory; the refusal comes at save.
        const FileStatus saved = ini.save();
        EXPECT_FALSE(saved);
        EXPECT_TRUE(saved.message().contains(QDir::toNativeSeparators(dir.filePath(name))));
    }
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("[s]\r\nk=outside\r\n"));
    // A registry file refused stops the load with its message.
    ASSERT_TRUE(QFile::link(target, dir.filePath("dev.ini")));
    Ccust site(dir.path());
    // A refused file is an error, unlike a missing one, which gives empty tables.
    EXPECT_THROW(site.loadTables(), DataFileError);
}

TEST(DataFiles, FoldersAreRemovedWithoutFollowingTheLinksInThem) {
    QTemporaryDir dir, outside;
    QFile precious(outside.filePath("precious"));
    ASSERT_TRUE(precious.open(QIODevice::WriteOnly));
    precious.close();
    ASSERT_TRUE(QDir(dir.path()).mkpath("Shape/3/itmp/deeper"));
    // The link lies several levels down, so the removal has to tell links from folders at each
    // depth and not just at the top.
    ASSERT_TRUE(QFile::link(outside.path(), dir.filePath("Shape/3/itmp/deeper/out")));
    const DataFiles files(dir.path());
    ASSERT_TRUE(files.removeFolder("Shape/3/itmp"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("Shape/3/itmp")));
    EXPECT_TRUE(QFileInfo::exists(outside.filePath("precious")));
    // A linked folder on the way: nothing is made or written through it.
    ASSERT_TRUE(QFile::link(outside.path(), dir.filePath("Shape/4")));
    const FileStatus written = files.replace("Shape/4/0/0.bmp", QByteArray("x"));
    EXPECT_FALSE(written);
    // Making the folder 0 under Shape/4 would create it in outside, so the listing must still show
    // one entry.
    EXPECT_EQ(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"precious"});
}

// A lock taken is refused to every other taker, this program's other
// threads included, naming the holder; a waiter gets it once it is let go.
TEST(DataLock, RefusedWhileHeldNamingTheHolder) {
    QTemporaryDir dir;
    DataLock first, second;
    ASSERT_TRUE(DataLock::acquire(dir.path(), "sign-3", 0, first));
    QString holder;
    bool busy = false;
    const FileStatus refused = DataLock::acquire(dir.path(), "sign-3", 0, second, &holder, &busy);
    EXPECT_FALSE(refused);
    EXPECT_TRUE(busy);
    EXPECT_EQ(holder, lockHolderName());
    EXPECT_TRUE(refused.message().contains(lockHolderName()));
    EXPECT_FALSE(second.held());
    EXPECT_TRUE(DataLock::acquire(dir.path(), "sign-4", 0, second));  // another lock

    DataLock waiter;
    std::thread letGo([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        first.release();
    });
    // The release comes after about 50 ms, well within the limit of 5000. EXPECT, not ASSERT, lets
    // the test go on to join: destroying a joinable std::thread ends the program.
    EXPECT_TRUE(DataLock::acquire(dir.path(), "sign-3", 5000, waiter));
    letGo.join();
    EXPECT_TRUE(waiter.held());
}

TEST(Gbk, RoundTripOfNames) {
    const QString name = QString::fromUtf8("中山路口·北");
    EXPECT_EQ(fromGbk(toGbk(name)), name);
    EXPECT_EQ(toGbk(QString::fromUtf8("时间")).size(), 4);
}

TEST(Decimal, StrictConversion) {
    struct Case {
        const char* text;
        std::optional<int32_t> value;
    };
    // Leading blanks and one sign are accepted, anything after the digits is not. 2147483648 is
    // one more than an int32_t holds and is refused instead of wrapping.
    for (const Case& c :
         {Case{"42", 42}, Case{"-7", -7}, Case{"+5", 5}, Case{"  12", 12}, Case{"", std::nullopt},
          Case{"12 ", std::nullopt}, Case{"0x10", std::nullopt}, Case{"2147483648", std::nullopt},
          Case{"+-1", std::nullopt}, Case{"1.5", std::nullopt}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseDecimal(QByteArray(c.text)), c.value);
    }
}

}  // namespace
}  // namespace glow
