// "操作日志": the operation log window, thin over LogBrowser. The page
// "操作记录" filters the entries by time range, sign, zone, operation,
// result and user, shows them newest first a page at a time and exports
// the selection to CSV; the page "可用率" draws each sign's day as a bar of
// online, offline and unknown time with its availability.
//
// Controls by object name: "Tabs"; "FromEdit", "ToEdit", "SignBox",
// "ZoneBox", "OperationBox", "ResultBox", "UserBox", "QueryButton",
// "ExportButton", "LogTable", "DetailText", "PreviousButton", "PageLabel",
// "NextButton"; "DayEdit", "DayButton", "AvailabilityChart"; "StatusLabel".
#pragma once

#include <QDialog>
#include <QWidget>
#include <memory>
#include <vector>

#include "core/common/desk_context.h"
#include "core/common/services.h"
#include "core/oplog/availability.h"
#include "core/oplog/log_browser.h"

class QComboBox;
class QDateEdit;
class QDateTimeEdit;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QTabWidget;

namespace glow {

// A day of every sign: the name, a bar from midnight to midnight and the
// percentage, with the hours above and a legend below.
class AvailabilityChart : public QWidget {
    Q_OBJECT
public:
    explicit AvailabilityChart(QWidget* parent = nullptr);
    void setDay(qint64 fromMs, qint64 toMs, std::vector<oplog::Timeline> timelines);
    const std::vector<oplog::Timeline>& timelines() const { return timelines_; }
    QSize sizeHint() const override;
    // "08:00-12:30 在线" lines of row `row`.
    QString rowText(int row) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QRect barRect(int row) const;

    qint64 fromMs_ = 0, toMs_ = 0;
    std::vector<oplog::Timeline> timelines_;
};

class TOpLogForm : public QDialog {
    Q_OBJECT
public:
    TOpLogForm(DeskContext& context, const DeskServices& services,
               const oplog::DatabaseSetting& database, QWidget* parent = nullptr);
    ~TOpLogForm() override;

    // Shows the window with the last 7 days queried.
    void openWindow();

    void QueryButtonClick();
    void ExportButtonClick();
    void PreviousButtonClick();
    void NextButtonClick();
    void DayButtonClick();

    LogBrowser& browser() { return browser_; }
    LogTableModel& model() { return model_; }

private:
    void createControls();
    void fillLists();
    oplog::LogFilter readFilter() const;
    void showPage();
    void showError(const QString& what);
    void showSelected();

    DeskContext& context_;
    DeskServices services_;
    LogBrowser browser_;
    LogTableModel model_;

    QTabWidget* tabs_ = nullptr;
    QDateTimeEdit* from_ = nullptr;
    QDateTimeEdit* to_ = nullptr;
    QComboBox* sign_ = nullptr;
    QComboBox* zone_ = nullptr;
    QComboBox* operation_ = nullptr;
    QComboBox* result_ = nullptr;
    QComboBox* user_ = nullptr;
    QTableView* table_ = nullptr;
    QPlainTextEdit* detail_ = nullptr;
    QPushButton* previous_ = nullptr;
    QPushButton* next_ = nullptr;
    QLabel* page_ = nullptr;
    QDateEdit* day_ = nullptr;
    AvailabilityChart* chart_ = nullptr;
    QLabel* status_ = nullptr;
};

}  // namespace glow
