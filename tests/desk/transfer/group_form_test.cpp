// The group-send dialog in the running application: its captions by the
// selected node, the check-box tree, "全选", the cycle menu, and the cycles
// running in the transfer dialog to their final message.
#include <QMenu>

#include <QStatusBar>

#include "core/device/online_monitor.h"
#include "screenshots.h"
#include "core/transfer/group_send.h"
#include "desk/transfer/group_send_form.h"
#include "core/transfer/program_image.h"
#include "core/transfer/transfer_text.h"
#include "transfer_desk.h"

namespace glow::testing {
namespace {

class GroupSendDialog : public TransferDesk {
protected:
    TGroupSendForm& group() {
        auto* form = main().findChild<TGroupSendForm*>("GroupSendForm");
        EXPECT_NE(form, nullptr);
        return *form;
    }
    void open(int device) {
        group().setShowsModally(false);
        select(device);
        press("SpeedButton4");
    }
    void check(QTreeWidgetItem* node, bool on) {
        node->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    }
    static bool checked(QTreeWidgetItem* node) { return node->checkState(0) == Qt::Checked; }
    void cycles(int tag) {
        QAction* item = group().findChild<QAction*>(QString("Cycle%1").arg(tag));
        ASSERT_NE(item, nullptr);
        item->trigger();
    }
};

TEST_F(GroupSendDialog, CaptionsFollowTheSelectedNode) {
    open(kDirect);
    ASSERT_TRUE(group().isVisible());
    saveScreenshot(&group(), "group_send_form");
    EXPECT_EQ(group().windowTitle(), QString("对大屏所有节目进行群发"));
    EXPECT_EQ(group().size(), QSize(402, 405));
    // Zones and signs, the signs with their online image.
    QTreeWidget* tree = group().tree();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QString("东区"));
    ASSERT_EQ(tree->topLevelItem(0)->childCount(), 2);
    EXPECT_EQ(group().signNode(kRelayed)->text(0), QString("转发"));
    EXPECT_EQ(TGroupSendForm::nodeImage(group().signNode(kDirect)), 1);
    EXPECT_TRUE(app->context().monitor.groupSendShowing);
    group().close();
    EXPECT_FALSE(app->context().monitor.groupSendShowing);

    compose(kDirect, 1);
    main().reloadPrograms(kDirect);
    main().tree()->setCurrentItem(main().deviceNode(kDirect)->child(0));
    press("SpeedButton4");
    EXPECT_EQ(group().windowTitle(), QString("对大屏指定节目进行群发"));
    group().close();

