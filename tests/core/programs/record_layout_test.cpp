// The SignRecord as file bytes: every field at its documented offset, in both
// directions, with the expected bytes built by hand from the offset table.
#include "store_fixture.h"

namespace glow::testing {
namespace {

// Expected bytes of the record filled by fillEveryField(), from the table.
std::vector<uint8_t> handBuiltRecord() {
    std::vector<uint8_t> bytes(offset::kRecordSize, 0);
    bytes[0] = 2;                               // online state
    bytes[1] = 3;                               // directory count
    bytes[2] = 7, bytes[3] = 8, bytes[65] = 9;  // directory entries 0, 1 and 63
    putLe16(bytes, 66, 320);                    // screen width
    putLe16(bytes, 68, 96);                     // screen height
    bytes[70] = 2;                              // panel type
    bytes[93] = 0x5A;                           // last reserved display byte
    bytes[94] = 64;                             // program count

    const size_t program = offset::program(1);
    bytes[program + 0] = 5;               // number
    bytes[program + 1] = 0x05;            // flags
    putLe16(bytes, program + 2, 0x1234);  // length
    bytes[program + 4] = 2;               // area count

    const size_t area = offset::area(1, 1);
    putLe16(bytes, area + 0, 0x0102);   // area length
    bytes[area + 2] = 2;                // area number
    bytes[area + 3] = 3;                // content type
    putLe16(bytes, area + 4, 0x0304);   // X
    putLe16(bytes, area + 6, 0x0506);   // Y
    putLe16(bytes, area + 8, 0x0708);   // W
    putLe16(bytes, area + 10, 0x090A);  // H
    putLe16(bytes, area + 12, 0x0B0C);  // content width
    putLe16(bytes, area + 14, 0x0D0E);  // content height
    bytes[area + 16] = 0x96;            // layout
    bytes[area + 17] = 2;               // run mode
    bytes[area + 21] = 1;               // created mark
    bytes[area + 22] = 12;              // effect
    bytes[area + 24] = 18;              // speed
    bytes[area + 25] = 0xFE;            // dwell
    bytes[area + 26] = 3;               // colour mode
    putLe16(bytes, area + 27, 8192);    // content length
    bytes[area + 29] = 0xAB;            // first content byte
    bytes[area + 29 + 8191] = 0xCD;     // last content byte

    bytes[offset::kRecordSize - 1] = 0xEF;  // last content byte of program 63, area 4
    return bytes;
}

void fillEveryField(SignTable& signs, int sign) {
    ProgramDirectory directory;
    directory.count = 3;
    directory.programs[0] = 7;
    directory.programs[1] = 8;
    directory.programs[63] = 9;
    signs.setDirectory(sign, directory);
    DisplayParameters display;
    display.width = 320;
    display.height = 96;
    display.panelType = 2;
    display.reserved[7] = 0x5A;
    signs.setDisplayParameters(sign, display);
    signs.setOnlineState(sign, 2);

    SignRecord& record = signs.edit(sign);
    record.programCount = 64;
    ProgramRecord& program = record.programs[1];
    program.number = 5;
    program.flags = ProgramRecord::kNotStored | ProgramRecord::kKeyTriggered;
    program.length = 0x1234;
    program.areaCount = 2;
    AreaRecord& area = program.areas[1];
    area.length = 0x0102;
    area.number = 2;
    area.contentType = kPicture;
    area.x = 0x0304;
    area.y = 0x0506;
    area.width = 0x0708;
    area.height = 0x090A;
    area.contentWidth = 0x0B0C;
    area.contentHeight = 0x0D0E;
    area.layout = 0x96;
    area.runMode = kRunDeleteOnTimeout;
    area.createdMark = 1;
    area.effect = 12;
    area.speed = 18;
    area.dwell = 0xFE;
    area.colourMode = kRedGreen;
    area.contentLength = 8192;
    area.content[0] = 0xAB;
    area.content[8191] = 0xCD;
    record.programs[63].areas[4].content[8191] = 0xEF;
}

using RecordLayout = StoreFolder;

TEST_F(RecordLayout, WrittenRecordHasEveryFieldAtItsOffset) {
    fillEveryField(signs, 3);
    ASSERT_TRUE(store.writeSetDat(3));
    const std::vector<uint8_t> expected = handBuiltRecord();
    QByteArray written = setDat(3);
    ASSERT_EQ(size_t(written.size()), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(uint8_t(written[qsizetype(i)]), expected[i]) << "byte " << i;
}

TEST_F(RecordLayout, FileBytesLoadIntoTheirFields) {
    write("Program/4/set.dat", handBuiltRecord());
    ASSERT_EQ(store.loadSetDat(4), CPro::LoadOutcome::Loaded);

    SignTable reference;
    fillEveryField(reference, 0);
    reference.setOnlineState(0, 0);  // cleared on load
    auto expected = recordBytes(reference.record(0));
    auto loaded = recordBytes(signs.record(4));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), loaded.begin()));
    EXPECT_EQ(signs.onlineState(4), 0);
    EXPECT_EQ(signs.screenSize(4).width, 320);
    EXPECT_EQ(signs.record(4).programs[1].areas[1].horizontalAlignment(), 2);
    EXPECT_EQ(signs.record(4).programs[1].areas[1].verticalAlignment(), 1);
    EXPECT_EQ(signs.record(4).programs[1].areas[1].lineSpacing(), 9);
}

