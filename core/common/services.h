// The services that reach every form through its constructor, so that tests
// can script them: message boxes, file dialogs, the link library and the clock.
#pragma once

#include <cstdint>

namespace glow {

class MessageService;
class FileDialogService;
class Link;

// The PC's clock, as seconds since 1970-01-01 00:00:00 UTC.
class Clock {
public:
    virtual ~Clock() = default;
    virtual int64_t nowSeconds() const = 0;
};

class SystemClock : public Clock {
public:
    int64_t nowSeconds() const override;
};

struct DeskServices {
    MessageService& messages;
    Link& link;
    Clock& clock;
    FileDialogService& files;
};

}  // namespace glow
