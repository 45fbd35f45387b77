/*
 * Builds the main window around a tree of zones, signs, programs and areas and turns clicks,
 * typing and drags into edits of the selected sign. onSelectionChanged writes the selected node's
 * numbers into MainState, from which button handlers, parameter pages and refreshView work. Edits
 * go through edits_, which may first read a sign again that another program changed; refreshSign
 * then brings the nodes in line and drops the undo steps. Program and area nodes are known by
 * their row alone, so rows must match the record after an edit. Leaving raises the exit flag,
 * closes the links and quits.
 */
#include "desk/shell/main_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/common/message_service.h"
#include "desk/common/node_icons.h"
#include "desk/common/theme_icons.h"
#include "core/device/online_monitor.h"
#include "core/programs/cpro.h"
#include "desk/programs/parameter_pages.h"
#include "core/programs/planned_sizes.h"
#include "desk/programs/sign_canvas.h"
#include "core/programs/tree_rules.h"
#include "core/site/ccust.h"

namespace glow {
namespace {

// Data roles on column 0 of a tree node. kIndexRole is set for zones and signs only; a program or
// area takes its number from its row under the parent.
enum Role { kKindRole = Qt::UserRole, kIndexRole, kImageRole };

// One entry of the toolbar table. createControls recognises a separator by its null name and then
// reads none of the other fields.
struct ToolButtonSpec {
    const char* name;
    const char* hint;  // null: a separator
    const char* icon;  // freedesktop name
    QStyle::StandardPixmap fallback;
};

// Left to right, as the operator knows them.
const ToolButtonSpec kToolButtons[] = {
    {"SpeedButton18", "新建", "document-new", QStyle::SP_FileIcon},
    {"SpeedButton19", "打开", "document-open", QStyle::SP_DialogOpenButton},
    {"SpeedButton20", "另存", "document-save-as", QStyle::SP_DialogSaveButton},
    {nullptr, nullptr, nullptr, {}},
    {"SpeedButton7", "获取", "network-receive", QStyle::SP_ArrowDown},
    {"SpeedButton21", "节目", "list-add", QStyle::SP_FileDialogNewFolder},
    {"SpeedButton22", "复制", "edit-copy", QStyle::SP_FileLinkIcon},
    {"SpeedButton23", "粘贴", "edit-paste", QStyle::SP_DialogApplyButton},
    {"SpeedButton24", "上移", "go-up", QStyle::SP_ArrowUp},
    {"SpeedButton25", "下移", "go-down", QStyle::SP_ArrowDown},
    {nullptr, nullptr, nullptr, {}},
    {"SpeedButton26", "图文", "insert-image", QStyle::SP_FileDialogDetailedView},
    {"SpeedButton27", "删除", "edit-delete", QStyle::SP_TrashIcon},
    {"UndoButton", "撤销", "edit-undo", QStyle::SP_ArrowBack},
    {"RedoButton", "重做", "edit-redo", QStyle::SP_ArrowForward},
    {nullptr, nullptr, nullptr, {}},
    {"SpeedButton29", "校时", "appointment-new", QStyle::SP_BrowserReload},
    {"SpeedButton5", "读时", "appointment-soon", QStyle::SP_FileDialogInfoView},
    {nullptr, nullptr, nullptr, {}},
    {"SpeedButton6", "发送", "network-transmit", QStyle::SP_ArrowUp},
    {nullptr, nullptr, nullptr, {}},
    {"SpeedButton4", "群发", "network-transmit-receive", QStyle::SP_DriveNetIcon},
    {nullptr, nullptr, nullptr, {}},
    {"SpeedButton30", "退出", "application-exit", QStyle::SP_DialogCloseButton},
};

// The area strip under the sign view: edit, the four alignments and fill
// (tags 100..104), preview.
struct StripButtonSpec {
    const char* name;
    const char* tip;
    // 0 marks a button that is no alignment: it gets no "tag" property and bindTreeButtons leaves
    // it unbound, so it stays disabled until something else binds it.
    int tag;
    const char* icon;
    QStyle::StandardPixmap fallback;
};
const StripButtonSpec kStripButtons[] = {
    {"SpeedButton3", "编辑区域内容", 0, "accessories-text-editor", QStyle::SP_FileDialogDetailedView},
    {"SpeedButton9", "靠左", kAlignLeft, "go-first", QStyle::SP_ArrowLeft},
    {"SpeedButton10", "靠右", kAlignRight, "go-last", QStyle::SP_ArrowRight},
    {"SpeedButton11", "靠上", kAlignTop, "go-top", QStyle::SP_ArrowUp},
    {"SpeedButton12", "靠下", kAlignBottom, "go-bottom", QStyle::SP_ArrowDown},
    {"SpeedButton1", "满屏", kFillScreen, "view-fullscreen", QStyle::SP_TitleBarMaxButton},
    {"SpeedButton2", "预览", 0, "media-playback-start", QStyle::SP_MediaPlay},
};

// A menu or one entry of it. An entries array must end with an element whose name is null, since
// createControls walks it by pointer without a length; a null entries pointer gives a menu with
// nothing in it.
struct MenuSpec {
    const char* name;
    const char* caption;
    const MenuSpec* entries = nullptr;
};

const MenuSpec kSystemEntries[] = {{"N3", "服务器管理&"}, {"N6", "区域管理&"},
                                   {"N4", "设备管理&"},   {"OpLogMenuItem", "操作日志&"},
                                   {"N5", "退出&"},       {nullptr, nullptr}};
const MenuSpec kParameterEntries[] = {{"N8", "参数管理&"}, {"N11", "设备查询&"}, {nullptr, nullptr}};
const MenuSpec kSignEntries[] = {{"N13", "获取节目&"}, {"N15", "格式化&"}, {"N14", "重启&"},
                                 {"N16", "恢复出厂&"}, {nullptr, nullptr}};
// Undo and redo of the programs' edits.
const MenuSpec kEditEntries[] = {
    {"UndoAction", "撤销&"}, {"RedoAction", "重做&"}, {nullptr, nullptr}};
// Walked as a whole array, so unlike the entry lists it needs no null element at its end.
const MenuSpec kMenus[] = {{"N1", "系统管理&", kSystemEntries},
                           {"EditMenu", "编辑&", kEditEntries},
                           {"N7", "参数管理&", kParameterEntries},
                           {"N12", "大屏操作&", kSignEntries},
                           {"N2", "帮助&", nullptr}};

// The site over the run's own objects: the monitor's routes, the log, the
// tree's undo history. Damaged files were told at start-up already.
std::unique_ptr<ops::Site> makeSite(DeskContext& context, const DeskServices& services,
                                   UndoHistory& history) {
    ops::Site::Options options;
    options.dataDir = context.store.dataDir();
    options.program = QStringLiteral("glowdesk");
    options.reportDamage = false;
    return std::make_unique<ops::Site>(
        options, ops::Site::Parts{context.site, context.signs, context.store, context.routes,
                                  context.monitor, context.log, nullptr, &history,
                                  &services.clock});
}

// glowdesk as the log names it (the OS user); its forms ask for the
// passwords themselves before they open.
ops::Caller deskCaller() {
    ops::Caller caller;
    caller.program = QStringLiteral("glowdesk");
    caller.access = ops::grantAll();
    return caller;
}

}  // namespace

// The members build on each other: makeSite takes history_, operations_ takes *site_, and edits_
// takes both operations_ and caller_. C++ initialises members in the order of their declaration,
// whatever the order written here, so the class must declare them in this sequence.
TMainForm::TMainForm(DeskContext& context, const DeskServices& services, QWidget* parent)
    : QMainWindow(parent),
      context_(context),
      services_(services),
      history_(context.store, context.signs),
      site_(makeSite(context, services, history_)),
      operations_(std::make_unique<ops::Operations>(*site_)),
      caller_(deskCaller()),
      edits_(*operations_, caller_, context.store, context.signs, services.messages,
             services.files),
      quit_([] { QApplication::quit(); }) {
    setObjectName("MainForm");
    setWindowTitle("LED");
    resize(834, 485);
    edits_.setDialogParent(this);
    // A dragged frame is an edit of the tree's own, recorded beside the rest.
    edits_.tree().setHistory(&history_);
    // The order matters: bindTreeButtons finds the buttons by name and reads the tree's selection,
    // and createEditMenu needs the undo entries and buttons to exist.
    createControls();
    bindTreeButtons();
    createEditMenu();
}

// The child widgets are deleted by the base class, after this class's own members are gone. The
// handlers from connectPages use edits_ and history_, so their connections must end here, while
// those members still live.
TMainForm::~TMainForm() {
    // A box that loses the focus while the window goes would finish its edit
    // into a store and a history that are going too.
    disconnect(pages_, nullptr, this, nullptr);
}

// Creates the widgets and leaves nearly all entries and buttons disabled; binding a handler is
// what brings one to life. toolbar_, tree_ and areaToolbar_ have to be set here before toolButton,
// selectedLevel or applyLevel can be used.
void TMainForm::createControls() {
    auto* bar = menuBar();
    bar->setObjectName("MainMenu1");
    for (const MenuSpec& menu : kMenus) {
        QMenu* m = bar->addMenu(QString::fromUtf8(menu.caption));
        m->setObjectName(menu.name);
        // Two ways to stop: a null pointer for a menu without entries, and the null name that
        // closes a list.
        for (const MenuSpec* entry = menu.entries; entry && entry->name; ++entry) {
            QAction* action = m->addAction(QString::fromUtf8(entry->caption));
            action->setObjectName(entry->name);
            // Stays off until bindMenuAction gives the entry a handler, or, for undo and redo,
            // until updateUndoEntries finds a step to take.
            action->setEnabled(false);
        }
    }
    QAction* exitAction = menuAction("N5");
    exitAction->setEnabled(true);
    // Connected directly rather than through bindMenuAction, so the name is entered by hand for
    // isBound to find it.
    boundMenus_.insert("N5");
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
            separator->setFrameShadow(QFrame::Sunken);
            buttons->addWidget(separator);
            continue;
        }
        auto* button = new QToolButton(toolbar_);
        button->setObjectName(spec.name);
        const QString hint = QString::fromUtf8(spec.hint);
        button->setToolTip(hint);
        button->setAccessibleName(hint);
        button->setIcon(themeIcon(spec.icon, spec.fallback));
        button->setIconSize(QSize(32, 32));
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        button->setAutoRaise(true);
        button->setFixedSize(41, 49);
        // Buttons follow the level of the selected node; exit is always there.
        button->setEnabled(false);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    column->addWidget(toolbar_);
    // The exit button is kept out of boundButtons_ on purpose of its state: applyLevel goes
    // through that map alone and so cannot switch this button off with the selection. isBound
    // names it separately for the same reason.
    auto* exitButton = toolbar_->findChild<QToolButton*>("SpeedButton30");
    exitButton->setEnabled(true);
    connect(exitButton, &QToolButton::clicked, this, &TMainForm::requestExit);

