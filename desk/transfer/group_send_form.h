// "群发": the group-send dialog. A tree of zones and signs with a check box
// on every node (checking a node checks everything below it), "全选", and
// "发送" with its cycle menu; a cycle item starts the group send, which runs
// in the transfer dialog over the transfer worker and the relay group workers.
//
// Object names: "GroupSendForm", "TreeView1", "Button1", "Button2",
// "PopupMenu1" with the actions "Cycle1", "Cycle3", "Cycle6", "Cycle9",
// "Cycle12" (their tags).
#pragma once

#include <QDialog>
#include <array>

#include "core/common/services.h"

class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QTimer;

namespace glow {

class DeskShell;
class GroupSend;
class TSendThreadForm;

class TGroupSendForm : public QDialog {
    Q_OBJECT
public:
    // Binds "群发" (SpeedButton4) of the main window.
    TGroupSendForm(DeskShell& shell, const DeskServices& services, QWidget* parent = nullptr);

    // The transfer dialog comes later in the order of forms.
    void useTransferDialog(TSendThreadForm& sendForm);
    void setShowsModally(bool modal) { showsModally_ = modal; }

    QTreeWidget* tree() const { return tree_; }
    QTreeWidgetItem* signNode(int device) const { return signNodes_[size_t(device)]; }
    QTreeWidgetItem* zoneNode(int zone) const { return zoneNodes_[size_t(zone)]; }
    // The image a node shows, with the main tree's pictures: 0 zone, 1
    // online sign, 4 offline sign. Sign nodes follow the signs' online
    // states while the dialog is shown.
    static int nodeImage(const QTreeWidgetItem* item);
    // Sign nodes take the online states as they are now.
    void followOnlineStates();

public Q_SLOTS:
    // "群发": a sign selected sends all its programs, a program only that one.
    void SpeedButton4Click();
    // "全选": every node to the flipped select-all flag.
    void Button2Click();
    // "发送": the cycle menu at the pointer.
    void Button1Click();
    // A cycle menu item: `tag` cycles at most.
    void CycleItemClick(int tag);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuildTree();
    static void setNodeImage(QTreeWidgetItem* item, int image);
    void applyCheck(QTreeWidgetItem* item, Qt::CheckState state);
    GroupSend& groupSend();

    DeskShell& shell_;
    DeskServices services_;
    TSendThreadForm* sendForm_ = nullptr;
    bool showsModally_ = true;
    bool selectAll_ = false;
    bool applying_ = false;

    QTreeWidget* tree_ = nullptr;
    QPushButton* button1_ = nullptr;
    QPushButton* button2_ = nullptr;
    QMenu* popupMenu1_ = nullptr;
    QTimer* onlineTimer_ = nullptr;
    std::array<QTreeWidgetItem*, 256> zoneNodes_{};
    std::array<QTreeWidgetItem*, 256> signNodes_{};
};

}  // namespace glow
