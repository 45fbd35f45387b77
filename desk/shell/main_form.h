// The main window: toolbar, the tree of zones and signs, the sign canvas and
// the parameter pages. It owns the exit flag that every background thread polls.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <atomic>
#include <bitset>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "desk/common/desk_shell.h"
#include "desk/common/node_icons.h"
#include "core/device/route.h"
#include "ops/operations.h"
#include "ops/site.h"
#include "core/programs/cpro.h"
#include "core/programs/undo_history.h"
#include "desk/shell/program_edits.h"

class QFrame;
class QMenu;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QAction;

namespace glow {

class ParameterPages;
class SignCanvas;

class TMainForm : public QMainWindow, public DeskShell {
    Q_OBJECT
public:
    TMainForm(DeskContext& context, const DeskServices& services, QWidget* parent = nullptr);
    ~TMainForm() override;

    QWidget* mainWindow() override { return this; }
    DeskContext& context() override { return context_; }
    const DeskServices& services() const override { return services_; }
    // The site's operations over this run's objects (the monitor's routes,
    // the undo history of the tree), with glowdesk as their caller.
    ops::Operations& operations() override { return *operations_; }
    const ops::Caller& caller() const override { return caller_; }
    void whenExiting(std::function<void()> handler) override {
        exitHandlers_.push_back(std::move(handler));
    }
    // Set once when the program is closing; polled by the background threads.
    std::atomic<uint8_t>& exitFlag() { return context_.state.exitFlag; }

    // Clears the tree and adds one node per zone in use, under it one node
    // per named device of that zone (image by its online state) and under
    // each sign its programs and their areas; zones expanded, signs and
    // programs collapsed. The online monitor polls exactly the devices that
    // got a node.
    void buildTree();
    // After the site tables changed: closes the open slots (direct devices
    // and relay servers, so that every connection starts afresh), brings the
    // loaded sign records up to date with their files and builds the tree
    // anew, keeping the selected node where it still exists.
    void rebuildTree() override;
    // What the tree needs of every sign's set.dat (the records load on first
    // use), telling the user about damaged files.
    void loadSignRecords();

    // Another program changed the data folder. The registry: read again and
    // the tree rebuilt when the files differ from what was loaded. A sign:
    // its record read again when loaded, its nodes built anew when its
    // programs or areas differ from the tree's, the view redrawn when shown;
    // the selection stays where it can.
    void refreshRegistry();
    void refreshSign(int device);

    // The sign node of device d, or null when the device has none.
    QTreeWidgetItem* deviceNode(int device) const;
    bool hasDeviceNode(int device) const { return deviceNode(device) != nullptr; }
    static int nodeImage(const QTreeWidgetItem* item);
    static void setNodeImage(QTreeWidgetItem* item, int image);
    static NodeKind nodeKind(const QTreeWidgetItem* item);
    static int nodeIndex(const QTreeWidgetItem* item);  // zone or device index

    // Switches a device node's image (1 online, 4 offline); UI thread only.
    void setDeviceImage(int device, int image);

    // The program and area nodes of sign `device`, numbered in order, after
    // its programs were replaced from elsewhere (an upload); the tree is
    // expanded, the view redrawn and the sign's undo history dropped.
    void reloadPrograms(int device) override;
    // Redraws the sign view and the page of the selected node from the
    // record and the preview files.
    void refreshView() override;

    // What the edit button opens once the overlap test passed (the area
    // editor). Until one is set the edit button stays disabled.
    void setAreaEditor(std::function<void()> open);

    // The toolbar's and the area strip's handlers.
    void SpeedButton18Click();  // "新建"
    void SpeedButton19Click();  // "打开"
    void SpeedButton20Click();  // "另存"
    void SpeedButton21Click();  // "节目"
    void SpeedButton22Click();  // "复制"
    void SpeedButton23Click();  // "粘贴"
    void SpeedButton24Click();  // "上移"
    void SpeedButton25Click();  // "下移"
    void SpeedButton26Click();  // "图文"
    void SpeedButton27Click();  // "删除"
    void SpeedButton3Click();   // edit the area
    void alignClick(int tag);   // SpeedButton9..12 and SpeedButton1, tags 100..104
    void N9Click();             // popup: "添加节目" / "添加区域"
    void N10Click();            // popup: "删除节目" / "删除区域"
    // "撤销" and "重做" (toolbar UndoButton and RedoButton, menu "编辑&"
    // UndoAction and RedoAction, Ctrl+Z and Ctrl+Y): the selected sign's
    // last edit of its programs, then the node it concerned selected again.
    void undoClick();
    void redoClick();
    UndoHistory& undoHistory() { return history_; }

