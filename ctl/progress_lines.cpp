/*
 * Redraws one counter line in place on a terminal and writes captions as lines of their own; the
 * setters and the destructor take one mutex, and draw() relies on its caller holding it.
 */
#include "progress_lines.h"

#include <unistd.h>

#include <algorithm>

namespace glow::ctl {

ProgressLines::ProgressLines(QTextStream& err, bool captions)
    : err_(err), terminal_(isatty(STDERR_FILENO)), captions_(captions) {}

ProgressLines::~ProgressLines() {
    std::lock_guard lock(mutex_);
    if (drawn_) {
        err_ << '\n';
        err_.flush();
    }
}

void ProgressLines::setMaximum(int maximum) {
    std::lock_guard lock(mutex_);
    maximum_ = maximum;
    draw();
}

void ProgressLines::setPosition(int position) {
    std::lock_guard lock(mutex_);
    position_ = position;
    draw();
}

void ProgressLines::setCaption(const QString& caption) {
    std::lock_guard lock(mutex_);
    if (!captions_) return;
    // A bar still on the current line is ended first; clearing drawn_ keeps the destructor from
    // ending it a second time.
    if (drawn_) {
        err_ << '\n';
        drawn_ = false;
    }
    err_ << caption << '\n';
    err_.flush();
}

void ProgressLines::draw() {
    if (!terminal_ || maximum_ <= 0) return;
    // The bar stops at its maximum, as the dialog's does.
    err_ << '\r' << std::min(position_, maximum_) << '/' << maximum_;
    err_.flush();
    drawn_ = true;
}

}  // namespace glow::ctl
