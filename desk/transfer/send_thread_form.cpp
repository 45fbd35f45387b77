#include "desk/transfer/send_thread_form.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <thread>

#include "desk/common/desk_shell.h"
#include "desk/common/dialog_place.h"
#include "core/common/message_service.h"
#include "core/device/exchange_status.h"
#include "core/device/online_monitor.h"
#include "ops/operations.h"
#include "core/transfer/group_send.h"
#include "core/transfer/transfer_text.h"

namespace glow {

namespace {

// An operation's progress as the dialog shows it: the bar, the message
// boxes, the caption and the close, in the order the operation made them.
class DialogProgress : public ops::Progress {
public:
    DialogProgress(TransferView& view, TransferWorkers& workers,
                   std::function<void(const QString&)> caption)
        : view_(view), workers_(workers), caption_(std::move(caption)) {}
    void setMaximum(int maximum) override { view_.setProgressMaximum(maximum); }
    void setPosition(int position) override { view_.setProgress(position); }
    void setCaption(const QString& caption) override { caption_(caption); }
    void addLine(const QString& line) override {
        told_ = true;
        view_.report(line);
    }
    void closing() override { view_.closeDialog(); }
    void verified() override { workers_.firmwareVerified(); }
    // The group dialog's node of the sign follows.
    void signSent(int device) override { workers_.groupSend().markSent(device); }

