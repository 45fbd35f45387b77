// The main window: toolbar, the tree of zones and signs, the sign canvas and
// the parameter pages. It owns the exit flag that every background thread polls.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <atomic>
#include <bitset>
#include <functional>
#include <map>
#include <string>

#include "common/desk_shell.h"
#include "device/route.h"

class QFrame;
class QLabel;
class QMenu;
class QScrollArea;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QAction;

namespace glow {

// Pictures of the tree's image list.
enum NodeImage : int {
    kImageZone = 0,
    kImageOnline = 1,
    kImageProgram = 2,
    kImageArea = 3,
    kImageOffline = 4,
};

class TMainForm : public QMainWindow, public DeskShell {
    Q_OBJECT
public:
    TMainForm(DeskContext& context, const DeskServices& services, QWidget* parent = nullptr);
    ~TMainForm() override;

    QWidget* mainWindow() override { return this; }
    DeskContext& context() override { return context_; }
    const DeskServices& services() const override { return services_; }
    // Set once when the program is closing; polled by the background threads.
    std::atomic<uint8_t>& exitFlag() { return context_.state.exitFlag; }

    // Clears the tree and adds one node per zone in use and under it one node
    // per named device of that zone (offline image), zones expanded. The
    // online monitor polls exactly the devices that got a node.
    void buildTree();
    // After the site tables changed: closes the open slots (direct devices
    // and relay servers, so that every connection starts afresh), reloads
    // the sign records of the tree's devices offline and builds the tree anew.
    void rebuildTree() override;
    // Loads every sign's set.dat and tells the user about damaged files.
    void loadSignRecords();

    // The sign node of device d, or null when the device has none.
    QTreeWidgetItem* deviceNode(int device) const;
    bool hasDeviceNode(int device) const { return deviceNode(device) != nullptr; }
    static int nodeImage(const QTreeWidgetItem* item);
    static void setNodeImage(QTreeWidgetItem* item, int image);
    static NodeKind nodeKind(const QTreeWidgetItem* item);
    static int nodeIndex(const QTreeWidgetItem* item);  // zone or device index

    // Switches a device node's image (1 online, 4 offline); UI thread only.
    void setDeviceImage(int device, int image);

    // The exit sequence: exit flag, 100 ms grace, then `quit`.
    void requestExit();
    // What ends the application once the grace period is over.
    void setQuitFunction(std::function<void()> quit) { quit_ = std::move(quit); }

    QTreeWidget* tree() const { return tree_; }
    // Toolbar buttons and menu entries by object name ("SpeedButton5", "N15").
    QToolButton* toolButton(const char* objectName) const;
    QAction* menuAction(const char* objectName) const;
    void bindToolButton(const char* objectName, std::function<void()> handler) override;
    void bindMenuAction(const char* objectName, std::function<void()> handler) override;
    int selectedLevel() const override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void createControls();
    void onSelectionChanged();
    void applyLevel(int level);

    DeskContext& context_;
    DeskServices services_;
    std::map<std::string, std::function<void()>> boundButtons_;
    std::function<void()> quit_;
    bool exiting_ = false;

    QFrame* toolbar_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    QScrollArea* scrollBox_ = nullptr;
    QLabel* image_ = nullptr;
    QFrame* areaToolbar_ = nullptr;
    QTabWidget* pages_ = nullptr;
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
