// How a long operation (a transfer, a group send, a firmware or font
// upload) tells its progress and learns that it should stop.
#pragma once

#include <QString>
#include <atomic>

namespace glow::ops {

// Called from the thread that runs the operation and, for a group send,
// from its workers at once: implementations make their own order.
class Progress {
public:
    virtual ~Progress() = default;
    // The bar: 0 .. maximum, and where it stands.
    virtual void setMaximum(int /*maximum*/) {}
    virtual void setPosition(int /*position*/) {}
    // What is under way now ("循环群发-剩余2次重发").
    virtual void setCaption(const QString& /*caption*/) {}
    // A message the desktop would show in a box on the way ("下发成功").
    virtual void addLine(const QString& /*line*/) {}
    // The outcome has been told and the desktop's transfer dialog closes
    // here (a transfer that went through); the rest of the run says nothing.
    virtual void closing() {}
    // A firmware upload's checksum matched the file: it may be enabled now
    // (the desktop's "启用新内核文件" comes on here, before the last message).
    virtual void verified() {}
    // A group send's target got everything (`device`: its entry in the
    // device table) and is not sent to again.
    virtual void signSent(int /*device*/) {}
};

// The long operations' extras; both may be left out.
struct Work {
    Progress* progress = nullptr;
    // Set by the caller to stop the operation after its current exchange.
    const std::atomic<bool>* stop = nullptr;
};

}  // namespace glow::ops
