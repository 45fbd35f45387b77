// glowlink itself, with a look at the user-interface thread while an
// exchange blocks it: what the operator sees during the exchange (the
// cursor, a status line) is recorded before the real exchange runs.
#pragma once

#include <QCursor>
#include <QGuiApplication>
#include <QString>
#include <QThread>
#include <functional>
#include <vector>

#include "core/device/link.h"

namespace glow::testing {

class WatchedLink : public GlowLink {
public:
    struct Seen {
        bool waitCursor;
        QString status;
    };

    // Where the status text is read from (empty when not set).
    std::function<QString()> statusText;

    int32_t read(uint8_t slot, uint8_t transport, const frame::Header& header, uint8_t* data,
                 int32_t capacity, int32_t* replyLength = nullptr) override {
        look();
        return GlowLink::read(slot, transport, header, data, capacity, replyLength);
    }
    int32_t write(uint8_t slot, uint8_t transport, const frame::Header& header, uint8_t* data,
                  int32_t capacity, int32_t* replyLength = nullptr,
                  frame::Header* replyHeader = nullptr) override {
        look();
        return GlowLink::write(slot, transport, header, data, capacity, replyLength, replyHeader);
    }

    // Exchanges made on the user-interface thread since the last clear.
    std::vector<Seen> seen() const { return seen_; }
    void clear() { seen_.clear(); }

private:
    void look() {
        // The pollers exchange on their own threads; only the blocking ones count.
        if (QThread::currentThread() != qApp->thread()) return;
        const QCursor* cursor = QGuiApplication::overrideCursor();
        seen_.push_back(
            {cursor && cursor->shape() == Qt::WaitCursor, statusText ? statusText() : QString()});
    }
    std::vector<Seen> seen_;  // user-interface thread only
};

}  // namespace glow::testing
