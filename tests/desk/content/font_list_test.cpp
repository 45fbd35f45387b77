// The controller's font list: its codec, the editor's table of families and
// sizes, and the read over the device's route against glowsim, directly and
// through a relay server, with the link drop after a failed read.
#include "core/codec/font_list.h"

#include <gtest/gtest.h>

#include "content_site.h"
#include "core/device/controller_fonts.h"

namespace glow {
namespace {

QByteArray g(const char* utf8) {
    return toGbk(QString::fromUtf8(utf8));
}

// The layout is one count byte and then 14 bytes an entry: 12 for the name, padded with zeros, one
// for the kind and one for the size. Two entries make 1 + 2 * 14 = 29 bytes.
TEST(FontListCodec, EntriesByteForByte) {
    const std::vector<FontListEntry> entries{FontListEntry::make(g("宋体").toStdString(), 2, 16),
                                             FontListEntry::make("ABCDEFGHIJKLMN", 1, 24)};
    const std::vector<uint8_t> bytes = encodeFontList(entries);
    ASSERT_EQ(bytes.size(), 1u + 2 * 14);
    EXPECT_EQ(bytes[0], 2);
    const uint8_t first[14] = {0xCB, 0xCE, 0xCC, 0xE5, 0, 0, 0, 0, 0, 0, 0, 0, 2, 16};
    EXPECT_TRUE(std::equal(first, first + 14, bytes.begin() + 1));
    // The second entry starts at 1 + 14 = 15, and its name ends before 27, where the kind follows.
    EXPECT_EQ(std::string(bytes.begin() + 15, bytes.begin() + 27), "ABCDEFGHIJKL") << "cut to 12";
    EXPECT_EQ(bytes[27], 1);
    EXPECT_EQ(bytes[28], 24);

    const FontList back = decodeFontList(bytes);
    EXPECT_FALSE(back.truncated);
    // This holds for the 14-letter name too, because make() had already cut it to 12; encoding
    // loses nothing more.
    EXPECT_EQ(back.entries, entries);
    EXPECT_EQ(back.entries[0].nameBytes(), g("宋体").toStdString());
}

TEST(FontListCodec, ShortRepliesGiveTheWholeEntriesThereAre) {
    std::vector<uint8_t> bytes =
        encodeFontList(std::vector<FontListEntry>(3, FontListEntry::make("A", 2, 16)));
    // 34 bytes are left of 43, while the count byte still says three. The decoder has to go by the
    // bytes that are there and not by the count.
    bytes.resize(1 + 14 * 2 + 5);  // the third entry cut short
    FontList list = decodeFontList(bytes);
    EXPECT_EQ(list.entries.size(), 2u);
    EXPECT_TRUE(list.truncated);
    // A reply without even a count byte and one with a count of zero both give an empty list.
    EXPECT_TRUE(decodeFontList({}).entries.empty());
    const uint8_t none[] = {0};
    EXPECT_TRUE(decodeFontList(none).entries.empty());
}

TEST(ControllerFontTable, FamiliesInReplyOrderSizesFromChineseEntries) {
    ControllerFontTable table;
    // Families stand in the order of their first entry, whatever its kind, and sizes in the order
    // they arrive, unsorted. The English entry puts A first but gives it no size; its 16 comes
    // from the later Chinese entry, after 32.
    table.merge(
        {FontListEntry::make("A", kFontEnglish, 16), FontListEntry::make("B", kFontChinese, 24),
         FontListEntry::make("A", kFontChinese, 32), FontListEntry::make("A", kFontChinese, 16),
         FontListEntry::make("C", 0, 16), FontListEntry::make("A", kFontChinese, 32)});
    ASSERT_EQ(table.families().size(), 3);
    EXPECT_EQ(table.families()[0].name, "A");
    EXPECT_EQ(table.families()[0].sizes, (QList<int>{32, 16})) << "a size reported twice once";
    EXPECT_EQ(table.families()[1].sizes, QList<int>{24});
    EXPECT_TRUE(table.families()[2].sizes.isEmpty()) << "default kind names a family only";
    EXPECT_EQ(table.find("C"), 2);
    EXPECT_EQ(table.find("D"), -1);
}

TEST(ControllerFontTable, SixteenFamiliesAndSixteenSizesAtMost) {
    std::vector<FontListEntry> entries;
    // F16 to F19 come when the table is already full and are dropped.
    for (int f = 0; f < 20; ++f)
        entries.push_back(FontListEntry::make("F" + std::to_string(f), kFontChinese, 16));
    for (int s = 0; s < 20; ++s)
        entries.push_back(FontListEntry::make("F0", kFontChinese, uint8_t(20 + s)));
    // A later entry for a dropped family must not bring it in either, nor put its size under
    // another one.
    entries.push_back(FontListEntry::make("F19", kFontChinese, 99));
    ControllerFontTable table;
    table.merge(entries);
    ASSERT_EQ(table.families().size(), 16);
    EXPECT_EQ(table.families().back().name, "F15") << "the first 16 kept";
    EXPECT_EQ(table.families()[0].sizes.size(), 16);
    EXPECT_EQ(table.families()[0].sizes.first(), 16);
    // F0 has 16 from the first loop, which leaves room for fifteen more: 20 to 34. The sizes 35 to
    // 39 are dropped.
    EXPECT_EQ(table.families()[0].sizes.last(), 34);
    EXPECT_EQ(table.find("F19"), -1);
}

// ---------------------------------------------------------------- against glowsim

using testing::ContentSite;

TEST_F(ContentSite, FontListReadDirectlyWithRouteWordZero) {
    direct->setFonts({sim::FontEntry::make(g("黑体").toStdString(), 2, 24),
                      sim::FontEntry::make(g("宋体").toStdString(), 1, 16),
                      sim::FontEntry::make(g("宋体").toStdString(), 2, 16)});
    // The fetch returns the entries as the controller sent them, in order and with both kinds of
    // 宋体. Merging into families is left to ControllerFontTable.
    const FontListFetch fetch = fetchFontList(*routes, kDirectSign);
    ASSERT_EQ(fetch.result, 0);
    ASSERT_EQ(fetch.list.entries.size(), 3u);
    EXPECT_EQ(fetch.list.entries[0].nameBytes(), g("黑体").toStdString());
    EXPECT_EQ(fetch.list.entries[0].size, 24);
    const auto sent = requests();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().type, 'G');
    EXPECT_EQ(sent.back().code, 0x0E);
    EXPECT_EQ(sent.back().route, 0);
}

TEST_F(ContentSite, FontListReadThroughTheRelayServer) {
    relayed->setFonts({sim::FontEntry::make("LED", 2, 12)});
    const FontListFetch fetch = fetchFontList(*routes, kRelayedSign);
    ASSERT_EQ(fetch.result, 0);
    ASSERT_EQ(fetch.list.entries.size(), 1u);
    EXPECT_EQ(fetch.list.entries[0].nameBytes(), "LED");
    const auto sent = requests();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().code, 0x0E);
    EXPECT_EQ(sent.back().route, routes->routeWord(0));
    // Without this the check above could pass with a route word of 0, which is what a direct read
    // carries.
    EXPECT_NE(routes->routeWord(0), 0);
}