    auto* splitter = new QSplitter(Qt::Horizontal, central);
    tree_ = new QTreeWidget(splitter);
    tree_->setObjectName("TreeView1");
    tree_->setHeaderHidden(true);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    // Code that changes the current node while the tree's signals are blocked gets no call from
    // here and must bring MainState up to date itself, as moveProgram does.
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { onSelectionChanged(); });
    connect(tree_, &QTreeWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { showPopup(pos); });

    auto* right = new QWidget(splitter);
    auto* rightColumn = new QVBoxLayout(right);
    rightColumn->setContentsMargins(0, 0, 0, 0);
    rightColumn->setSpacing(2);
    canvas_ = new SignCanvas(right);
    canvas_->setBackgroundRole(QPalette::Dark);
    rightColumn->addWidget(canvas_, 1);
    // The slot a frame reports is the area's index in the selected program, the same number as the
    // row of its node.
    connect(canvas_, &SignCanvas::framePressed, this, [this](int slot) { framePressed(slot); });
    connect(canvas_, &SignCanvas::frameDragFinished, this,
            [this](int slot, QRect rect) { frameDragFinished(slot, rect); });

    createAreaStrip(right);
    rightColumn->addWidget(areaToolbar_);

    pages_ = new ParameterPages(right);
    pages_->setFixedHeight(110);
    rightColumn->addWidget(pages_);
    connectPages();

    splitter->addWidget(tree_);
    splitter->addWidget(right);
    // Only the right pane has a stretch factor, so a wider window gives the room to the sign view.
    // The starting widths 200 and 634 add up to 834, the width the constructor asks for.
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({200, 634});
    column->addWidget(splitter, 1);
    setCentralWidget(central);

    createTreePopup();
    statusBar()->setObjectName("StatusBar1");
}