    main().tree()->setCurrentItem(main().deviceNode(kDirect)->child(0)->child(0));
    press("SpeedButton4");
    EXPECT_FALSE(group().isVisible());
    EXPECT_EQ(messages.texts(), QStringList{"请选择某一大屏或者某一节目进行群发"});
}

TEST_F(GroupSendDialog, CheckingANodeChecksEverythingBelowIt) {
    open(kDirect);
    QTreeWidgetItem* zone = group().tree()->topLevelItem(0);
    GroupSend& logic = form().workers().groupSend();
    check(zone, true);
    EXPECT_TRUE(checked(group().signNode(kDirect)));
    EXPECT_TRUE(checked(group().signNode(kRelayed)));
    EXPECT_EQ(logic.checkedCount(), 2);
    check(group().signNode(kRelayed), false);
    EXPECT_TRUE(checked(zone));
    EXPECT_EQ(logic.checkedCount(), 1);

    // "全选" flips between all and none.
    group().findChild<QPushButton*>("Button2")->click();
    EXPECT_EQ(logic.checkedCount(), 2);
    EXPECT_TRUE(checked(zone));
    group().findChild<QPushButton*>("Button2")->click();
    EXPECT_EQ(logic.checkedCount(), 0);
    EXPECT_FALSE(checked(zone));

    // Shown again: nothing checked.
    check(zone, true);
    group().close();
    press("SpeedButton4");
    EXPECT_FALSE(checked(group().signNode(kDirect)));
    EXPECT_EQ(logic.checkedCount(), 0);
}

TEST_F(GroupSendDialog, ACycleItemWithNothingCheckedSaysSo) {
    open(kDirect);
    auto* menu = group().findChild<QMenu*>("PopupMenu1");
    ASSERT_NE(menu, nullptr);
    QStringList items;
    for (QAction* a : menu->actions()) items << a->text();
    EXPECT_EQ(items, (QStringList{"重发1次&", "重发3次&", "重发6次&", "重发9次&", "重发12次&"}));
    cycles(6);
    EXPECT_EQ(messages.texts(), QStringList{"请选择你要群发的大屏"});
    EXPECT_FALSE(form().isVisible());
}

TEST_F(GroupSendDialog, RepeatsUntilTheLastCycleThenShowsTheFailures) {
    compose(kDirect, 2);
    relay->setOnline({1, 2}, false);
    open(kDirect);
    check(group().signNode(kDirect), true);
    check(group().signNode(kRelayed), true);
    cycles(3);

    ASSERT_TRUE(form().isVisible());
    EXPECT_EQ(form().windowTitle(), QString("循环群发"));
    EXPECT_FALSE(child<QPushButton>("Button2")->isVisible());
    EXPECT_FALSE(child<QPushButton>("Button3")->isVisible());
    EXPECT_TRUE(child<QTimer>("Timer1")->isActive());
    // No way out but the cycles' end.
    form().reject();
    EXPECT_TRUE(form().isVisible());

    QStringList captions;
    ASSERT_TRUE(waitFor(
        [&] {
            const QString title = form().windowTitle();
            if (captions.isEmpty() || captions.back() != title) captions << title;
            return !form().isVisible();
        },
        60s));
    EXPECT_EQ(captions, (QStringList{"循环群发", "循环群发-剩余2次重发", "循环群发-剩余1次重发"}));
    // Its programs never got through, so it was never sent a directory.
    EXPECT_EQ(messages.texts(), QStringList{"转发 下发节目失败\n"});
    // The direct sign got everything in the first cycle.
    EXPECT_FALSE(checked(group().signNode(kDirect)));
    EXPECT_TRUE(checked(group().signNode(kRelayed)));
    EXPECT_EQ(direct->directory().count, 2);
}

TEST_F(GroupSendDialog, EverySignServedGivesAllSent) {
    compose(kDirect, 1);
    open(kDirect);
    check(group().tree()->topLevelItem(0), true);
    cycles(1);
    ASSERT_TRUE(waitFor([&] { return !form().isVisible(); }, 30s));
    EXPECT_EQ(messages.texts(), QStringList{"全部下发成功"});
    EXPECT_EQ(relayed->directory().count, 1);
    EXPECT_EQ(child<QProgressBar>("ProgressBar1")->value(), 4);
}

// After a group send from one sign to another, "获取" on the target reads
// what its controller now holds, in the same run: no restart, and no poller
// looking at the controller again in between.
TEST_F(GroupSendDialog, GroupSendThenFetchOnTheTargetInOneRun) {
    compose(kDirect, 3);
    ASSERT_EQ(signs().directory(kRelayed).count, 0);  // as its poller found it
    open(kDirect);
    check(group().signNode(kRelayed), true);
    cycles(1);
    ASSERT_TRUE(waitFor([&] { return !form().isVisible(); }, 60s));
    EXPECT_EQ(messages.texts(), QStringList{"全部下发成功"});
    group().close();
    EXPECT_EQ(relayed->directory().count, 3);
    // The status bar tells this operation's outcome, not an older one's.
    EXPECT_EQ(main().statusBar()->currentMessage(), QString("直连: 全部下发成功"));

    messages.clear();
    select(kRelayed);
    press("SpeedButton7");
    EXPECT_EQ(main().statusBar()->currentMessage(), QString("转发: 获取字库列表成功"));
    child<QPushButton>("Button2")->click();
    ASSERT_TRUE(waitFor([&] { return !form().isVisible(); }));
    EXPECT_EQ(messages.texts(), QStringList{transfer_text::readDone()});
    ASSERT_EQ(signs().record(kRelayed).programCount, 3);
    for (int p = 0; p < 3; ++p)
        EXPECT_EQ(programImage(signs().record(kRelayed).programs[p]),
                  programImage(signs().record(kDirect).programs[p]));
    EXPECT_EQ(main().deviceNode(kRelayed)->childCount(), 3);
}

// From a program node only that program goes out, without the directory.
TEST_F(GroupSendDialog, AProgramNodeSendsThatProgramAlone) {
    compose(kDirect, 3);
    main().reloadPrograms(kDirect);
    group().setShowsModally(false);
    main().tree()->setCurrentItem(main().deviceNode(kDirect)->child(1));
    press("SpeedButton4");
    ASSERT_TRUE(group().isVisible());
    check(group().signNode(kRelayed), true);
    cycles(1);
    ASSERT_TRUE(waitFor([&] { return !form().isVisible(); }, 30s));
    EXPECT_EQ(messages.texts(), QStringList{"全部下发成功"});
    EXPECT_FALSE(checked(group().signNode(kRelayed)));
    const auto sent = relayed->programs();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.begin()->second, programImage(signs().record(kDirect).programs[1]));
    EXPECT_EQ(relayed->directory().count, 0);
}

// The signs look as in the main tree and follow their online states while
// the dialog is open.
TEST_F(GroupSendDialog, NodesShowTheMainTreesPicturesAndFollowTheStates) {
    open(kDirect);
    EXPECT_EQ(TGroupSendForm::nodeImage(group().zoneNode(0)), kImageZone);
    EXPECT_EQ(TGroupSendForm::nodeImage(group().signNode(kRelayed)), kImageOnline);
    EXPECT_EQ(group().signNode(kRelayed)->icon(0).cacheKey(),
              main().deviceNode(kRelayed)->icon(0).cacheKey());
    relay->setOnline({1, 2}, false);  // the server's notification reports it
    ASSERT_TRUE(waitFor(
        [&] { return TGroupSendForm::nodeImage(group().signNode(kRelayed)) == kImageOffline; }));
    EXPECT_EQ(TGroupSendForm::nodeImage(group().signNode(kDirect)), kImageOnline);
    EXPECT_FALSE(checked(group().signNode(kRelayed)));
    group().close();
}

}  // namespace
}  // namespace glow::testing
