/*
 * Shows a sign's screen at one widget pixel per sign pixel, with the area frames as children of
 * the same panel, so a frame's geometry is directly its area's rectangle on the sign. showSign
 * sets the screen size, and placeFrame then puts the frames on it. A frame handles its own mouse
 * drag and reports press and release through the canvas's signals; the size kept in screen_ is
 * what limits the rectangle at release. Whenever the panel is shown, hidden or resized,
 * layoutPanel has to run to set the scrolled content and the panel's position.
 */
#include "desk/programs/sign_canvas.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include "core/programs/preview.h"

namespace glow {

// ------------------------------------------------------------ AreaFrame

AreaFrame::AreaFrame(int slot, SignCanvas& canvas, QWidget* parent)
    : QWidget(parent), slot_(slot), canvas_(canvas) {
    setObjectName(QStringLiteral("AreaFrame%1").arg(slot));
    setProperty("tag", 100 + slot);
    // Promises Qt that paintEvent covers every pixel, which its black fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, moves arrive only while a button is down, and hovering could not change
    // the cursor.
    setMouseTracking(true);
    hide();
}

void AreaFrame::setPicture(const QImage& picture) {
    picture_ = picture;
    update();
}

void AreaFrame::setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    update();
}

void AreaFrame::setEdgeCursors(bool on) {
    edgeCursors_ = on;
    // Switching on needs no cursor here, as the next mouse move sets it; switching off must remove
    // the one already showing.
    if (!on) unsetCursor();
}

void AreaFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!picture_.isNull()) painter.drawImage(QPoint(0, 0), picture_);
    // The outline leaves the picture visible inside it. On the black sign a
    // plain outline shows white, the selected one red.
    QPen pen(selected_ ? QColor(255, 0, 0) : QColor(255, 255, 255));
    pen.setStyle(Qt::DotLine);
    pen.setWidth(1);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // With a one-pixel pen drawRect reaches one pixel past the given width and height: a 64 x 32
    // frame needs 63 x 31 to keep its right and bottom lines inside.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void AreaFrame::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    zone_ = frameZoneAt(event->position().toPoint(), size());
    // The window selects this area first; the frame stays where it is.
    Q_EMIT canvas_.framePressed(slot_);
    raise();
    // Read after the signal, so that a geometry set by its receiver is where the drag starts.
    // dragging_ is still false until then, so placeFrame can still move this frame.
    startRect_ = geometry();
    pressGlobal_ = event->globalPosition().toPoint();
    dragging_ = true;
    event->accept();
}

void AreaFrame::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_) {
        // Works from the rectangle and pointer position at the press, so rounding or limits do not
        // add up from move to move. Global positions are used because the frame itself moves under
        // the pointer.
        setGeometry(
            draggedRect(zone_, startRect_, event->globalPosition().toPoint() - pressGlobal_));
        return;
    }
    if (edgeCursors_) setCursor(frameCursor(frameZoneAt(event->position().toPoint(), size())));
}

void AreaFrame::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !dragging_) return;
    // Cleared before the signal, so that a placeFrame call made in response takes effect. A plain
    // click also passes through here and reports its rectangle.
    dragging_ = false;
    const QRect kept = keepOnScreen(geometry(), canvas_.screen());
    setGeometry(kept);
    Q_EMIT canvas_.frameDragFinished(slot_, kept);
}

// ------------------------------------------------------------ SignCanvas

SignCanvas::SignCanvas(QWidget* parent) : QScrollArea(parent) {
    setObjectName("ScrollBox1");
    setWidgetResizable(false);
    content_ = new QWidget;
    content_->setObjectName("ScrollBoxClient");
    panel_ = new QWidget(content_);
    panel_->setObjectName("ImgPanel");
    image_ = new QLabel(panel_);
    image_->setObjectName("Image1");
    image_->setScaledContents(true);
    for (int i = 0; i < kFrames; ++i) frames_[size_t(i)] = new AreaFrame(i, *this, panel_);
    notice_ = new QLabel(content_);
    notice_->setObjectName("ScreenSizeNotice");
    notice_->setWordWrap(true);
    notice_->setAlignment(Qt::AlignCenter);
    notice_->setForegroundRole(QPalette::BrightText);
    notice_->hide();
    setWidget(content_);
    clear();
}

QString SignCanvas::notice() const {
    // isHidden tells whether the label itself was hidden; isVisible would also be false while the
    // canvas is not yet on screen.
    return notice_->isHidden() ? QString() : notice_->text();
}

void SignCanvas::clear() {
    screen_ = {};
    image_->clear();
    panel_->hide();
    notice_->hide();
    hideFrames();
    layoutPanel();
}

void SignCanvas::showSign(ScreenSize screen) {
    screen_ = screen;
    if (screen.width == 0 || screen.height == 0) {
        // Nothing to draw areas on: say why instead of an empty view.
        image_->clear();
        panel_->hide();
        notice_->setText(tree_text::screenSizeUnknown());
        notice_->show();
        layoutPanel();
        return;
    }
    notice_->hide();
    const QSize size(screen.width, screen.height);
    QImage black = blackPicture(size.width(), size.height());
    if (black.isNull())
        image_->clear();
    else
        image_->setPixmap(QPixmap::fromImage(black));
    panel_->resize(size);
    image_->setGeometry(0, 0, size.width(), size.height());
    panel_->show();
    layoutPanel();
}

void SignCanvas::layoutPanel() {
    const QSize region = viewport()->size();
    const QSize picture = panel_->isHidden() ? QSize() : panel_->size();
    // The content is never smaller than the viewport: a 640 x 100 picture in a 400 x 300 viewport
    // gives 640 x 300, which scrolls sideways only. A hidden panel adds nothing.
    content_->resize(region.expandedTo(picture));
    panel_->move(centredOrigin(region, picture));
    notice_->setGeometry(QRect(QPoint(8, 8), region - QSize(16, 16)));
}

void SignCanvas::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    layoutPanel();
}

void SignCanvas::placeFrame(int slot, const QRect& rect, const QImage& picture) {
    if (slot < 0 || slot >= kFrames) return;
    AreaFrame* f = frames_[size_t(slot)];
    // A frame being dragged keeps its own place until the drag ends.
    if (!f->dragging()) f->setGeometry(rect);
    f->setPicture(picture);
    f->show();
}

void SignCanvas::hideFrame(int slot) {
    if (slot < 0 || slot >= kFrames) return;
    frames_[size_t(slot)]->hide();
    frames_[size_t(slot)]->setSelected(false);
}

void SignCanvas::hideFrames(int fromSlot) {
    // With three areas in use, hideFrames(3) hides slots 3 and up.
    for (int i = std::max(0, fromSlot); i < kFrames; ++i) hideFrame(i);
}

void SignCanvas::selectFrame(int slot, bool edgeCursors) {
    for (int i = 0; i < kFrames; ++i) {
        frames_[size_t(i)]->setSelected(i == slot);
        frames_[size_t(i)]->setEdgeCursors(i == slot && edgeCursors);
    }
}

void SignCanvas::raiseFrame(int slot) {
    if (slot >= 0 && slot < kFrames) frames_[size_t(slot)]->raise();
}

}  // namespace glow