// Connects undo and redo directly instead of through bindToolButton. The two buttons thus stay out
// of boundButtons_, where applyLevel would set them by level; updateUndoEntries alone decides
// whether they are on.
void TMainForm::createEditMenu() {
    QAction* undo = menuAction("UndoAction");
    QAction* redo = menuAction("RedoAction");
    undo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    redo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Y));
    // A text box with the focus keeps Ctrl+Z for its own typing.
    for (QAction* action : {undo, redo}) action->setShortcutContext(Qt::WindowShortcut);
    connect(undo, &QAction::triggered, this, &TMainForm::undoClick);
    connect(redo, &QAction::triggered, this, &TMainForm::redoClick);
    connect(toolButton("UndoButton"), &QToolButton::clicked, this, &TMainForm::undoClick);
    connect(toolButton("RedoButton"), &QToolButton::clicked, this, &TMainForm::redoClick);
    // The button names go into the menu set as well, which is enough for isBound: it looks a name
    // up in both collections.
    for (const char* name : {"UndoAction", "RedoAction", "UndoButton", "RedoButton"})
        boundMenus_.insert(name);
    updateUndoEntries();
}

// Sets menu entries and buttons together from the undo history of the selected sign. Steps are
// kept per sign, so a selected program or area shows its sign's steps; with a zone or nothing
// selected the history is asked about -1.
void TMainForm::updateUndoEntries() {
    const int device = selectedLevel() >= kLevelSign ? int(context_.state.device) : -1;
    const bool undo = history_.canUndo(device), redo = history_.canRedo(device);
    const QString undoTip = UndoHistory::undoText(history_.undoLabel(device));
    const QString redoTip = UndoHistory::redoText(history_.redoLabel(device));
    menuAction("UndoAction")->setEnabled(undo);
    menuAction("RedoAction")->setEnabled(redo);
    menuAction("UndoAction")->setToolTip(undoTip);
    menuAction("RedoAction")->setToolTip(redoTip);
    toolButton("UndoButton")->setEnabled(undo);
    toolButton("RedoButton")->setEnabled(redo);
    toolButton("UndoButton")->setToolTip(undoTip);
    toolButton("RedoButton")->setToolTip(redoTip);
}

// Must run before a strip button is looked up, because toolButton searches areaToolbar_ after the
// main toolbar.
void TMainForm::createAreaStrip(QWidget* parent) {
    areaToolbar_ = new QFrame(parent);
    areaToolbar_->setObjectName("Panel5");
    areaToolbar_->setFrameShape(QFrame::StyledPanel);
    areaToolbar_->setFixedHeight(30);
    auto* row = new QHBoxLayout(areaToolbar_);
    row->setContentsMargins(2, 1, 2, 1);
    row->setSpacing(1);
    for (const auto& spec : kStripButtons) {
        auto* button = new QToolButton(areaToolbar_);
        button->setObjectName(spec.name);
        button->setToolTip(QString::fromUtf8(spec.tip));
        button->setAccessibleName(QString::fromUtf8(spec.tip));
        button->setIcon(themeIcon(spec.icon, spec.fallback));
        button->setIconSize(QSize(22, 22));
        button->setAutoRaise(true);
        button->setFixedSize(28, 26);
        if (spec.tag != 0) button->setProperty("tag", spec.tag);
        button->setEnabled(false);
        row->addWidget(button);
    }
    row->addStretch(1);
}

// Both entries start without text. showPopup writes captions that suit the selected level, and the
// click handlers read the caption back to learn which action is meant.
void TMainForm::createTreePopup() {
    popup_ = new QMenu(this);
    popup_->setObjectName("PopupMenu1");
    QAction* first = popup_->addAction(QString());
    first->setObjectName("N9");
    QAction* second = popup_->addAction(QString());
    second->setObjectName("N10");
    connect(first, &QAction::triggered, this, [this] { N9Click(); });
    connect(second, &QAction::triggered, this, [this] { N10Click(); });
}

// Binds the buttons that edit the tree. The remaining toolbar buttons are left disabled for
// whoever calls bindToolButton with their names; the area editor's button is bound by
// setAreaEditor.
void TMainForm::bindTreeButtons() {
    bindToolButton("SpeedButton18", [this] { SpeedButton18Click(); });
    bindToolButton("SpeedButton19", [this] { SpeedButton19Click(); });
    bindToolButton("SpeedButton20", [this] { SpeedButton20Click(); });
    bindToolButton("SpeedButton21", [this] { SpeedButton21Click(); });
    bindToolButton("SpeedButton22", [this] { SpeedButton22Click(); });
    bindToolButton("SpeedButton23", [this] { SpeedButton23Click(); });
    bindToolButton("SpeedButton24", [this] { SpeedButton24Click(); });
    bindToolButton("SpeedButton25", [this] { SpeedButton25Click(); });
    bindToolButton("SpeedButton26", [this] { SpeedButton26Click(); });
    bindToolButton("SpeedButton27", [this] { SpeedButton27Click(); });
    // The tag is copied into the handler, so all alignment buttons and the fill button share
    // alignClick and differ only in that number.
    for (const auto& spec : kStripButtons)
        if (spec.tag != 0) bindToolButton(spec.name, [this, tag = spec.tag] { alignClick(tag); });
}

// The pages only report what was entered; these handlers apply it to the node that MainState
// names. After the edit they follow a reload if there was one, and then bring the undo entries up
// to date, since the edit may have added a step.
void TMainForm::connectPages() {
    MainState& state = context_.state;
    connect(pages_, &ParameterPages::geometryEdited, this, [this, &state](QRect rect) {
        // Copied before the edit, so that the later steps speak of the same area even if the
        // selection changes on the way.
        const int device = state.device, program = state.program, area = state.area;
        edits_.setGeometry(device, program, area, rect);
        if (edits_.reloaded()) return followReload(device);
        // Stored or refused, the boxes and the frame show what is stored.
        if (!edits_.tree().hasArea(device, program, area)) return;
        // Read after the edit, not taken from rect: the stored geometry may differ from the typed
        // one, or be the old one when the edit was refused.
        const AreaRecord& stored = context_.signs.record(device).programs[program].areas[area];
        pages_->fillArea(stored);
        if (AreaFrame* frame = canvas_->frame(area)) frame->setGeometry(areaRect(stored));
        updateUndoEntries();
    });
    connect(pages_, &ParameterPages::effectsChanged, this,
            [this, &state](int effect, int speed, int runMode) {
                edits_.setEffects(state.device, state.program, state.area, effect, speed,
                                   runMode);
                followReload(state.device);
                updateUndoEntries();
            });
    connect(pages_, &ParameterPages::dwellEdited, this, [this, &state](int dwell) {
        edits_.setDwell(state.device, state.program, state.area, dwell);
        followReload(state.device);
        updateUndoEntries();
    });
    connect(pages_, &ParameterPages::programFlagsChanged, this,
            [this, &state](bool notStored, bool immediate, bool keyTriggered) {
                edits_.setProgramFlags(state.device, state.program, notStored, immediate,
                                        keyTriggered);
                followReload(state.device);
                updateUndoEntries();
            });
}

