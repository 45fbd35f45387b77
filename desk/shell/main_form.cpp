#include "shell/main_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "device/online_monitor.h"
#include "programs/cpro.h"
#include "common/message_service.h"
#include "site/ccust.h"

namespace glow {
namespace {

enum Role { kKindRole = Qt::UserRole, kIndexRole, kImageRole };

// The image list: plain coloured marks, one per node kind and state.
QIcon nodeIcon(int image) {
    static const QColor colours[] = {QColor(70, 110, 200), QColor(30, 170, 60),
                                     QColor(220, 170, 30), QColor(40, 160, 190),
                                     QColor(150, 150, 150)};
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setBrush(colours[image]);
    p.setPen(Qt::black);
    if (image == kImageOnline || image == kImageOffline)
        p.drawEllipse(2, 2, 11, 11);
    else
        p.drawRect(2, 2, 11, 11);
    return QIcon(pixmap);
}

struct ToolButtonSpec {
    const char* name;
    const char* hint;  // empty: a separator
};

// Left to right, as the operator knows them.
const ToolButtonSpec kToolButtons[] = {
    {"SpeedButton18", "新建"}, {"SpeedButton19", "打开"}, {"SpeedButton20", "另存"},
    {nullptr, nullptr},        {"SpeedButton7", "获取"},  {"SpeedButton21", "节目"},
    {"SpeedButton22", "复制"}, {"SpeedButton23", "粘贴"}, {"SpeedButton24", "上移"},
    {"SpeedButton25", "下移"}, {nullptr, nullptr},        {"SpeedButton26", "图文"},
    {"SpeedButton27", "删除"}, {nullptr, nullptr},        {"SpeedButton29", "校时"},
    {"SpeedButton5", "读时"},  {nullptr, nullptr},        {"SpeedButton6", "发送"},
    {nullptr, nullptr},        {"SpeedButton4", "群发"},  {nullptr, nullptr},
    {"SpeedButton30", "退出"},
};

struct MenuSpec {
    const char* name;
    const char* caption;
    const MenuSpec* entries = nullptr;
};

const MenuSpec kSystemEntries[] = {{"N3", "服务器管理&"}, {"N6", "区域管理&"}, {"N4", "设备管理&"},
                                   {"N5", "退出&"}, {nullptr, nullptr}};
const MenuSpec kParameterEntries[] = {{"N8", "参数管理&"}, {"N11", "设备查询&"}, {nullptr, nullptr}};
const MenuSpec kSignEntries[] = {{"N13", "获取节目&"}, {"N15", "格式化&"}, {"N14", "重启&"},
                                 {"N16", "恢复出厂&"}, {nullptr, nullptr}};
const MenuSpec kMenus[] = {{"N1", "系统管理&", kSystemEntries},
                           {"N7", "参数管理&", kParameterEntries},
                           {"N12", "大屏操作&", kSignEntries},
                           {"N2", "帮助&", nullptr}};

}  // namespace

// Buttons enabled per level of the selected node: sign, program, area.
const std::vector<std::string> kLevelButtons[] = {
    {},
    {"SpeedButton18", "SpeedButton19", "SpeedButton20", "SpeedButton21", "SpeedButton7",
     "SpeedButton22", "SpeedButton23", "SpeedButton29", "SpeedButton5", "SpeedButton6",
     "SpeedButton4"},
    {"SpeedButton24", "SpeedButton25", "SpeedButton26", "SpeedButton27", "SpeedButton29",
     "SpeedButton5", "SpeedButton6", "SpeedButton4", "SpeedButton2"},
    {"SpeedButton27", "SpeedButton29", "SpeedButton5", "SpeedButton6", "SpeedButton4",
     "SpeedButton3", "SpeedButton9", "SpeedButton10", "SpeedButton11", "SpeedButton12",
     "SpeedButton1", "SpeedButton2"},
};

TMainForm::TMainForm(DeskContext& context, const DeskServices& services, QWidget* parent)
    : QMainWindow(parent),
      context_(context),
      services_(services),
      quit_([] { QApplication::quit(); }) {
    setObjectName("MainForm");
    setWindowTitle("LED");
    resize(834, 485);
    createControls();
}

TMainForm::~TMainForm() = default;

void TMainForm::createControls() {
    auto* bar = menuBar();
    bar->setObjectName("MainMenu1");
    for (const MenuSpec& menu : kMenus) {
        QMenu* m = bar->addMenu(QString::fromUtf8(menu.caption));
        m->setObjectName(menu.name);
        for (const MenuSpec* entry = menu.entries; entry && entry->name; ++entry) {
            QAction* action = m->addAction(QString::fromUtf8(entry->caption));
            action->setObjectName(entry->name);
            action->setEnabled(false);
        }
    }
    QAction* exitAction = menuAction("N5");
    exitAction->setEnabled(true);
    connect(exitAction, &QAction::triggered, this, &TMainForm::requestExit);

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    toolbar_ = new QFrame(central);
    toolbar_->setObjectName("Panel1");
    toolbar_->setFixedHeight(51);
    auto* buttons = new QHBoxLayout(toolbar_);
    buttons->setContentsMargins(2, 1, 2, 1);
    buttons->setSpacing(1);
    for (const auto& spec : kToolButtons) {
        if (spec.name == nullptr) {
            auto* separator = new QFrame(toolbar_);
            separator->setFrameShape(QFrame::VLine);
            buttons->addWidget(separator);
            continue;
        }
        auto* button = new QToolButton(toolbar_);
        button->setObjectName(spec.name);
        button->setToolTip(QString::fromUtf8(spec.hint));
        button->setText(QString::fromUtf8(spec.hint));
        button->setAutoRaise(true);
        button->setFixedSize(41, 49);
        // Buttons follow the level of the selected node; exit is always there.
        button->setEnabled(false);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    column->addWidget(toolbar_);
    auto* exitButton = toolbar_->findChild<QToolButton*>("SpeedButton30");
    exitButton->setEnabled(true);
    connect(exitButton, &QToolButton::clicked, this, &TMainForm::requestExit);

    auto* splitter = new QSplitter(Qt::Horizontal, central);
    tree_ = new QTreeWidget(splitter);
    tree_->setObjectName("TreeView1");
    tree_->setHeaderHidden(true);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { onSelectionChanged(); });

    auto* right = new QWidget(splitter);
    auto* rightColumn = new QVBoxLayout(right);
    rightColumn->setContentsMargins(0, 0, 0, 0);
    scrollBox_ = new QScrollArea(right);
    scrollBox_->setObjectName("ScrollBox1");
    scrollBox_->setAlignment(Qt::AlignCenter);
    auto* imgPanel = new QWidget;
    imgPanel->setObjectName("ImgPanel");
    image_ = new QLabel(imgPanel);
    image_->setObjectName("Image1");
    image_->setScaledContents(true);
    scrollBox_->setWidget(imgPanel);
    rightColumn->addWidget(scrollBox_, 1);

    areaToolbar_ = new QFrame(right);
    areaToolbar_->setObjectName("Panel5");
    areaToolbar_->setFixedHeight(30);
    new QHBoxLayout(areaToolbar_);
    rightColumn->addWidget(areaToolbar_);

    pages_ = new QTabWidget(right);
    pages_->setObjectName("PageControl1");
    pages_->tabBar()->hide();
    struct PageSpec {
        const char* name;
        const char* caption;
        int tag;
    };
    for (const PageSpec& page : {PageSpec{"TabSheet4", "", 10}, PageSpec{"TabSheet1", "大屏参数", 11},
                                 PageSpec{"TabSheet2", "节目参数", 12},
                                 PageSpec{"TabSheet3", "区域参数", 13}}) {
        auto* sheet = new QWidget;
        sheet->setObjectName(page.name);
        sheet->setProperty("tag", page.tag);
        pages_->addTab(sheet, QString::fromUtf8(page.caption));
    }
    pages_->setFixedHeight(150);
    rightColumn->addWidget(pages_);

    splitter->addWidget(tree_);
    splitter->addWidget(right);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({220, 600});
    column->addWidget(splitter, 1);
    setCentralWidget(central);

    statusBar()->setObjectName("StatusBar1");
}

QToolButton* TMainForm::toolButton(const char* objectName) const {
    return toolbar_->findChild<QToolButton*>(objectName);
}

QAction* TMainForm::menuAction(const char* objectName) const {
    return menuBar()->findChild<QAction*>(objectName);
}

void TMainForm::bindToolButton(const char* objectName, std::function<void()> handler) {
    QToolButton* button = toolButton(objectName);
    boundButtons_[objectName] = std::move(handler);
    disconnect(button, &QToolButton::clicked, nullptr, nullptr);
    connect(button, &QToolButton::clicked, this, [this, name = std::string(objectName)] {
        auto it = boundButtons_.find(name);
        if (it != boundButtons_.end()) it->second();
    });
    applyLevel(selectedLevel());
}

void TMainForm::bindMenuAction(const char* objectName, std::function<void()> handler) {
    QAction* action = menuAction(objectName);
    disconnect(action, &QAction::triggered, nullptr, nullptr);
    connect(action, &QAction::triggered, this, [handler = std::move(handler)] { handler(); });
    action->setEnabled(true);
}

int TMainForm::selectedLevel() const {
    QTreeWidgetItem* item = tree_->currentItem();
    return item ? int(nodeKind(item)) : -1;
}

void TMainForm::applyLevel(int level) {
    for (const auto& [name, handler] : boundButtons_) {
        bool enabled = false;
        if (level >= 1 && level <= 3)
            for (const auto& listed : kLevelButtons[level]) enabled = enabled || listed == name;
        if (QToolButton* button = toolButton(name.c_str())) button->setEnabled(enabled);
    }
}

void TMainForm::onSelectionChanged() {
    QTreeWidgetItem* item = tree_->currentItem();
    MainState& state = context_.state;
    state.device = state.program = state.area = -1;
    if (item != nullptr) {
        // Walk up to the sign node; programs and areas hang below it.
        QTreeWidgetItem* sign = item;
        while (sign != nullptr && nodeKind(sign) != NodeKind::Sign) sign = sign->parent();
        if (sign != nullptr && nodeKind(item) != NodeKind::Zone) state.device = nodeIndex(sign);
        if (nodeKind(item) == NodeKind::Program) state.program = nodeIndex(item);
        if (nodeKind(item) == NodeKind::Area) {
            state.area = nodeIndex(item);
            state.program = nodeIndex(item->parent());
        }
        pages_->setCurrentIndex(int(nodeKind(item)));
    }
    applyLevel(selectedLevel());
}

void TMainForm::loadSignRecords() {
    QList<DamagedSign> damaged = context_.store.loadAll(context_.site);
    if (!damaged.isEmpty()) services_.messages.error(this, damagedSignsText(damaged));
}

void TMainForm::rebuildTree() {
    Ccust& site = context_.site;
    DeviceRoutes& routes = context_.routes;
    for (int d = 0; d < kDeviceCount; ++d) {
        if (site.devices[d].inUse() && site.devices[d].linkMode == kDirect &&
            context_.signs.onlineState(d) != 0)
            routes.closeDevice(d);
    }
    // Relayed devices come back with the server's next online list.
    for (int s = 0; s < kServerCount; ++s)
        if (site.servers[s].online) routes.closeServer(s);
    routes.slotPlan().rebuild(site);
    for (int d = 0; d < kDeviceCount; ++d) context_.signs.setOnlineState(d, 0);
    loadSignRecords();
    buildTree();
}

void TMainForm::buildTree() {
    const Ccust& site = context_.site;
    tree_->clear();
    std::bitset<256> withNode;
    for (int z = 0; z < kZoneCount; ++z) {
        const ZoneRecord& zone = site.zones[z];
        if (!zone.inUse()) continue;
        auto* zoneNode = new QTreeWidgetItem(tree_, {fromGbk(fieldBytes(zone.name))});
        zoneNode->setData(0, kKindRole, int(NodeKind::Zone));
        zoneNode->setData(0, kIndexRole, z);
        setNodeImage(zoneNode, kImageZone);
        for (int d = 0; d < kDeviceCount; ++d) {
            const DeviceRecord& device = site.devices[d];
            if (!device.inUse() || device.zone != zone.number) continue;
            auto* sign = new QTreeWidgetItem(zoneNode, {fromGbk(fieldBytes(device.name))});
            sign->setData(0, kKindRole, int(NodeKind::Sign));
            sign->setData(0, kIndexRole, d);
            setNodeImage(sign, context_.signs.onlineState(d) ? kImageOnline : kImageOffline);
            withNode.set(size_t(d));
        }
        zoneNode->setExpanded(true);
    }
    context_.monitor.setTreeDevices(withNode);
    onSelectionChanged();
}

QTreeWidgetItem* TMainForm::deviceNode(int device) const {
    for (int z = 0; z < tree_->topLevelItemCount(); ++z) {
        QTreeWidgetItem* zone = tree_->topLevelItem(z);
        for (int c = 0; c < zone->childCount(); ++c) {
            QTreeWidgetItem* sign = zone->child(c);
            if (nodeKind(sign) == NodeKind::Sign && nodeIndex(sign) == device) return sign;
        }
    }
    return nullptr;
}

int TMainForm::nodeImage(const QTreeWidgetItem* item) { return item->data(0, kImageRole).toInt(); }

void TMainForm::setNodeImage(QTreeWidgetItem* item, int image) {
    item->setData(0, kImageRole, image);
    item->setIcon(0, nodeIcon(image));
}

NodeKind TMainForm::nodeKind(const QTreeWidgetItem* item) {
    return NodeKind(item->data(0, kKindRole).toInt());
}

int TMainForm::nodeIndex(const QTreeWidgetItem* item) { return item->data(0, kIndexRole).toInt(); }

void TMainForm::setDeviceImage(int device, int image) {
    if (QTreeWidgetItem* node = deviceNode(device)) setNodeImage(node, image);
}

void TMainForm::requestExit() {
    if (exiting_) return;
    exiting_ = true;
    exitFlag() = 1;
    // The background threads see the flag within their next poll.
    QTimer::singleShot(100, this, [this] { quit_(); });
}

void TMainForm::closeEvent(QCloseEvent* event) {
    requestExit();
    event->accept();
}

void TreeOnlineView::showDeviceOnline(int device, bool online) {
    TMainForm* form = form_;
    if (form == nullptr) return;
    QMetaObject::invokeMethod(
        form, [form, device, online] { form->setDeviceImage(device, online ? kImageOnline : kImageOffline); },
        Qt::QueuedConnection);
}

}  // namespace glow
