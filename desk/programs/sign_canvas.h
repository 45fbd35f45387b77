// The sign view of the main window: the black picture of the selected sign's
// screen, centred in its scrolling region, and over it the five area frames,
// each showing its area's preview at 1:1 under a dotted outline. The frames
// are dragged and sized with the mouse; where a drag ends is told to the
// window, which keeps it in memory.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QScrollArea>
#include <array>

#include "core/programs/sign_table.h"
#include "core/programs/tree_rules.h"

class QLabel;

namespace glow {

class SignCanvas;

// One area frame (tag 100 + slot): a black panel with the area's picture,
// drawn unstretched from its top-left corner, and a dotted outline, red for
// the selected area.
class AreaFrame : public QWidget {
    Q_OBJECT
public:
    AreaFrame(int slot, SignCanvas& canvas, QWidget* parent);

    int slot() const { return slot_; }
    void setPicture(const QImage& picture);
    const QImage& picture() const { return picture_; }
    void setSelected(bool selected);
    bool selected() const { return selected_; }
    // Whether hovering shows the sizing cursors (the selected frame, with
    // an area node selected).
    void setEdgeCursors(bool on);
    bool dragging() const { return dragging_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int slot_;
    SignCanvas& canvas_;
    QImage picture_;
    bool selected_ = false;
    bool edgeCursors_ = false;
    bool dragging_ = false;
    FrameZone zone_ = FrameZone::Inside;
    QRect startRect_;
    QPoint pressGlobal_;
};

class SignCanvas : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kFrames = kMaxAreas;

    explicit SignCanvas(QWidget* parent = nullptr);

    // Draws the black screen of this size; the frames stay as they are, so
    // that one under the mouse keeps its press. A size of 0 (unknown) shows
    // "屏幕尺寸未知…" in place of the screen, with no frames.
    void showSign(ScreenSize screen);
    // The text shown for a screen of unknown size; empty while a screen shows.
    QString notice() const;
    // No sign: an empty view.
    void clear();
    ScreenSize screen() const { return screen_; }

    // Puts frame `slot` at the area's rectangle, with its picture (null for
    // none), and shows it; hidden frames stay hidden until placed.
    void placeFrame(int slot, const QRect& rect, const QImage& picture);
    void hideFrame(int slot);
    void hideFrames(int fromSlot = 0);
    // The selected frame's outline turns red, the others' plain; -1 for none.
    // With `edgeCursors` the selected frame shows the sizing cursors.
    void selectFrame(int slot, bool edgeCursors);
    void raiseFrame(int slot);
    AreaFrame* frame(int slot) const { return frames_[size_t(slot)]; }
    QWidget* imagePanel() const { return panel_; }

Q_SIGNALS:
    // The left button went down on a frame, before its drag starts.
    void framePressed(int slot);
    // A drag ended; the frame's rectangle, kept on the screen.
    void frameDragFinished(int slot, QRect rect);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class AreaFrame;
    void layoutPanel();

    ScreenSize screen_;
    QWidget* content_ = nullptr;
    QWidget* panel_ = nullptr;
    QLabel* image_ = nullptr;
    QLabel* notice_ = nullptr;
    std::array<AreaFrame*, kFrames> frames_{};
};

}  // namespace glow