// ------------------------------------------------------------ buttons and menus

QToolButton* TMainForm::toolButton(const char* objectName) const {
    // Only the window's own two bars: other forms are children of the window
    // and have buttons of the same names.
    if (auto* button = toolbar_->findChild<QToolButton*>(objectName)) return button;
    return areaToolbar_->findChild<QToolButton*>(objectName);
}

// Looks in the menu bar first, then in the tree's popup. The popup is made near the end of
// createControls, hence the test for null; an unknown name gives null.
QAction* TMainForm::menuAction(const char* objectName) const {
    if (auto* action = menuBar()->findChild<QAction*>(objectName)) return action;
    return popup_ ? popup_->findChild<QAction*>(objectName) : nullptr;
}

// Gives a button its handler, replacing an earlier one: the map entry is overwritten and the old
// connection dropped, so a click runs one handler, not two. A name that neither bar has is
// ignored.
void TMainForm::bindToolButton(const char* objectName, std::function<void()> handler) {
    QToolButton* button = toolButton(objectName);
    if (button == nullptr) return;
    boundButtons_[objectName] = std::move(handler);
    disconnect(button, &QToolButton::clicked, nullptr, nullptr);
    // Looks the handler up at the time of the click. The name is kept as a string of its own, so
    // the caller's pointer need not outlive this call.
    connect(button, &QToolButton::clicked, this, [this, name = std::string(objectName)] {
        auto it = boundButtons_.find(name);
        if (it != boundButtons_.end()) it->second();
    });
    // Turns the newly bound button on at once if the current level allows it, rather than at the
    // next change of selection.
    applyLevel(selectedLevel());
}

// Replaces whatever the entry did before and enables it for good. Menu entries do not follow the
// level as buttons do, so a handler that needs a certain node has to check the selection itself.
// The name must be that of an existing entry.
void TMainForm::bindMenuAction(const char* objectName, std::function<void()> handler) {
    QAction* action = menuAction(objectName);
    disconnect(action, &QAction::triggered, nullptr, nullptr);
    connect(action, &QAction::triggered, this, [handler = std::move(handler)] { handler(); });
    action->setEnabled(true);
    boundMenus_.insert(objectName);
}

// Tells whether a button or menu entry has something behind it. The exit button is in neither
// collection and is named here.
bool TMainForm::isBound(const char* objectName) const {
    return boundButtons_.count(objectName) > 0 || boundMenus_.count(objectName) > 0 ||
           std::string_view(objectName) == "SpeedButton30";
}

// The edit button comes on only once there is an editor to open. An empty function binds nothing,
// and SpeedButton3Click checks again in case a bound editor is later replaced by an empty one.
void TMainForm::setAreaEditor(std::function<void()> open) {
    areaEditor_ = std::move(open);
    if (areaEditor_) bindToolButton("SpeedButton3", [this] { SpeedButton3Click(); });
}

// The kind of the selected node as a number, or -1 with nothing selected. Callers compare with >=
// kLevelSign to mean a sign or something below it, so the kinds must stay numbered from the zone
// downwards.
int TMainForm::selectedLevel() const {
    QTreeWidgetItem* item = tree_->currentItem();
    return item ? int(nodeKind(item)) : -1;
}

void TMainForm::showStatus(const QString& text) {
    statusBar()->showMessage(text);
    // The caller is about to block the event loop: paint the line now.
    statusBar()->repaint();
}

