// glowlink as a service: the forms and workers reach the controllers through
// this interface, which the application binds to the library's exports.
#pragma once

#include <cstdint>

#include "frame.h"
#include "glowlink.h"

namespace glow {

class Link {
public:
    virtual ~Link() = default;
    virtual int32_t connect(int32_t slot, uint8_t transport, const char* address, int32_t port,
                            int32_t timeoutMs) = 0;
    virtual int32_t disconnect(int32_t slot, uint8_t transport) = 0;
    // Read exchange; at most capacity payload bytes reach data.
    virtual int32_t read(uint8_t slot, uint8_t transport, const frame::Header& header,
                         uint8_t* data, int32_t capacity, int32_t* replyLength = nullptr) = 0;
    // Write exchange; the payload comes from data, a whole reply (0x80) goes
    // there; the reply's header (offsets 0..17) to replyHeader, when given.
    virtual int32_t write(uint8_t slot, uint8_t transport, const frame::Header& header,
                          uint8_t* data, int32_t capacity, int32_t* replyLength = nullptr,
                          frame::Header* replyHeader = nullptr) = 0;
    virtual void setNotificationCallback(GlowNotificationCallback callback) = 0;
};

// The library itself.
class GlowLink : public Link {
public:
    int32_t connect(int32_t slot, uint8_t transport, const char* address, int32_t port,
                    int32_t timeoutMs) override;
    int32_t disconnect(int32_t slot, uint8_t transport) override;
    int32_t read(uint8_t slot, uint8_t transport, const frame::Header& header, uint8_t* data,
                 int32_t capacity, int32_t* replyLength = nullptr) override;
    int32_t write(uint8_t slot, uint8_t transport, const frame::Header& header, uint8_t* data,
                  int32_t capacity, int32_t* replyLength = nullptr,
                  frame::Header* replyHeader = nullptr) override;
    void setNotificationCallback(GlowNotificationCallback callback) override;
};

}  // namespace glow
