/*
 * Builds a fixed-size dialog that plays the selected program on a black panel the size of the
 * sign, with PreviewModel deciding what is seen. Play sets up the model, gives each played area
 * its panel, picture and cover, and starts one timer per area; each timeout advances the model for
 * that area and copies the new positions and visibility to its widgets. Opening the dialog clears
 * the previous playback and hiding it stops the timers. Export saves either the model's present
 * state as a PNG or a separate run as a GIF.
 */
#include "desk/content/preview_form.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

#include "desk/common/dialog_place.h"
#include "core/common/file_dialogs.h"
#include "core/common/message_service.h"
#include "core/programs/cpro.h"
#include "core/programs/sign_table.h"

namespace glow {

namespace {

constexpr int kClientWidth = 912;
constexpr int kClientHeight = 442;
constexpr int kButtonBarHeight = 31;

// A plain child widget lets its parent's background show through, so the palette colour appears
// only with autoFillBackground on.
void paint(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

QFrame* blackPanel(QWidget* parent, const QString& name, int tag) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(name);
    panel->setFrameShape(QFrame::NoFrame);
    panel->setProperty("tag", tag);
    paint(panel, Qt::black);
    panel->hide();
    return panel;
}

QToolButton* flatButton(QWidget* parent, const char* name, const QString& hint, QIcon icon) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setToolTip(hint);
    button->setIcon(icon);
    button->setFixedSize(28, 26);
    return button;
}

}  // namespace

TPreViewForm::TPreViewForm(DeskContext& context, const DeskServices& services, QWidget* parent)
    : QDialog(parent), context_(context), services_(services) {
    setObjectName("PreViewForm");
    setWindowTitle(QStringLiteral("预览界面"));
    setFixedSize(kClientWidth, kClientHeight);

    scrollBox_ = new QScrollArea(this);
    scrollBox_->setObjectName("ScrollBox1");
    scrollBox_->setFrameShape(QFrame::NoFrame);
    scrollBox_->setGeometry(0, 0, kClientWidth, kClientHeight - kButtonBarHeight);
    // placeSign sizes the canvas itself; a resizable scroll area would impose its own size on it.
    scrollBox_->setWidgetResizable(false);
    canvas_ = new QWidget;
    canvas_->setObjectName("ScrollBox1Canvas");
    paint(canvas_, QColor(0xC0, 0xC0, 0xC0));  // silver
    scrollBox_->setWidget(canvas_);
    paint(scrollBox_->viewport(), QColor(0xC0, 0xC0, 0xC0));

    signPanel_ = new QFrame(canvas_);
    signPanel_->setObjectName("Panel2");
    signPanel_->setFrameShape(QFrame::NoFrame);
    paint(signPanel_, Qt::black);

    buttonPanel_ = new QFrame(this);
    buttonPanel_->setObjectName("Panel1");
    buttonPanel_->setGeometry(0, kClientHeight - kButtonBarHeight, kClientWidth, kButtonBarHeight);
    auto* row = new QHBoxLayout(buttonPanel_);
    row->setContentsMargins(6, 2, 6, 2);
    auto* play = flatButton(buttonPanel_, "SpeedButton1", QStringLiteral("播放"),
                            style()->standardIcon(QStyle::SP_MediaPlay));
    auto* stop = flatButton(buttonPanel_, "SpeedButton2", QStringLiteral("停止"),
                            style()->standardIcon(QStyle::SP_MediaStop));
    auto* close = flatButton(buttonPanel_, "SpeedButton3", QStringLiteral("停止并关闭"),
                             style()->standardIcon(QStyle::SP_DialogCloseButton));
    row->addWidget(play);
    row->addWidget(stop);
    row->addWidget(close);
    row->addStretch(1);
    auto* secondsLabel = new QLabel(QStringLiteral("导出时长(秒)"), buttonPanel_);
    seconds_ = new QSpinBox(buttonPanel_);
    seconds_->setObjectName("SpinBox1");
    // The limit is held in milliseconds, the box counts whole seconds; the minimum of 1 rules out
    // an export of no length.
    seconds_->setRange(1, int(kMaxExportMs / 1000));
    seconds_->setValue(10);
    auto* exportButton = new QToolButton(buttonPanel_);
    exportButton->setObjectName("SpeedButton4");
    exportButton->setAutoRaise(true);
    exportButton->setText(QStringLiteral("导出"));
    exportButton->setToolTip(QStringLiteral("导出为GIF动画或PNG图片"));
    row->addWidget(secondsLabel);
    row->addWidget(seconds_);
    row->addWidget(exportButton);
    connect(play, &QToolButton::clicked, this, &TPreViewForm::SpeedButton1Click);
    connect(stop, &QToolButton::clicked, this, &TPreViewForm::SpeedButton2Click);
    connect(close, &QToolButton::clicked, this, &TPreViewForm::SpeedButton3Click);
    connect(exportButton, &QToolButton::clicked, this, &TPreViewForm::SpeedButton4Click);

    // Picture and cover are children of the area's panel, which clips them, so moving them past
    // its edge slides them in or out. The cover is created after the picture and so lies above it.
    // The timer's tag leads TimerTimer back to the view: view 2 has tag 42.
    for (int i = 0; i < kPreviewViews; ++i) {
        AreaView& view = views_[i];
        view.panel = blackPanel(signPanel_, QStringLiteral("AreaPanel%1").arg(i), 10 + i);
        view.picture = new QLabel(view.panel);
        view.picture->setObjectName(QStringLiteral("Picture%1").arg(i));
        view.picture->setProperty("tag", 30 + i);
        view.picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        view.picture->hide();
        view.cover = blackPanel(view.panel, QStringLiteral("Cover%1").arg(i), 20 + i);
        view.timer = new QTimer(this);
        view.timer->setObjectName(QStringLiteral("Timer%1").arg(i));
        view.timer->setProperty("tag", 40 + i);
        connect(view.timer, &QTimer::timeout, this, &TPreViewForm::TimerTimer);
    }
}