// Qt stacks override cursors, so each call with true needs its own call with false; one missing
// leaves the wait cursor on.
void TMainForm::setBusy(bool busy) {
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

// Sets the enabled state of the bound buttons for a level. It runs after a change of selection and
// after a binding, the two events that can alter the answer.
void TMainForm::applyLevel(int level) {
    // Only bound buttons come on: a feature not built yet stays disabled.
    for (const auto& [name, handler] : boundButtons_)
        if (QToolButton* button = toolButton(name.c_str()))
            button->setEnabled(buttonEnabled(level, name));
}

// ------------------------------------------------------------ selection

void TMainForm::onSelectionChanged() {
    // Turns the selected node into the three numbers of MainState. What does not apply stays -1: a
    // zone leaves all three at -1, and a sign sets only the device.
    QTreeWidgetItem* item = tree_->currentItem();
    MainState& state = context_.state;
    int device = -1, program = -1, area = -1;
    if (item != nullptr) {
        // The key is the node's data and position; the texts only show it.
        switch (nodeKind(item)) {
            case NodeKind::Zone:
                break;
            case NodeKind::Sign:
                device = nodeIndex(item);
                break;
            case NodeKind::Program:
                // Only the sign carries its device number; the program's number is its row. The
                // second area of a sign's third program thus gives program 2 and area 1.
                device = nodeIndex(item->parent());
                program = item->parent()->indexOfChild(item);
                break;
            case NodeKind::Area:
                device = nodeIndex(item->parent()->parent());
                program = item->parent()->parent()->indexOfChild(item->parent());
                area = item->parent()->indexOfChild(item);
                break;
        }
    }
    // Stored before the calls below, because refreshView and updateUndoEntries read the numbers
    // from MainState and not from the tree.
    state.device = device;
    state.program = program;
    state.area = area;
    pages_->showLevel(selectedLevel());
    refreshView();
    applyLevel(selectedLevel());
}

// Redraws the canvas and fills the parameter page from the record, as far down as the selected
// level goes. It changes neither the selection nor the record, so it can be called after any edit.
void TMainForm::refreshView() {
    // Whatever changed the view may have changed what can be undone.
    updateUndoEntries();
    const MainState& state = context_.state;
    const int level = selectedLevel();
    const int device = state.device;
    if (level < kLevelSign || !SignTable::validSign(device)) {
        canvas_->clear();
        return;
    }
    // The reported size, or the planned one while the controller has reported none, so programs
    // can be laid out for a sign not yet installed.
    const ScreenSize screen = context_.signs.screenSize(device);
    canvas_->showSign(screen);
    const SignRecord& record = context_.signs.record(device);
    if (level == kLevelSign) {
        canvas_->hideFrames();
        pages_->fillSign(screen, context_.signs.onlineState(device));
        return;
    }
    const int program = state.program;
    // The record may hold fewer programs than the tree still shows, for instance in the middle of
    // a reload, so the number is checked against the record before it is used as an index.
    if (program < 0 || program >= usedPrograms(record)) {
        canvas_->hideFrames();
        return;
    }
    // Frames in use are placed without being hidden first: a frame under
    // the mouse keeps its press.
    const ProgramRecord& target = record.programs[program];
    // Frames 0 to count - 1 are placed, then those from count on are hidden. If the program shown
    // before had five areas and this one has three, frames 0 to 2 are reused and 3 and 4 go away.
    const int count = usedAreas(target);
    for (int a = 0; a < count; ++a)
        canvas_->placeFrame(a, areaRect(target.areas[a]),
                            QImage(context_.store.shapePath(device, program, a)));
    canvas_->hideFrames(count);
    if (level == kLevelProgram) {
        // With the program itself selected no frame is marked; -1 stands for none.
        canvas_->selectFrame(-1, false);
        pages_->fillProgram(screen, target);
        return;
    }
    const int area = state.area;
    canvas_->selectFrame(area, true);
    canvas_->raiseFrame(area);
    // The area number may point past the last area after a change, in which case the boxes are
    // left as they are.
    if (area >= 0 && area < count) pages_->fillArea(target.areas[area]);
}

// Makes a node current with its parents opened, and does nothing for null, so callers can pass the
// result of a lookup directly.
void TMainForm::selectNode(QTreeWidgetItem* node) {
    if (node == nullptr) return;
    for (QTreeWidgetItem* up = node->parent(); up != nullptr; up = up->parent())
        up->setExpanded(true);
    // Qt sends no signal when the current item is set again, so the update is called by hand; the
    // node may be the same while its record has changed.
    if (tree_->currentItem() == node)
        onSelectionChanged();
    else
        tree_->setCurrentItem(node);
}

// ------------------------------------------------------------ the tree

void TMainForm::loadSignRecords() {
    // The planned sizes come first, so that screenSize has an answer for a sign whose controller
    // has not reported one by the time its programs are read.
    applyPlannedSizes(context_.site, context_.signs);
    // The damaged signs are gathered and told in one message instead of a box for each.
    QList<DamagedSign> damaged = context_.store.loadAll(context_.site);
    if (!damaged.isEmpty()) services_.messages.error(this, damagedSignsText(damaged));
}

// Starts afresh after the site tables changed: links are closed, the slot plan is made anew, and
// records and nodes are read again. The selection is carried over by number, so it returns to the
// same place only as far as that place still exists.
void TMainForm::rebuildTree() {
    Ccust& site = context_.site;
    DeviceRoutes& routes = context_.routes;
    const MainState& state = context_.state;
    // Kept in local copies because buildTree ends in onSelectionChanged, which sets the numbers in
    // MainState back to -1.
    const int device = state.device, program = state.program, area = state.area;
    for (int d = 0; d < kDeviceCount; ++d) {
        if (site.devices[d].inUse() && site.devices[d].linkMode == kDirect &&
            context_.signs.onlineState(d) != 0)
            routes.closeDevice(d);
    }
    // Relayed devices come back with the server's next online list.
    for (int s = 0; s < kServerCount; ++s)
        if (site.servers[s].online) routes.closeServer(s);
    routes.slotPlan().rebuild(site);
    for (int d = 0; d < kDeviceCount; ++d) {
        // A sign counts as offline until a poller reports it again; buildTree picks the icons from
        // this value.
        context_.signs.setOnlineState(d, 0);
        context_.store.refresh(d);
    }
    // The records come anew from their files.
    history_.forgetAll();
    loadSignRecords();
    buildTree();
    restoreSelection(device, program, area);
}

// Selects the nearest node that is left: the area, else its program, else the sign. With area 3
// gone from program 1, program 1 is selected; if the sign has no node either, the selection is
// left alone.
void TMainForm::restoreSelection(int device, int program, int area) {
    QTreeWidgetItem* node = areaNode(device, program, area);
    if (node == nullptr) node = programNode(device, program);
    if (node == nullptr) node = deviceNode(device);
    if (node != nullptr) selectNode(node);
}

// Compares the numbers of programs and areas only, not their contents. Equal counts let
// refreshSign keep the nodes, and with them the selection and what is expanded.
bool TMainForm::nodesMatch(QTreeWidgetItem* sign, const SignCounts& counts) const {
    if (sign->childCount() != counts.programs) return false;
    for (int p = 0; p < counts.programs; ++p)
        if (sign->child(p)->childCount() != counts.areas[size_t(p)]) return false;
    return true;
}

// Takes over site tables that another program has written. Without a change on disk it returns
// early, which spares the links and undo steps that rebuildTree would drop.
void TMainForm::refreshRegistry() {
    Ccust& site = context_.site;
    if (!site.tablesChangedOnDisk()) return;
    try {
        // Loaded into a separate object first: loadTables can throw halfway, and the tables in use
        // must not be left half read. They are replaced only after the whole load has succeeded.
        auto fresh = std::make_unique<Ccust>(site.dataDir());
        fresh->loadTables();
        site.takeTables(*fresh);
    } catch (const SettingsError& e) {
        // Said once; the tables stay as they were until the files load again.
        if (e.describe() != registryFailure_) services_.messages.error(this, e.describe());
        // Remembered so that the same failure, met again at the next change notice, is not shown
        // twice; a different text is shown.
        registryFailure_ = e.describe();
        return;
    }
    // Forgotten after a good load, so the same failure is told again if it returns later.
    registryFailure_.clear();
    rebuildTree();
}

// Brings one sign in line with its file, whether the file is read again here or was already read
// by the last edit. Program and area nodes may be deleted, so callers must not use pointers to
// them afterwards; the sign's own node stays.
void TMainForm::refreshSign(int device) {
    const bool reloaded = context_.store.refresh(device);
    if (reloaded || edits_.reloaded()) {
        // Another program changed the sign: the recorded steps would undo
        // its change too.
        history_.forget(device);
        updateUndoEntries();
    }
    QTreeWidgetItem* sign = deviceNode(device);
    if (sign == nullptr) return;
    const bool shown = context_.state.device == device;
    if (!nodesMatch(sign, context_.store.counts(device))) {
        const MainState& state = context_.state;
        const int program = state.program, area = state.area;
        // The selection moves up to the sign before its children are deleted. The signal is
        // blocked so that MainState and the view do not jump to the sign first; restoreSelection
        // then updates them once.
        if (shown && tree_->currentItem() != sign) {
            const QSignalBlocker blocker(tree_);
            tree_->setCurrentItem(sign);
        }
        removeProgramNodes(sign);
        addProgramNodes(sign);
        if (shown) restoreSelection(device, program, area);
        return;
    }
    if (shown && reloaded) refreshView();
}

// Called after an edit whether or not it succeeded, because the file may have been read again even
// when the edit itself was refused.
void TMainForm::followReload(int device) {
    if (edits_.reloaded()) refreshSign(device);
}

// Builds the nodes of the zones and signs in use and leaves nothing selected. A sign whose zone
// number matches no zone in use gets no node, so deviceNode gives null for it.
void TMainForm::buildTree() {
    const Ccust& site = context_.site;
    // The rebuild selects nothing: no signal for every node taken away.
    {
        const QSignalBlocker blocker(tree_);
        tree_->clear();
    }
    // Collects the devices that got a node. The monitor receives the set in one call after the
    // loop, so it does not work from a half-built tree.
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
            // A device refers to its zone by the zone's number, which need not be the zone's index
            // in the table.
            if (!device.inUse() || device.zone != zone.number) continue;
            auto* sign = new QTreeWidgetItem(zoneNode, {fromGbk(fieldBytes(device.name))});
            sign->setData(0, kKindRole, int(NodeKind::Sign));
            sign->setData(0, kIndexRole, d);
            setNodeImage(sign, context_.signs.onlineState(d) ? kImageOnline : kImageOffline);
            addProgramNodes(sign);
            withNode.set(size_t(d));
        }
        zoneNode->setExpanded(true);
    }
    context_.monitor.setTreeDevices(withNode);
    // Clearing the tree sent no signal, so MainState, the pages and the buttons are reset here.
    onSelectionChanged();
}

