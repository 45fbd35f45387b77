// Progress of a long operation on the error stream: the bar as
// "position/maximum" when the stream is a terminal, and the captions of a
// group send's repeat cycles as lines (unless the output is JSON). Workers
// of a group send call it from several threads.
#pragma once

#include <QTextStream>
#include <mutex>

#include "ops/progress.h"

namespace glow::ctl {

class ProgressLines : public ops::Progress {
public:
    ProgressLines(QTextStream& err, bool captions);
    ~ProgressLines() override;

    void setMaximum(int maximum) override;
    void setPosition(int position) override;
    void setCaption(const QString& caption) override;

private:
    void draw();  // under mutex_

    QTextStream& err_;
    const bool terminal_;
    const bool captions_;
    std::mutex mutex_;
    int maximum_ = 0;
    int position_ = 0;
    bool drawn_ = false;
};

}  // namespace glow::ctl