void TPreViewForm::openPreview() {
    if (context_.state.device < 0) return;
    exec();
}

void TPreViewForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    centreOnParentWindow(this);
    // The dialog is reused, so what the last playback left is cleared first; the sign stays black
    // until play is pressed.
    stopTimers();
    hideViews();
    model_.reset();
    device_ = context_.state.device;
    const ScreenSize size = context_.signs.screenSize(device_);
    sign_ = QSize(size.width, size.height);
    signPanel_->resize(sign_);
    placeSign();
}

// Reached however the dialog is closed, by button, Esc or window frame, so no timer goes on
// ticking behind a hidden dialog.
void TPreViewForm::hideEvent(QHideEvent* event) {
    stopTimers();
    model_.stop();
    QDialog::hideEvent(event);
}

void TPreViewForm::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    placeSign();
}

// The canvas covers at least the viewport, so silver surrounds a small sign, and it grows to the
// sign's far edge when that lies beyond. With a viewport 912 wide, a sign 1024 wide placed at x =
// 0 gives a canvas 1024 wide, which can then be scrolled.
void TPreViewForm::placeSign() {
    const QSize box = scrollBox_->viewport()->size();
    const QPoint at = PreviewModel::centred(box, sign_);
    signPanel_->move(at);
    canvas_->resize(std::max(box.width(), at.x() + sign_.width()),
                    std::max(box.height(), at.y() + sign_.height()));
}

void TPreViewForm::hideViews() {
    for (AreaView& view : views_) {
        view.panel->hide();
        view.cover->hide();
        view.picture->hide();
    }
}

void TPreViewForm::stopTimers() {
    for (AreaView& view : views_) view.timer->stop();
}