// Makes a program or area node at the end of the parent's children. No index is stored: moving or
// deleting a sibling would make it wrong, while the row follows by itself.
QTreeWidgetItem* TMainForm::addChildNode(QTreeWidgetItem* parent, NodeKind kind,
                                         const QString& text) {
    auto* node = new QTreeWidgetItem(parent, {text});
    node->setData(0, kKindRole, int(kind));
    setNodeImage(node, kind == NodeKind::Program ? kImageProgram : kImageArea);
    return node;
}

void TMainForm::addProgramNodes(QTreeWidgetItem* sign) {
    // The counts only: a sign's record loads when it is first used.
    const SignCounts counts = context_.store.counts(nodeIndex(sign));
    for (int p = 0; p < counts.programs; ++p) {
        QTreeWidgetItem* program =
            addChildNode(sign, NodeKind::Program, numberedNodeName(kLevelProgram, p));
        for (int a = 0; a < counts.areas[size_t(p)]; ++a)
            addChildNode(program, NodeKind::Area, numberedNodeName(kLevelArea, a));
    }
}

void TMainForm::removeProgramNodes(QTreeWidgetItem* sign) {
    // Taking away the selected node's children moves no selection: the sign
    // is selected whenever this runs.
    const QSignalBlocker blocker(tree_);
    // The children are detached in one step and then deleted, each taking its own area nodes with
    // it.
    qDeleteAll(sign->takeChildren());
}

// Rewrites the names from the rows. Deleting the second of three programs moves the third to row
// 1, and its text has to follow, or name and number would disagree.
void TMainForm::renumberChildren(QTreeWidgetItem* parent) {
    for (int i = 0; i < parent->childCount(); ++i) {
        QTreeWidgetItem* child = parent->child(i);
        child->setText(0, numberedNodeName(int(nodeKind(child)), i));
    }
}

void TMainForm::reloadPrograms(int device) {
    // Replaced from elsewhere: the recorded steps no longer lead back.
    history_.forget(device);
    rebuildProgramNodes(device);
}

// Replaces a sign's nodes after its programs changed as a whole, by a list file, a paste or an
// undo step. The history is left alone here; reloadPrograms is the variant that drops it.
void TMainForm::rebuildProgramNodes(int device) {
    QTreeWidgetItem* sign = deviceNode(device);
    if (sign == nullptr) return;
    // The selection may sit below the sign; it comes back to the sign.
    const bool below = tree_->currentItem() != nullptr && tree_->currentItem() != sign &&
                       context_.state.device == device;
    // Done with signals on, unlike in refreshSign: MainState is meant to end at the sign, since
    // the old program and area numbers may mean something else now.
    if (below) tree_->setCurrentItem(sign);
    removeProgramNodes(sign);
    addProgramNodes(sign);
    tree_->expandAll();
    refreshView();
}

// Searches the zones one after another for the sign with this device number; null if the device
// has no node, as when it is not in use.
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

// Checks the range against the tree's own rows, so the -1 that MainState holds for no program
// gives null.
QTreeWidgetItem* TMainForm::programNode(int device, int program) const {
    QTreeWidgetItem* sign = deviceNode(device);
    if (sign == nullptr || program < 0 || program >= sign->childCount()) return nullptr;
    return sign->child(program);
}

// Null if any step on the way is missing, which lets callers fall back from area to program to
// sign.
QTreeWidgetItem* TMainForm::areaNode(int device, int program, int area) const {
    QTreeWidgetItem* parent = programNode(device, program);
    if (parent == nullptr || area < 0 || area >= parent->childCount()) return nullptr;
    return parent->child(area);
}

int TMainForm::nodeImage(const QTreeWidgetItem* item) { return item->data(0, kImageRole).toInt(); }

// The image number is stored beside the icon because it cannot be read back from a QIcon;
// nodeImage returns it.
void TMainForm::setNodeImage(QTreeWidgetItem* item, int image) {
    item->setData(0, kImageRole, image);
    item->setIcon(0, nodeIcon(image));
}