TEST_F(ContentSite, FailedReadTakesTheLinkDrop) {
    direct->faults().setFixedStatus(7);
    // The controller's own status comes back unchanged as the result.
    FontListFetch fetch = fetchFontList(*routes, kDirectSign);
    EXPECT_EQ(fetch.result, 7);
    EXPECT_TRUE(fetch.list.entries.empty());
    EXPECT_EQ(signs.onlineState(kDirectSign), 0);
    EXPECT_EQ(view.image(kDirectSign), 4);
    // The first failure has closed the connection, so this read cannot get an answer, and its
    // result is -1 and not the status 7 that the controller is still set to give.
    EXPECT_EQ(fetchFontList(*routes, kDirectSign).result, -1) << "the slot was closed";

    relayed->faults().setFixedStatus(9);
    fetch = fetchFontList(*routes, kRelayedSign);
    EXPECT_NE(fetch.result, 0);
    // Behind a relay the failure costs the server's connection and not just the one sign's.
    EXPECT_EQ(site->servers[0].online, 0);
    // The server's connection is gone: every sign behind it is offline until
    // its poller has the server's list again.
    EXPECT_EQ(signs.onlineState(kRelayedSign), 0);
    EXPECT_EQ(view.image(kRelayedSign), 4);
}

}  // namespace
}  // namespace glow