void TPreViewForm::SpeedButton1Click() {
    // Clearing comes before the check below, so with no program selected the old playback is gone
    // as well. The new program may also use fewer areas than the last, whose panels would
    // otherwise remain.
    stopTimers();
    hideViews();
    model_.reset();
    device_ = context_.state.device;
    program_ = context_.state.program;
    if (device_ < 0 || program_ < 0) return;
    model_.play(context_.signs.record(device_), program_);
    pictures_ = loadPreviewPictures(context_.store, device_, program_);
    for (int i = 0; i < model_.playedCount(); ++i) {
        const PreviewView& state = model_.view(i);
        AreaView& view = views_[i];
        view.panel->setGeometry(state.area.rect);
        // Only the panel is shown here; picture and cover stay hidden until the area's first
        // timeout, so it begins black for one interval.
        view.panel->show();
        view.cover->resize(state.area.content);
        view.picture->resize(state.area.content);
        // The pixmap is set once per play; ticks only move the label and show or hide it.
        view.picture->setPixmap(QPixmap::fromImage(viewPicture(pictures_, model_, i)));
        view.timer->setInterval(state.interval);
        view.timer->start();
    }
}

// The widgets are left as they are, so the last picture stands still on the sign.
void TPreViewForm::SpeedButton2Click() {
    stopTimers();
    model_.stop();
}

void TPreViewForm::SpeedButton3Click() {
    SpeedButton2Click();
    reject();
}

void TPreViewForm::TimerTimer() {
    auto* timer = qobject_cast<QTimer*>(sender());
    if (!timer) return;
    // Tag 40 is view 0 and tag 44 is view 4; the range check protects the array index.
    const int i = timer->property("tag").toInt() - 40;
    if (i < 0 || i >= kPreviewViews) return;
    model_.tick(i);
    showView(i);
}

void TPreViewForm::showView(int i) {
    const PreviewView& state = model_.view(i);
    AreaView& view = views_[i];
    view.panel->setVisible(state.panelVisible);
    view.picture->move(state.picture);
    view.picture->setVisible(state.pictureVisible);
    view.cover->move(state.cover);
    view.cover->setVisible(state.coverVisible);
    if (state.coverVisible) view.cover->raise();
}

// Drawn from the model and not grabbed from the widgets, so a sign larger than the scroll box is
// not cut off.
QImage TPreViewForm::currentFrame() const {
    return renderPreviewFrame(model_, sign_, pictures_);
}

PreviewInput TPreViewForm::currentInput() const {
    // program_ is -1 until play first sets it; the main window's selected program is taken
    // instead.
    const int program = program_ >= 0 ? program_ : int(context_.state.program);
    // The screen the programs are composed for: a sign not installed yet
    // plays on its planned size.
    const ScreenSize screen = context_.signs.screenSize(device_);
    return previewInput(context_.signs.record(device_), context_.store, device_, program,
                        QSize(screen.width, screen.height));
}

void TPreViewForm::SpeedButton4Click() {
    if (device_ < 0) return;
    QString path = services_.files.saveFile(this, QStringLiteral("导出预览"), QString(),
                                            QStringLiteral("GIF 动画 (*.gif);;PNG 图片 (*.png)"));
    if (path.isEmpty()) return;
    ExportResult result;
    // The suffix alone picks the format, not the filter chosen in the dialog: "a.PNG" gives a
    // still picture, "a" becomes "a.gif".
    if (path.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive)) {
        // What is on screen now.
        const QImage frame = currentFrame();
        result.ok = !frame.isNull() && frame.save(path, "PNG");
        if (!result.ok) result.error = QStringLiteral("无法写入文件 %1").arg(path);
    } else {
        if (!path.endsWith(QStringLiteral(".gif"), Qt::CaseInsensitive))
            path += QStringLiteral(".gif");
        // Works from its own input and not from model_, so the playback on screen is not advanced
        // by it. The default of 10 seconds is passed as 10000 ms.
        result = exportPreviewGif(currentInput(), long(seconds_->value()) * 1000, path);
    }
    services_.messages.inform(this, result.ok ? QStringLiteral("导出成功") : result.error);
}

}  // namespace glow