NodeKind TMainForm::nodeKind(const QTreeWidgetItem* item) {
    return NodeKind(item->data(0, kKindRole).toInt());
}

// Meaningful for zones and signs only. The other nodes have no such data, and an unset value reads
// as 0, which would pass for a real device.
int TMainForm::nodeIndex(const QTreeWidgetItem* item) { return item->data(0, kIndexRole).toInt(); }

// Changes a sign's icon when its online state changes. It touches the tree and so belongs on the
// user-interface thread; TreeOnlineView queues its calls there.
void TMainForm::setDeviceImage(int device, int image) {
    QTreeWidgetItem* node = deviceNode(device);
    if (node == nullptr) return;
    setNodeImage(node, image);
    // The sign page of the selected sign follows its state.
    if (tree_->currentItem() == node) refreshView();
}

// ------------------------------------------------------------ popup menu

void TMainForm::showPopup(const QPoint& pos) {
    // The right button selects the node under it, as the left one does.
    if (QTreeWidgetItem* under = tree_->itemAt(pos)) tree_->setCurrentItem(under);
    // Taken after the selection has moved, so the captions suit the node under the pointer. A
    // click on empty space keeps the current node and its captions.
    const PopupCaptions captions = popupCaptions(selectedLevel());
    if (!captions.shown) return;
    QAction* first = menuAction("N9");
    QAction* second = menuAction("N10");
    first->setText(captions.first);
    // An entry without a caption at this level is hidden rather than shown blank.
    first->setVisible(!captions.first.isEmpty());
    second->setText(captions.second);
    second->setVisible(!captions.second.isEmpty());
    popup_->popup(tree_->viewport()->mapToGlobal(pos));
}

void TMainForm::N9Click() {
    // The caption decides the action, so a caption changed in popupCaptions must be changed in
    // firstItemAction too.
    switch (firstItemAction(menuAction("N9")->text())) {
        case PopupAction::AddProgram:
            addProgram();
            break;
        case PopupAction::AddArea:
            addArea();
            break;
        default:
            break;
    }
}

void TMainForm::N10Click() {
    if (secondItemAction(menuAction("N10")->text()) != PopupAction::None) deleteSelected();
}

// ------------------------------------------------------------ toolbar

void TMainForm::SpeedButton18Click() {
    const int device = context_.state.device;
    if (selectedLevel() != kLevelSign || !edits_.newTable(device)) return;
    removeProgramNodes(deviceNode(device));
    refreshView();
}

void TMainForm::SpeedButton19Click() {
    if (selectedLevel() != kLevelSign) return;
    const int device = context_.state.device;
    // On success the whole list is new and the nodes are rebuilt. Otherwise the sign may still
    // have been read again before the attempt ended, which followReload takes care of.
    if (edits_.openListFile(device))
        rebuildProgramNodes(device);
    else
        followReload(device);
}

void TMainForm::SpeedButton20Click() {
    if (selectedLevel() == kLevelSign) edits_.saveListFile(context_.state.device);
}

void TMainForm::SpeedButton21Click() { addProgram(); }

void TMainForm::SpeedButton22Click() {
    if (selectedLevel() == kLevelSign) edits_.copy(context_.state.device);
}

void TMainForm::SpeedButton23Click() {
    if (selectedLevel() != kLevelSign) return;
    const int device = context_.state.device;
    if (edits_.paste(device))
        rebuildProgramNodes(device);
    else
        followReload(device);
}

void TMainForm::SpeedButton24Click() { moveProgram(-1); }

void TMainForm::SpeedButton25Click() { moveProgram(+1); }

void TMainForm::SpeedButton26Click() { addArea(); }

void TMainForm::SpeedButton27Click() { deleteSelected(); }

void TMainForm::addProgram() {
    if (selectedLevel() != kLevelSign) return;
    // This pointer stays good through refreshSign, which replaces a sign's children but not the
    // sign's node.
    QTreeWidgetItem* sign = tree_->currentItem();
    const int device = context_.state.device;
    const int slot = edits_.addProgram(device);
    // Read again first (another program's change): the nodes follow the file.
    if (edits_.reloaded()) {
        refreshSign(device);
        if (slot >= 0) sign->setExpanded(true);
        return;
    }
    if (slot < 0) return;
    QStringList siblings;
    for (int i = 0; i < sign->childCount(); ++i) siblings << sign->child(i)->text(0);
    // Added at the end, without rebuilding the others, so that what the operator has expanded or
    // collapsed stays so.
    addChildNode(sign, NodeKind::Program, newNodeName(kLevelProgram, siblings));
    sign->setExpanded(true);
    updateUndoEntries();
}

void TMainForm::addArea() {
    if (selectedLevel() != kLevelProgram) return;
    QTreeWidgetItem* program = tree_->currentItem();
    const MainState& state = context_.state;
    const int area = edits_.addArea(state.device, state.program);
    // After refreshSign the pointer in program may refer to a deleted node, so this path returns
    // without using it.
    if (edits_.reloaded()) {
        refreshSign(state.device);
        return;
    }
    if (area < 0) return;
    QStringList siblings;
    for (int i = 0; i < program->childCount(); ++i) siblings << program->child(i)->text(0);
    addChildNode(program, NodeKind::Area, newNodeName(kLevelArea, siblings));
    program->setExpanded(true);
    // The new area covers the whole screen, its frame in front.
    refreshView();
    // Comes after refreshView, which places the frame; the selection is still on the program, so
    // refreshView itself raises none.
    canvas_->raiseFrame(area);
}

void TMainForm::deleteSelected() {
    const int level = selectedLevel();
    const MainState& state = context_.state;
    QTreeWidgetItem* node = tree_->currentItem();
    bool deleted = false;
    const int device = state.device;
    if (level == kLevelProgram)
        deleted = edits_.deleteProgram(device, state.program);
    else if (level == kLevelArea)
        deleted = edits_.deleteArea(device, state.program, state.area);
    if (edits_.reloaded()) {
        refreshSign(device);
        return;
    }
    if (!deleted) return;
    // The parent takes the selection, so the view shows what is left.
    QTreeWidgetItem* parent = node->parent();
    // Done before the node is deleted and with signals on, so MainState no longer names the
    // deleted program or area when the view is drawn.
    tree_->setCurrentItem(parent);
    {
        const QSignalBlocker blocker(tree_);
        delete node;
    }
    parent->setExpanded(true);
    renumberChildren(parent);
    refreshView();
}

