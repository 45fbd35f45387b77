// "发送节目", "获取节目", "循环群发" ...: the transfer dialog. One instance for
// the whole run; creating it starts the transfer worker and the relay group
// workers. Each caller sets its caption and buttons and shows it; the
// workers drive its progress bar, its message boxes and its closing, which
// reach the user-interface thread in the order the workers made them.
//
// Object names: "SendThreadForm", "ProgressBar1", "Button1", "Button2",
// "Button3", "Timer1", and "VerifyBox" (the read-back choice of a download).
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/common/services.h"
#include "core/transfer/transfer_view.h"
#include "core/transfer/transfer_workers.h"

class QCheckBox;
class QProgressBar;
class QPushButton;
class QTimer;

namespace glow {

namespace ops {
class Operations;
struct Caller;
struct Outcome;
struct SignId;
struct Work;
}  // namespace ops

class DeskShell;
class ControllerFontTable;

class TSendThreadForm : public QDialog, public TransferView {
    Q_OBJECT
public:
    TSendThreadForm(DeskShell& shell, const DeskServices& services, ControllerFontTable& fonts,
                    QWidget* parent = nullptr);
    ~TSendThreadForm() override;

    struct Setup {
        QString caption;
        QString action;                // Button2's caption; empty: hidden
        bool cancel = false;           // Button3 "取消" shown
        bool verifyChoice = false;     // the read-back check box shown
        bool closable = true;          // false: no close box, Esc does nothing (group send)
        std::function<void()> closed;  // runs once the dialog has closed
    };
    // Sets the caption and buttons, puts the bar back to 0 and shows the
    // dialog modally (or, for tests, without waiting).
    void showTransfer(const Setup& setup);
    void setShowsModally(bool modal) { showsModally_ = modal; }

    // Group send of `source`'s programs (or its program `program` alone) to
    // `targets`, up to `cycles` cycles: the site's operation under way on the
    // transfer worker, Timer1 on, the dialog shown without buttons; it
    // closes once the cycles ended (or the operation refused to start).
    void runGroupSend(int source, std::vector<ops::SignId> targets, int cycles,
                      std::optional<int> program);

    // Runs `operation` on the transfer worker with this dialog as its
    // progress: bar, message boxes, caption and close, and the stop when the
    // program closes. What it did not say on the way (a refusal before it
    // began) is said at its end; with `closeAfterRefusal` the dialog closes then.
    using Operation =
        std::function<ops::Outcome(ops::Operations&, const ops::Caller&, const ops::Work&)>;
    void runOperation(Operation operation, bool closeAfterRefusal);

    TransferWorkers& workers() { return *workers_; }
    TransferState& state() { return workers_->state(); }

    // TransferView, from any thread.
    void setProgressMaximum(int maximum) override;
    void setProgress(int position) override;
    void stepProgress() override;
    void report(const QString& text) override;
    void closeDialog() override;

public Q_SLOTS:
    // The action button: "发送" asks for a download, "获取" for an upload.
    void Button2Click();
    // "取消": closes the dialog; a transfer under way goes on and still reports.
    void Button3Click();
    // Every second during a group send: once it ended, its outcome.
    void Timer1Timer();

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Runs on the user-interface thread, after what was posted before it.
    void post(std::function<void()> call);
    QWidget* messageParent();
    // The status bar's line for an outcome: "<sign>: <its first line>".
    QString statusText(const QString& text) const;

    DeskShell& shell_;
    DeskServices services_;
    std::unique_ptr<TransferWorkers> workers_;
    bool showsModally_ = true;
    bool closable_ = true;
    std::function<void()> closed_;

    QProgressBar* progress_ = nullptr;
    QPushButton* button1_ = nullptr;
    QPushButton* button2_ = nullptr;
    QPushButton* button3_ = nullptr;
    QCheckBox* verify_ = nullptr;
    QTimer* timer1_ = nullptr;

    // How the group send under way ended: its last message, once done (none
    // when it refused to start or was stopped: said already, or nothing to say).
    struct GroupEnd {
        QString message;
        std::atomic<bool> done{false};
    };
    std::shared_ptr<GroupEnd> groupEnd_;
};

}  // namespace glow