TEST_F(RecordLayout, FreshAreaReadsBackWithTheNewAreaValuesOnly) {
    setScreen(0, 96, 32);
    ASSERT_TRUE(store.addProgram(0));
    // Slot 1 held garbage from earlier use: creating the area must clear it.
    auto garbage = recordBytes(signs.edit(0).programs[0].areas[1]);
    std::fill(garbage.begin(), garbage.end(), 0xFF);
    ASSERT_TRUE(store.addArea(0, 0));
    ASSERT_TRUE(store.addArea(0, 0));

    std::vector<uint8_t> expected(offset::kAreaSize, 0);
    expected[2] = 2;  // position 1 + 1
    expected[3] = 1;  // content type: controller fonts
    putLe16(expected, 8, 96);
    putLe16(expected, 10, 32);
    putLe16(expected, 12, 96);
    putLe16(expected, 14, 32);
    expected[21] = 1;
    expected[22] = 1;   // effect "静止显示"
    expected[24] = 1;   // speed 1
    expected[25] = 20;  // dwell 10 s

    QByteArray file = setDat(0);
    ASSERT_EQ(size_t(file.size()), offset::kRecordSize);
    EXPECT_EQ(uint8_t(file[qsizetype(offset::program(0) + 4)]), 2);  // area count
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(uint8_t(file[qsizetype(offset::area(0, 1) + i)]), expected[i]) << "byte " << i;

    // Its preview: a black 24-bit bitmap of the whole screen.
    QByteArray bmp = read("Shape/0/0/1.bmp");
    ASSERT_GE(bmp.size(), 54);
    EXPECT_EQ(bmp.left(2), "BM");
    EXPECT_EQ(uint8_t(bmp[28]), 24);  // bits per pixel
    QImage preview(store.shapePath(0, 0, 1));
    ASSERT_EQ(preview.size(), QSize(96, 32));
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 96; ++x) ASSERT_EQ(preview.pixel(x, y), qRgb(0, 0, 0));
}

TEST(RecordTables, EffectAndSpeedTextsAreIndexedByValueMinusOne) {
    EXPECT_STREQ(kEffectNames[1 - 1], "静止显示");
    EXPECT_STREQ(kEffectNames[11 - 1], "模拟GIF");
    EXPECT_STREQ(kEffectNames[12 - 1], "递减条");
    EXPECT_STREQ(kSpeedNames[1 - 1], "等级1-最快");
    EXPECT_STREQ(kSpeedNames[17 - 1], "等级17");
    EXPECT_STREQ(kSpeedNames[18 - 1], "等级18-最慢");
    EXPECT_STREQ(kRunModeNames[kRunDeleteOnTimeout], "超时删除");
}

}  // namespace
}  // namespace glow::testing
