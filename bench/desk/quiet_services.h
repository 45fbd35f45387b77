// The desk's views and message service with nobody watching: benchmarks run
// the transfer and monitor logic without a window.
#pragma once

#include <QString>

#include "core/common/message_service.h"
#include "core/device/online_monitor.h"
#include "core/transfer/transfer_view.h"

namespace glow::bench {

class QuietOnlineView : public OnlineView {
public:
    void showDeviceOnline(int, bool) override {}
};

// Confirmations are answered Yes, as an operator who wants the run would.
class QuietMessages : public MessageService {
public:
    void inform(QWidget*, const QString&) override {}
    bool confirm(QWidget*, const QString&) override { return true; }
    void error(QWidget*, const QString&) override {}
};

class QuietTransferView : public TransferView {
public:
    void setProgressMaximum(int) override {}
    void setProgress(int) override {}
    void stepProgress() override {}
    void report(const QString&) override {}
    void closeDialog() override {}
};

}  // namespace glow::bench
