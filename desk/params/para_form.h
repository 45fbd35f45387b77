// "参数管理": the controller parameter dialog. Created once at start-up and
// reused; its blocks and working copies live in the page classes for the
// whole run and serve every device. Each button acts on the main window's
// current device. The form only moves values between its controls and the
// page classes, which do the work.
//
// Controls carry object names for tests and automation: the page buttons
// "basicPageButton" .. "firmwarePageButton", the tab widget "PageControl1"
// with "basicPage" .. "firmwarePage", and on the pages the names listed in
// para_form.cpp's constructor (e.g. "displayWidthEdit", "programBox7",
// "ioSlotEnd3", "offPeriodList", "restartEnabledBox").
#pragma once

#include <QDialog>
#include <array>
#include <memory>

#include "core/common/desk_context.h"
#include "core/common/services.h"
#include "core/common/status_sink.h"
#include "core/params/comm_page.h"
#include "core/params/display_page.h"
#include "core/params/extended_page.h"
#include "core/params/program_page.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QTimeEdit;
class QToolButton;

namespace glow {

namespace ops {
class Operations;
struct Caller;
}  // namespace ops

class FirmwareFontPage;
class PasswordStore;
class TRegPassForm;
class TScanForm;

class TParaForm : public QDialog {
    Q_OBJECT
public:
    enum Page { kBasic = 0, kComm = 1, kPrograms = 2, kExtended = 3, kFirmware = 4 };

    // `mainStatus` (the main window's status bar) also gets the outcome of
    // each exchange, so that it is still there when the dialog has closed.
    // The blocks go through the site's `operations` as `caller`.
    TParaForm(DeskContext& context, const DeskServices& services, PasswordStore& passwords,
              ops::Operations& operations, const ops::Caller& caller,
              StatusSink* mainStatus = nullptr, QWidget* parent = nullptr);
    ~TParaForm() override;

    // The scan-order dialog and the password prompt come later in the order
    // of forms; they are handed over once they exist. Until then "自定义"
    // changes nothing and "内核字库" stays locked.
    void useDialogs(TScanForm& scanForm, TRegPassForm& passForm);

    // Opens the dialog for the current device: page 0, fresh id lists, the
    // sign's program boxes; then shows it modally (or, for tests, not).
    void openDialog();
    void setShowsModally(bool modal) { showsModally_ = modal; }

    // The page whose tab is visible.
    int shownPage() const;
    // The dialog's status bar: the sign it acts on (a permanent label
    // "signLabel") and the running exchange or the last outcome.
    QStatusBar* statusLine() const { return statusBar_; }

    BasicPage& basicPage() { return basic_; }
    ProgramGroupPage& programGroups() { return groups_; }
    IoOutputPage& ioOutput() { return io_; }
    ExtendedPage& extendedPage() { return extended_; }
    // "内核字库": firmware and font libraries.
    FirmwareFontPage& firmwarePage() { return *firmwarePage_; }

public Q_SLOTS:
    // The five page buttons; "内核字库" asks for the page password first.
    void PageButtonClick(int page);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The dialog's own status line, passed on to the main window's.
    class StatusLine : public StatusSink {
    public:
        StatusLine(TParaForm& form, StatusSink* main) : form_(form), main_(main) {}
        void showStatus(const QString& text) override;
        void setBusy(bool busy) override;

    private:
        TParaForm& form_;
        StatusSink* main_;
    };

    void buildBasicPage(QWidget* page);
    void buildCommPage(QWidget* page);
    void buildProgramPage(QWidget* page);
    void buildExtendedPage(QWidget* page);
    void buildFirmwarePage(QWidget* page);
    void showPage(int page);
    void prepareOpening();

    DisplayControls displayControls() const;
    void setDisplayControls(const DisplayControls& c);
    SerialControls serialControls() const;
    void setSerialControls(const SerialControls& c);
    NetworkControls networkControls() const;
    void setNetworkControls(const NetworkControls& c);
    ProgramBoxes programBoxes() const;
    void setProgramBoxes(const ProgramBoxes& boxes);
    IoControls ioControls() const;
    void setIoControls(const IoControls& c);
    void applyWorkMode(int mode);
    void applySlotMode(int slot, int mode);
    BrightnessControls brightnessControls() const;
    void setBrightnessControls(const BrightnessControls& c);
    ScreenPowerControls screenPowerControls() const;
    void setScreenPowerControls(const ScreenPowerControls& c);
    RestartControls restartControls() const;
    void setRestartControls(const RestartControls& c);

    DeskContext& context_;
    DeskServices services_;
    ops::Operations& operations_;
    const ops::Caller& caller_;
    TScanForm* scanForm_ = nullptr;
    TRegPassForm* passForm_ = nullptr;
    PasswordStore& passwords_;
    StatusLine status_;
    std::unique_ptr<BlockChannel> channel_;
    ParamExchange exchange_;
    BasicPage basic_;
    CommPage comm_;
    ProgramGroupPage groups_;
    IoOutputPage io_;
    ExtendedPage extended_;
    bool showsModally_ = true;

    std::array<QToolButton*, 5> pageButtons_{};
    QTabWidget* pages_ = nullptr;
    QStatusBar* statusBar_ = nullptr;
    QLabel* signLabel_ = nullptr;

    // 基本参数
    QLineEdit *width_ = nullptr, *height_ = nullptr, *blanking_ = nullptr;
    QComboBox *panelType_ = nullptr, *dotOrder_ = nullptr, *dataPolarity_ = nullptr,
              *oePolarity_ = nullptr, *decoderOutput_ = nullptr, *scanMode_ = nullptr,
              *dataRows_ = nullptr, *scanOrder_ = nullptr;
    QComboBox *zone_ = nullptr, *crossing_ = nullptr;
    QLineEdit *iap_ = nullptr, *app_ = nullptr;
    // 通讯参数
    QComboBox *baudRate_ = nullptr, *parity_ = nullptr, *stopBits_ = nullptr;
    QLineEdit* serialTimeout_ = nullptr;
    QComboBox *workMode_ = nullptr, *protocol_ = nullptr;
    QLineEdit *ip_ = nullptr, *mask_ = nullptr, *gateway_ = nullptr, *port_ = nullptr,
              *serverIp_ = nullptr, *serverPort_ = nullptr;
    // 节目参数
    QComboBox *portMode_ = nullptr, *programPort_ = nullptr;
    QCheckBox* selectAll_ = nullptr;
    std::array<QCheckBox*, 64> programBoxes_{};
    QComboBox *ioPort_ = nullptr, *ioWorkMode_ = nullptr, *ioValue_ = nullptr;
    QLabel* ioValueLabel_ = nullptr;
    QGroupBox* ioSlotGroup_ = nullptr;
    std::array<QTimeEdit*, 4> ioSlotEnd_{};
    std::array<QComboBox*, 4> ioSlotMode_{}, ioSlotValue_{};
    // 扩展参数
    QComboBox *adjustMode_ = nullptr, *level_ = nullptr;
    std::array<QComboBox*, 4> brightnessHour_{}, brightnessMinute_{}, brightnessLevel_{};
    QComboBox *powerMode_ = nullptr, *powerCommand_ = nullptr, *offPeriod_ = nullptr;
    QComboBox *offStartHour_ = nullptr, *offStartMinute_ = nullptr, *offEndHour_ = nullptr,
              *offEndMinute_ = nullptr;
    QCheckBox* restartEnabled_ = nullptr;
    QComboBox *restartHour_ = nullptr, *restartMinute_ = nullptr;
    // 内核字库
    FirmwareFontPage* firmwarePage_ = nullptr;
};

}  // namespace glow