// Moves the selected program one place up for a negative step, else down. The nodes follow only
// when the edit has returned the new position.
void TMainForm::moveProgram(int step) {
    if (selectedLevel() != kLevelProgram) return;
    const MainState& state = context_.state;
    const int device = state.device;
    const int from = state.program;
    const int to = step < 0 ? edits_.moveUp(device, from) : edits_.moveDown(device, from);
    if (edits_.reloaded()) {
        refreshSign(device);
        return;
    }
    if (to < 0) return;
    QTreeWidgetItem* sign = deviceNode(device);
    {
        const QSignalBlocker blocker(tree_);
        // The target row is counted after the removal, and that matches: with A, B, C, moving A
        // from 0 to 1 first leaves B, C and then gives B, A, C. Signals are blocked so that no
        // selection is reported from the state in between.
        QTreeWidgetItem* moved = sign->takeChild(from);
        sign->insertChild(to, moved);
        renumberChildren(sign);
        // A node taken out of the tree loses its expanded state, so the tree is opened again.
        tree_->expandAll();
        tree_->setCurrentItem(moved);
    }
    // The selection was set with signals blocked; this call stores the program's new number in
    // MainState, which later edits depend on.
    onSelectionChanged();
}

// ------------------------------------------------------------ area strip and frames

void TMainForm::alignClick(int tag) {
    if (selectedLevel() != kLevelArea) return;
    const MainState& state = context_.state;
    const int area = state.area;
    const bool aligned = edits_.alignArea(state.device, state.program, area, tag).has_value();
    // Comes before the test for success, because a refused alignment may still have read the sign
    // again.
    followReload(state.device);
    if (!aligned) return;
    refreshView();
}

void TMainForm::SpeedButton3Click() {
    if (selectedLevel() != kLevelArea || !areaEditor_) return;
    const MainState& state = context_.state;
    if (!edits_.tree().readyToEdit(state.device, state.program)) return;
    areaEditor_();
    // The editor may have saved a new preview.
    refreshView();
}

// Pressing a frame selects its node, and the selection in turn marks the frame through
// refreshView. A slot without a node gives null, which selectNode ignores.
void TMainForm::framePressed(int slot) {
    const MainState& state = context_.state;
    selectNode(areaNode(state.device, state.program, slot));
}

void TMainForm::frameDragFinished(int slot, const QRect& rect) {
    const MainState& state = context_.state;
    // In memory only: the next write of the sign stores it.
    if (!edits_.tree().placeArea(state.device, state.program, slot, rect)) return;
    // The boxes show the selected area, so they are filled again only when that is the one that
    // was dragged.
    if (state.area == slot)
        pages_->fillArea(context_.signs.record(state.device).programs[state.program].areas[slot]);
    updateUndoEntries();
}

// ------------------------------------------------------------ undo

void TMainForm::undoClick() {
    const int device = selectedLevel() >= kLevelSign ? int(context_.state.device) : -1;
    // Asked again although the button is disabled without a step: the check keeps a step from
    // being run for -1 or for an empty history.
    if (history_.canUndo(device)) afterUndoStep(device, history_.undo(device), true);
}

void TMainForm::redoClick() {
    const int device = selectedLevel() >= kLevelSign ? int(context_.state.device) : -1;
    if (history_.canRedo(device)) afterUndoStep(device, history_.redo(device), false);
}

// Shows the result of an undo or redo step. device must be a real sign, since it indexes the
// site's table directly. A stale step changes no nodes and is only explained to the operator; an
// outcome other than stale or done passes silently.
void TMainForm::afterUndoStep(int device, const UndoHistory::Result& result, bool undone) {
    const QString sign = fromGbk(fieldBytes(context_.site.devices[device].name));
    if (result.outcome == UndoHistory::Outcome::Stale) {
        updateUndoEntries();
        services_.messages.inform(this, UndoHistory::staleText());
        return;
    }
    if (result.outcome != UndoHistory::Outcome::Done) return;
    // The step may have changed the number of programs or areas, so the nodes are rebuilt first
    // and the place is looked up among the new ones.
    rebuildProgramNodes(device);
    // Back to the node the step concerned, or as near as is left of it.
    QTreeWidgetItem* node = areaNode(device, result.place.program, result.place.area);
    if (node == nullptr) node = programNode(device, result.place.program);
    if (node == nullptr) node = deviceNode(device);
    selectNode(node);
    showStatus(undone ? QStringLiteral("%1: 已撤销“%2”").arg(sign, result.label)
                      : QStringLiteral("%1: 已重做“%2”").arg(sign, result.label));
    updateUndoEntries();
}

// ------------------------------------------------------------ exit

void TMainForm::requestExit() {
    // A second request does nothing, so the exit handlers run once even if a close event arrives
    // while the program is already leaving.
    if (exiting_) return;
    exiting_ = true;
    // Raised before the links are closed, so a thread whose exchange is cut short finds the flag
    // set when it looks.
    exitFlag() = 1;
    for (const auto& handler : exitHandlers_) handler();
    // What is half typed into a box is dropped, as by closing the window.
    disconnect(pages_, nullptr, this, nullptr);
    // Off the screen at once. The background threads see the flag within
    // their next poll; closing the pollers' slots ends the exchanges they
    // wait in, which would otherwise run out their retries.
    hide();
    context_.monitor.closeLinks();
    // Leaves the event loop running for 100 ms more, which gives the background threads time to
    // notice the flag. Nothing here waits for them to end; DeskApp's destructor stops them.
    QTimer::singleShot(100, this, [this] { quit_(); });
}

void TMainForm::closeEvent(QCloseEvent* event) {
    requestExit();
    event->accept();
}

// May be called from a poller's thread, where widgets must not be touched, so the change is queued
// to the window's thread. Before a window is attached the report is dropped; buildTree later takes
// the icon from the sign table.
void TreeOnlineView::showDeviceOnline(int device, bool online) {
    // Read once into a local, so the pointer that is tested is also the one that is used.
    TMainForm* form = form_;
    if (form == nullptr) return;
    QMetaObject::invokeMethod(
        form, [form, device, online] { form->setDeviceImage(device, online ? kImageOnline : kImageOffline); },
        Qt::QueuedConnection);
}

}  // namespace glow
