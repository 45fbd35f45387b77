// The animated preview of a program, as plain state: five area views, each
// with its area panel, cover panel and picture, its timer interval and its
// step and hold counters, moved on by one tick at a time. The preview dialog
// drives it from one timer per area; the export drives it from a loop over
// simulated milliseconds, so an export is deterministic.
//
// Effects move one pixel a tick: 1 still; 2-5 the picture enters from the
// right, left, bottom or top and moves until it reaches the area's origin
// (a picture larger than the area scrolls until its far edge meets the
// area's far edge); 6-9 a black cover over the picture slides away to the
// left, right, top or bottom; 10 blinks (hidden on every fourth tick of the
// hold); 11 and 12 stay black. Once arrived the area holds for its dwell
// time (units of 0.5 s) and then starts again.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <array>

namespace glow {

struct SignRecord;

inline constexpr int kPreviewViews = 5;

// What the preview reads of one area of the played program.
struct PreviewArea {
    QRect rect;      // X, Y, W, H on the sign
    QSize content;   // content width and height: the picture's and cover's size
    int effect = 1;  // 1..12
    int speed = 1;   // 1..18
    int dwell = 0;   // units of 0.5 s
};

// One area view. The picture and the cover are placed relative to the area
// panel, which clips them.
struct PreviewView {
    PreviewArea area;
    bool panelVisible = false;
    bool pictureVisible = false;
    bool coverVisible = false;  // above the picture when both show
    QPoint picture;             // top-left of the picture in the panel
    QPoint cover;               // top-left of the cover in the panel
    int interval = 0;           // timer interval, ms
    bool running = false;       // the timer runs
    int step = 0;               // S
    int hold = 0;               // K
    long ticks = 0;             // ticks since play, for the export's clock
};

class PreviewModel {
public:
    // Timer interval of a speed level: speed x 5 + 5 ms.
    static int intervalFor(int speed) { return speed * 5 + 5; }
    // Where the sign sits in a box: centred, truncated toward zero, never
    // negative (a sign larger than the box sits at 0, 0 and the box scrolls).
    static QPoint centred(QSize box, QSize sign);

    // The areas of one program of a record (up to its area count, at most 5).
    static std::array<PreviewArea, kPreviewViews> areasOf(const SignRecord& sign, int program,
                                                          int* count);

    // Every view hidden and stopped (the dialog shown, or a new play).
    void reset();
    // Play: reset, then views 0..count-1 get their area's panel, visible, the
    // interval of their speed, and start; pictures stay hidden until the
    // first tick.
    void play(const std::array<PreviewArea, kPreviewViews>& areas, int count);
    void play(const SignRecord& sign, int program);
    // Stop: the timers stop, the views freeze where they are.
    void stop();

    // One tick of view i (0..4); nothing for a view whose timer is stopped.
    void tick(int view);
    // Runs every running view's timer up to `ms` milliseconds after play:
    // view i has ticked ms / interval times then. Never goes back.
    void advanceTo(long ms);

    const PreviewView& view(int i) const { return views_[i]; }
    int playedCount() const { return count_; }

private:
    void holdStep(PreviewView& v);

    std::array<PreviewView, kPreviewViews> views_{};
    int count_ = 0;
};

}  // namespace glow
