// The main window: toolbar, the tree of zones and signs, the sign canvas and
// the parameter pages. It owns the exit flag that every background thread polls.
#pragma once

#include <QMainWindow>
#include <atomic>
#include <functional>

#include "shell/services.h"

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

class Ccust;

// Pictures of the tree's image list.
enum NodeImage : int {
    kImageZone = 0,
    kImageOnline = 1,
    kImageProgram = 2,
    kImageArea = 3,
    kImageOffline = 4,
};

// What a tree node stands for (kept on the node beside its text).
enum class NodeKind : int { Zone = 0, Sign = 1, Program = 2, Area = 3 };

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    TMainForm(Ccust& site, const DeskServices& services, QWidget* parent = nullptr);
    ~TMainForm() override;

    // Set once when the program is closing; polled by the background threads.
    std::atomic<uint8_t> exitFlag{0};

    // Clears the tree and adds one node per zone in use and under it one node
    // per named device of that zone (offline image), zones expanded.
    void buildTree();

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
    // They start disabled; the feature that serves one binds and enables it.
    QToolButton* toolButton(const char* objectName) const;
    QAction* menuAction(const char* objectName) const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void createControls();

    Ccust& site_;
    DeskServices services_;
    std::function<void()> quit_;
    bool exiting_ = false;

    QFrame* toolbar_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    QScrollArea* scrollBox_ = nullptr;
    QLabel* image_ = nullptr;
    QFrame* areaToolbar_ = nullptr;
    QTabWidget* pages_ = nullptr;
};

}  // namespace glow
