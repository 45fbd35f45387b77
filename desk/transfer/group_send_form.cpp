/*
 * Shows the signs under their zones with check boxes and starts a group send to the checked ones.
 * Each showing rebuilds the tree from the site tables; a click on a box goes through applyCheck(),
 * which carries it down to the children and mirrors sign marks in GroupSend. CycleItemClick()
 * gathers the checked signs and hands them to the transfer dialog with the chosen count. Meanwhile
 * a timer updates the online pictures and a worker's report can uncheck a sign. Such changes made
 * by code raise the same signal as a click, so applying_ is set around them.
 */
#include "desk/transfer/group_send_form.h"

#include <QCursor>
#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "desk/common/desk_shell.h"
#include "desk/common/dialog_place.h"
#include "core/common/gbk.h"
#include "core/common/message_service.h"
#include "desk/common/node_icons.h"
#include "core/device/online_monitor.h"
#include "ops/operations.h"
#include "core/programs/sign_table.h"
#include "core/site/ccust.h"
#include "core/transfer/group_send.h"
#include "desk/transfer/send_thread_form.h"

namespace glow {
namespace {

// kIndexRole holds a zone index or a device index depending on the node, so kSignRole has to be
// read before the index is used.
enum Role { kIndexRole = Qt::UserRole, kSignRole, kImageRole };

// Each number serves as menu text, object name and send argument: 3 gives the action "Cycle3",
// which calls CycleItemClick(3).
const int kCycleTags[] = {1, 3, 6, 9, 12};

}  // namespace

TGroupSendForm::TGroupSendForm(DeskShell& shell, const DeskServices& services, QWidget* parent)
    : QDialog(parent), shell_(shell), services_(services) {
    setObjectName("GroupSendForm");
    setModal(true);
    setFixedSize(402, 405);
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    setFont(font);

    auto* column = new QVBoxLayout(this);
    tree_ = new QTreeWidget(this);
    tree_->setObjectName("TreeView1");
    tree_->setHeaderHidden(true);
    column->addWidget(tree_, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    button2_ = new QPushButton(QStringLiteral("全选"), this);
    button2_->setObjectName("Button2");
    button1_ = new QPushButton(QStringLiteral("发送"), this);
    button1_->setObjectName("Button1");
    for (QPushButton* b : {button2_, button1_}) {
        b->setAutoDefault(false);
        row->addWidget(b);
    }
    column->addLayout(row);

    popupMenu1_ = new QMenu(this);
    popupMenu1_->setObjectName("PopupMenu1");
    for (int tag : kCycleTags) {
        QAction* item = popupMenu1_->addAction(QStringLiteral("重发%1次&").arg(tag));
        item->setObjectName(QStringLiteral("Cycle%1").arg(tag));
        item->setData(tag);
        connect(item, &QAction::triggered, this, [this, tag] { CycleItemClick(tag); });
    }

    connect(button1_, &QPushButton::clicked, this, &TGroupSendForm::Button1Click);
    connect(button2_, &QPushButton::clicked, this, &TGroupSendForm::Button2Click);
    // itemChanged is raised for changes of text, stored data and icon too, not just of the check
    // mark. With applying_ unset the change is taken as the operator's click, and checkState()
    // already returns the new state.
    connect(tree_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) {
        if (!applying_) applyCheck(item, item->checkState(0));
    });
    // The states change under the open dialog (the pollers, the cycles'
    // link drops): the nodes follow them as the main tree does.
    onlineTimer_ = new QTimer(this);
    // The pictures are refreshed four times a second, but only while the dialog is shown:
    // showEvent() starts the timer and hideEvent() stops it.
    onlineTimer_->setInterval(250);
    connect(onlineTimer_, &QTimer::timeout, this, &TGroupSendForm::followOnlineStates);
    shell.bindToolButton("SpeedButton4", [this] { SpeedButton4Click(); });
}

void TGroupSendForm::useTransferDialog(TSendThreadForm& sendForm) {
    // Has to be set before groupSend() is called below, since that goes through this pointer
    // without a test. rebuildTree() and applyCheck() test it first for the same reason.
    sendForm_ = &sendForm;
    // A sign that got everything is unchecked by its worker; its node follows.
    QPointer<TGroupSendForm> self(this);
    groupSend().setUncheckedHandler([self](int device) {
        if (!self) return;
        // Queued to the form's thread, because tree items must not be changed from a worker's
        // thread.
        QMetaObject::invokeMethod(
            self,
            [self, device] {
                if (!self) return;
                // The node is looked up when the call runs, not when it is posted: rebuildTree()
                // may have replaced the nodes in between, or the sign may have none.
                if (QTreeWidgetItem* node = self->signNode(device)) {
                    // Keeps the change from going back through applyCheck() into GroupSend, where
                    // the mark came from. The zone's own box stays as it was.
                    self->applying_ = true;
                    node->setCheckState(0, Qt::Unchecked);
                    self->applying_ = false;
                }
            },
            Qt::QueuedConnection);
    });
}

GroupSend& TGroupSendForm::groupSend() {
    return sendForm_->workers().groupSend();
}

int TGroupSendForm::nodeImage(const QTreeWidgetItem* item) {
    return item->data(0, kImageRole).toInt();
}

void TGroupSendForm::SpeedButton4Click() {
    // The level chosen in the main tree decides what is sent: a sign stands for its whole set of
    // programs, a program for itself. Elsewhere the dialog does not open.
    const int level = shell_.selectedLevel();
    if (level == int(NodeKind::Sign))
        setWindowTitle(QStringLiteral("对大屏所有节目进行群发"));
    else if (level == int(NodeKind::Program))
        setWindowTitle(QStringLiteral("对大屏指定节目进行群发"));
    else {
        services_.messages.inform(shell_.mainWindow(), group_text::wrongSelection());
        return;
    }
    // exec() returns once the dialog is closed, show() at once; the dialog is modal either way
    // because of setModal(true).
    if (showsModally_)
        exec();
    else
        show();
}

void TGroupSendForm::setNodeImage(QTreeWidgetItem* item, int image) {
    // Skips the write when nothing changed, as this runs for the sign nodes on each timer tick.
    // The icon is tested too because a new node has no kImageRole and reads as 0, so picture 0
    // would otherwise pass as already set.
    if (item->data(0, kImageRole).toInt() == image && !item->icon(0).isNull()) return;
    item->setData(0, kImageRole, image);
    item->setIcon(0, nodeIcon(image));
}

void TGroupSendForm::followOnlineStates() {
    const SignTable& signs = shell_.context().signs;
    // A new picture is no click on the check box.
    const bool applying = applying_;
    applying_ = true;
    // Devices without a node in the tree have a null entry and are passed over.
    for (int d = 0; d < kDeviceCount; ++d)
        if (QTreeWidgetItem* node = signNodes_[size_t(d)])
            setNodeImage(node, signs.onlineState(d) != 0 ? kImageOnline : kImageOffline);
    // The former value is put back instead of false, so that a surrounding section that had set
    // the flag is not ended early.
    applying_ = applying;
}

void TGroupSendForm::showEvent(QShowEvent* event) {
    // Set here and reset in hideEvent(), so the monitor can tell whether this dialog is on screen.
    shell_.context().monitor.groupSendShowing = true;
    // The rebuilt tree starts unchecked, so the first press of Button2 has to check the boxes.
    selectAll_ = false;
    rebuildTree();
    onlineTimer_->start();
    centreOnParentWindow(this);
    QDialog::showEvent(event);
}

void TGroupSendForm::hideEvent(QHideEvent* event) {
    onlineTimer_->stop();
    shell_.context().monitor.groupSendShowing = false;
    QDialog::hideEvent(event);
}

void TGroupSendForm::rebuildTree() {
    const DeskContext& context = shell_.context();
    const Ccust& site = context.site;
    // Creating and filling the nodes below raises itemChanged; without the flag those changes
    // would be taken for clicks.
    applying_ = true;
    tree_->clear();
    // clear() has just deleted the nodes these arrays point to. They are emptied before anything
    // can look a node up through them.
    zoneNodes_.fill(nullptr);
    signNodes_.fill(nullptr);
    // Brings the marks in GroupSend into line with the new, unchecked boxes; marks from an earlier
    // showing would otherwise remain.
    if (sendForm_)
        for (int d = 0; d < kDeviceCount; ++d) groupSend().setChecked(d, false);
    for (int z = 0; z < kZoneCount; ++z) {
        const ZoneRecord& zone = site.zones[z];
        if (!zone.inUse()) continue;
        auto* zoneNode = new QTreeWidgetItem(tree_, {fromGbk(fieldBytes(zone.name))});
        zoneNode->setData(0, kIndexRole, z);
        zoneNode->setData(0, kSignRole, false);
        setNodeImage(zoneNode, kImageZone);
        zoneNode->setCheckState(0, Qt::Unchecked);
        zoneNodes_[size_t(z)] = zoneNode;
        for (int d = 0; d < kDeviceCount; ++d) {
            const DeviceRecord& device = site.devices[d];
            // A device belongs to a zone by the zone's number, not by its index z. A device whose
            // number matches no zone in use does not appear and cannot be chosen.
            if (!device.inUse() || device.zone != zone.number) continue;
            auto* sign = new QTreeWidgetItem(zoneNode, {fromGbk(fieldBytes(device.name))});
            const bool online = context.signs.onlineState(d) != 0;
            sign->setData(0, kIndexRole, d);
            sign->setData(0, kSignRole, true);
            setNodeImage(sign, online ? kImageOnline : kImageOffline);
            sign->setCheckState(0, Qt::Unchecked);
            signNodes_[size_t(d)] = sign;
        }
    }
    tree_->expandAll();
    applying_ = false;
}

void TGroupSendForm::applyCheck(QTreeWidgetItem* item, Qt::CheckState state) {
    applying_ = true;
    // A std::function, because the lambda calls itself for the children. Checking a zone with
    // three signs sets four boxes and three marks in GroupSend. It works downwards only:
    // unchecking one sign leaves its zone's box checked.
    std::function<void(QTreeWidgetItem*)> apply = [&](QTreeWidgetItem* node) {
        node->setCheckState(0, state);
        if (sendForm_ && node->data(0, kSignRole).toBool())
            groupSend().setChecked(node->data(0, kIndexRole).toInt(), state == Qt::Checked);
        for (int c = 0; c < node->childCount(); ++c) apply(node->child(c));
    };
    apply(item);
    applying_ = false;
}

void TGroupSendForm::Button2Click() {
    // Flips its own flag without looking at the boxes: after the operator has checked them all by
    // hand, the first press still checks, and the second unchecks.
    selectAll_ = !selectAll_;
    const Qt::CheckState state = selectAll_ ? Qt::Checked : Qt::Unchecked;
    // Only the zones are visited here; applyCheck() reaches their signs.
    for (int z = 0; z < tree_->topLevelItemCount(); ++z) applyCheck(tree_->topLevelItem(z), state);
}

void TGroupSendForm::Button1Click() {
    // Sending starts from the menu's items, once a count has been picked.
    popupMenu1_->popup(QCursor::pos());
}

void TGroupSendForm::CycleItemClick(int tag) {
    if (!sendForm_) return;
    std::vector<ops::SignId> targets;
    // The boxes on sign nodes decide, in order of device index; a zone's box adds no target by
    // itself. Signs unchecked by a worker's report since the last send are therefore left out.
    for (int d = 0; d < kDeviceCount; ++d)
        if (QTreeWidgetItem* node = signNodes_[size_t(d)];
            node && node->checkState(0) == Qt::Checked)
            targets.push_back(ops::SignId::at(d));
    if (targets.empty()) {
        services_.messages.inform(this, group_text::nothingChecked());
        return;
    }
    // A program node selected: that program alone, without the directory.
    const MainState& state = shell_.context().state;
    // Stays empty when a sign is selected, which is the case the window title describes as sending
    // all its programs.
    std::optional<int> program;
    if (shell_.selectedLevel() == int(NodeKind::Program)) program = int(state.program);
    sendForm_->runGroupSend(state.device, std::move(targets), tag, program);
}

}  // namespace glow