    bool told() const { return told_; }

private:
    TransferView& view_;
    TransferWorkers& workers_;
    std::function<void(const QString&)> caption_;
    std::atomic<bool> told_{false};
};

}  // namespace

TSendThreadForm::TSendThreadForm(DeskShell& shell, const DeskServices& services,
                                 ControllerFontTable& fonts, QWidget* parent)
    : QDialog(parent), shell_(shell), services_(services) {
    setObjectName("SendThreadForm");
    setModal(true);
    setFixedSize(411, 86);

    auto* column = new QVBoxLayout(this);
    progress_ = new QProgressBar(this);
    progress_->setObjectName("ProgressBar1");
    progress_->setRange(0, 100);
    progress_->setValue(0);
    column->addWidget(progress_);

    auto* row = new QHBoxLayout;
    verify_ = new QCheckBox(transfer_text::verifyBox(), this);
    verify_->setObjectName("VerifyBox");
    verify_->setToolTip(
        QStringLiteral("下发完成后读回节目目录和每个节目，与发送的内容比较（通讯量加倍）"));
    row->addWidget(verify_);
    row->addStretch(1);
    for (auto [button, name] : {std::pair{&button1_, "Button1"}, std::pair{&button2_, "Button2"},
                                std::pair{&button3_, "Button3"}}) {
        *button = new QPushButton(this);
        (*button)->setObjectName(name);
        (*button)->setAutoDefault(false);
        row->addWidget(*button);
    }
    column->addLayout(row);
    connect(button2_, &QPushButton::clicked, this, &TSendThreadForm::Button2Click);
    connect(button3_, &QPushButton::clicked, this, &TSendThreadForm::Button3Click);

    timer1_ = new QTimer(this);
    timer1_->setObjectName("Timer1");
    timer1_->setInterval(1000);
    connect(timer1_, &QTimer::timeout, this, &TSendThreadForm::Timer1Timer);

    connect(this, &QDialog::finished, this, [this] {
        if (auto closed = std::move(closed_)) {
            closed_ = nullptr;
            closed();
        }
    });

    workers_ = std::make_unique<TransferWorkers>(shell.context(), *this, fonts);
    workers_->start();
    // The operations run on the workers see the close before the links go.
    shell.whenExiting([this] { workers_->requestStop(); });
}

TSendThreadForm::~TSendThreadForm() {
    // The workers report to this dialog: they end before it goes.
    workers_->stop();
}

void TSendThreadForm::showTransfer(const Setup& setup) {
    setWindowTitle(setup.caption);
    button1_->hide();
    button2_->setText(setup.action);
    button2_->setVisible(!setup.action.isEmpty());
    button3_->setText(transfer_text::cancelButton());
    button3_->setVisible(setup.cancel);
    verify_->setVisible(setup.verifyChoice);
    progress_->setValue(0);
    closable_ = setup.closable;
    setWindowFlag(Qt::WindowCloseButtonHint, closable_);
    setWindowFlag(Qt::WindowSystemMenuHint, closable_);
    closed_ = setup.closed;
    if (showsModally_)
        exec();
    else
        show();
}

void TSendThreadForm::Button2Click() {
    const QString action = button2_->text();
    if (action == transfer_text::sendButton()) {
        const int device = shell_.context().state.device;
        const bool verify = verify_->isChecked();
        // A failed send leaves the dialog open for another try.
        runOperation(
            [device, verify](ops::Operations& operations, const ops::Caller& caller,
                             const ops::Work& work) -> ops::Outcome {
                return operations.send(caller, ops::SignId::at(device), verify, work);
            },
            false);
    } else if (action == transfer_text::readButton()) {
        if (workers_->upload().arm(
                [this](const QString& text) { services_.messages.inform(this, text); }))
            workers_->post(kRequestReadPrograms);
    }
}

void TSendThreadForm::runOperation(Operation operation, bool closeAfterRefusal) {
    workers_->runOperation([this, operation = std::move(operation), closeAfterRefusal] {
        DialogProgress progress(*this, *workers_, [this](const QString& caption) {
            post([this, caption] { setWindowTitle(caption); });
        });
        const std::atomic<bool>& stopped = workers_->stopFlag();
        const ops::Outcome outcome =
            operation(shell_.operations(), shell_.caller(), {&progress, &stopped});
        // A stopped run (the program is closing) says nothing, also when its
        // last exchange failed because the links were closed.
        if (outcome.ok() || progress.told() || stopped || outcome.status == ops::Status::Stopped)
            return;
        // What the operation did not say on the way is said now: a refusal
        // before it began (the sign gone meanwhile, say).
        if (!outcome.message.isEmpty()) report(outcome.message);
        if (closeAfterRefusal) closeDialog();
    });
}

void TSendThreadForm::Button3Click() {
    reject();
}

void TSendThreadForm::reject() {
    if (closable_) QDialog::reject();
}

void TSendThreadForm::closeEvent(QCloseEvent* event) {
    if (closable_)
        QDialog::closeEvent(event);
    else
        event->ignore();
}

void TSendThreadForm::runGroupSend(int source, std::vector<ops::SignId> targets, int cycles,
                                   std::optional<int> program) {
    auto end = std::make_shared<GroupEnd>();
    groupEnd_ = end;
    runOperation(
        [=](ops::Operations& operations, const ops::Caller& caller,
            const ops::Work& work) -> ops::Outcome {
            const auto result = operations.groupSend(caller, ops::SignId::at(source), targets,
                                                     cycles, program, work);
            // Stopped: the program is closing, nothing more to say.
            if (result.status != ops::Status::Stopped) end->message = result.value.message;
            end->done = true;
            // The cycles' end is the timer's to show; a refusal before the
            // first cycle is said (and the dialog closed) at once.
            if (!result.value.message.isEmpty()) return {};
            return result;
        },
        true);
    timer1_->start();
    Setup setup;
    setup.caption = group_text::cycleCaption();
    setup.closable = false;
    showTransfer(setup);
}

void TSendThreadForm::Timer1Timer() {
    if (!groupEnd_ || !groupEnd_->done) return;
    timer1_->stop();
    const QString text = groupEnd_->message;
    groupEnd_.reset();
    if (text.isEmpty()) return;
    shell_.showStatus(statusText(text));
    services_.messages.inform(this, text);
    if (isVisible()) accept();
}

void TSendThreadForm::showEvent(QShowEvent* event) {
    shell_.context().monitor.transferShowing = true;
    centreOnParentWindow(this);
    QDialog::showEvent(event);
}

void TSendThreadForm::hideEvent(QHideEvent* event) {
    shell_.context().monitor.transferShowing = false;
    QDialog::hideEvent(event);
}

void TSendThreadForm::post(std::function<void()> call) {
    if (QThread::currentThread() == thread()) {
        call();
        return;
    }
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

QWidget* TSendThreadForm::messageParent() {
    // After "取消" the outcome still shows, over the main window.
    return isVisible() ? static_cast<QWidget*>(this) : shell_.mainWindow();
}

void TSendThreadForm::setProgressMaximum(int maximum) {
    post([this, maximum] { progress_->setMaximum(maximum); });
}

void TSendThreadForm::setProgress(int position) {
    post([this, position] { progress_->setValue(std::min(position, progress_->maximum())); });
}

void TSendThreadForm::stepProgress() {
    post([this] { progress_->setValue(std::min(progress_->value() + 1, progress_->maximum())); });
}

QString TSendThreadForm::statusText(const QString& text) const {
    // The sign the transfer is about, and the first line of the outcome: the
    // status bar never keeps an older operation's line after this one.
    const DeskContext& context = shell_.context();
    QString line = text.section(QLatin1Char('\n'), 0, 0);
    if (text.trimmed().contains(QLatin1Char('\n'))) line += QStringLiteral("…");
    const int device = context.state.device;
    if (device < 0) return line;
    return QStringLiteral("%1: %2").arg(ExchangeStatus::signName(context.site, device), line);
}

void TSendThreadForm::report(const QString& text) {
    if (QThread::currentThread() == thread()) {
        shell_.showStatus(statusText(text));
        services_.messages.inform(messageParent(), text);
        return;
    }
    // The worker waits until the box has been dealt with, so that the close
    // that follows it cannot overtake it; it gives up when the program ends.
    auto shown = std::make_shared<std::atomic<bool>>(false);
    QPointer<TSendThreadForm> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, text, shown] {
            if (self) {
                self->shell_.showStatus(self->statusText(text));
                self->services_.messages.inform(self->messageParent(), text);
            }
            *shown = true;
        },
        Qt::QueuedConnection);
    while (!*shown && !workers_->stopping() && shell_.context().state.exitFlag == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void TSendThreadForm::closeDialog() {
    post([this] {
        if (isVisible()) accept();
    });
}

}  // namespace glow