    // The exit sequence: exit flag, window hidden and the pollers' slots
    // closed at once, 100 ms grace, then `quit`.
    void requestExit();
    // What ends the application once the grace period is over.
    void setQuitFunction(std::function<void()> quit) { quit_ = std::move(quit); }

    QTreeWidget* tree() const { return tree_; }
    SignCanvas* canvas() const { return canvas_; }
    ParameterPages* pages() const { return pages_; }
    QMenu* popupMenu() const { return popup_; }
    ProgramEdits& treeEditor() { return edits_; }
    // The node of a program or an area, or null.
    QTreeWidgetItem* programNode(int device, int program) const;
    QTreeWidgetItem* areaNode(int device, int program, int area) const;
    // Toolbar and area strip buttons and menu entries by object name
    // ("SpeedButton5", "N15").
    QToolButton* toolButton(const char* objectName) const;
    QAction* menuAction(const char* objectName) const;
    void bindToolButton(const char* objectName, std::function<void()> handler) override;
    void bindMenuAction(const char* objectName, std::function<void()> handler) override;
    // Whether a button or menu entry has a handler; without one it stays disabled.
    bool isBound(const char* objectName) const;
    int selectedLevel() const override;
    // The status bar's text and the wait cursor around blocking exchanges.
    void showStatus(const QString& text) override;
    void setBusy(bool busy) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void createControls();
    void createAreaStrip(QWidget* parent);
    void createTreePopup();
    void bindTreeButtons();
    void connectPages();
    void onSelectionChanged();
    void applyLevel(int level);
    void showPopup(const QPoint& pos);
    void addProgramNodes(QTreeWidgetItem* sign);
    bool nodesMatch(QTreeWidgetItem* sign, const SignCounts& counts) const;
    // Follows an operation whose store read the sign again first.
    void followReload(int device);
    // Selects device/program/area, or the nearest existing node above.
    void restoreSelection(int device, int program, int area);
    void removeProgramNodes(QTreeWidgetItem* sign);
    QTreeWidgetItem* addChildNode(QTreeWidgetItem* parent, NodeKind kind, const QString& text);
    static void renumberChildren(QTreeWidgetItem* parent);
    void selectNode(QTreeWidgetItem* node);
    void addProgram();
    void addArea();
    void deleteSelected();
    void moveProgram(int step);
    void framePressed(int slot);
    void frameDragFinished(int slot, const QRect& rect);
    void createEditMenu();
    // The sign's nodes after an edit of the window's own changed its programs.
    void rebuildProgramNodes(int device);
    void afterUndoStep(int device, const UndoHistory::Result& result, bool undone);
    // Undo and redo enabled by the selected sign's history, their tips naming the step.
    void updateUndoEntries();

    DeskContext& context_;
    DeskServices services_;
    UndoHistory history_;
    std::unique_ptr<ops::Site> site_;
    std::unique_ptr<ops::Operations> operations_;
    ops::Caller caller_;
    ProgramEdits edits_;
    std::map<std::string, std::function<void()>> boundButtons_;
    std::set<std::string> boundMenus_;
    std::function<void()> quit_;
    std::vector<std::function<void()>> exitHandlers_;
    std::function<void()> areaEditor_;
    bool exiting_ = false;
    QString registryFailure_;  // the last registry refresh that failed, shown once

    QFrame* toolbar_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    SignCanvas* canvas_ = nullptr;
    QFrame* areaToolbar_ = nullptr;
    ParameterPages* pages_ = nullptr;
    QMenu* popup_ = nullptr;
};

// Online changes reach the tree through the user-interface thread.
class TreeOnlineView : public OnlineView {
public:
    void attach(TMainForm* form) { form_ = form; }
    void showDeviceOnline(int device, bool online) override;

private:
    QPointer<TMainForm> form_;
};

}  // namespace glow
