/*
 * Shows the operation log in a non-modal window with two tabs: a filtered, paged table of entries
 * with a detail text, and a chart of each sign's states over one day. openWindow refreshes the
 * filter lists and then runs both queries. The entry buttons go through browser_, which keeps the
 * current page and the last error, and showPage copies that page into model_ and the paging
 * controls. The day query hands its timelines to AvailabilityChart, whose painting and tooltips
 * both work from that stored day.
 */
#include "desk/oplog/oplog_form.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTableView>
#include <QToolTip>
#include <QVBoxLayout>

#include "core/common/file_dialogs.h"
#include "core/common/gbk.h"
#include "core/common/message_service.h"
#include "core/site/ccust.h"

namespace glow {

namespace {

// These sizes in pixels are shared by sizeHint, barRect, paintEvent and the tooltip lookup, so a
// row is found under the mouse where it was painted. Row 2, for example, begins at 8 + 22 + 2 * 26
// = 82.
constexpr int kNameWidth = 130;
constexpr int kPercentWidth = 80;
constexpr int kRowHeight = 26;
constexpr int kHeaderHeight = 22;
constexpr int kLegendHeight = 28;
constexpr int kMargin = 8;

// Unknown leaves the switch and gets the grey at the end. Without a default label, a compiler can
// warn when a state is added and not handled.
QColor stateColour(oplog::SignState state) {
    switch (state) {
        case oplog::SignState::Online:
            return QColor(0x2e, 0xa0, 0x43);
        case oplog::SignState::Offline:
            return QColor(0xd0, 0x30, 0x30);
        case oplog::SignState::Unknown:
            break;
    }
    return QColor(0xb8, 0xb8, 0xb8);
}

// A timeline without a percentage shows a dash, which keeps it apart from a real 0.0%.
QString percentText(const oplog::Timeline& t) {
    const std::optional<double> p = t.percent();
    return p ? QString::number(*p, 'f', 1) + QLatin1Char('%') : QStringLiteral("—");
}

// The conversion uses the computer's local time zone, so the tooltip shows wall-clock times.
QString clockText(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm"));
}

}  // namespace

// ---------------------------------------------------------------- chart

AvailabilityChart::AvailabilityChart(QWidget* parent) : QWidget(parent) {
    setObjectName("AvailabilityChart");
    setMouseTracking(true);
    // The vertical policy is fixed because the height follows from the number of signs, while
    // extra width goes to the bars.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void AvailabilityChart::setDay(qint64 fromMs, qint64 toMs, std::vector<oplog::Timeline> timelines) {
    fromMs_ = fromMs;
    toMs_ = toMs;
    timelines_ = std::move(timelines);
    // The timelines must be stored first, because sizeHint counts them. The minimum height makes
    // the surrounding scroll area scroll when there are many signs, instead of squeezing the rows.
    setMinimumHeight(sizeHint().height());
    updateGeometry();
    update();
}

QSize AvailabilityChart::sizeHint() const {
    // Three signs give a height of 8 + 22 + 3 * 26 + 28 + 8 = 144. At least one row is counted,
    // which leaves room for the notice shown when there are no signs.
    return {kNameWidth + kPercentWidth + 480 + 2 * kMargin,
            kMargin + kHeaderHeight + int(std::max<size_t>(timelines_.size(), 1)) * kRowHeight +
                kLegendHeight + kMargin};
}

QRect AvailabilityChart::barRect(int row) const {
    const int left = kMargin + kNameWidth;
    // The bar takes what the name and percentage columns leave: a widget 706 wide gives 706 - 138
    // - 80 - 8 = 480. The lower limit of 10 keeps the width positive in a very narrow widget.
    const int width = std::max(10, this->width() - left - kPercentWidth - kMargin);
    return {left, kMargin + kHeaderHeight + row * kRowHeight + 4, width, kRowHeight - 8};
}

QString AvailabilityChart::rowText(int row) const {
    if (row < 0 || row >= int(timelines_.size())) return {};
    const oplog::Timeline& t = timelines_[size_t(row)];
    QStringList lines{QStringLiteral("%1 可用率 %2").arg(t.sign, percentText(t))};
    // A segment that reaches the end of the day is written as ending at 24:00, since clockText
    // would print the next midnight as 00:00.
    for (const oplog::Segment& s : t.segments)
        lines << QStringLiteral("%1-%2 %3")
                     .arg(clockText(s.fromMs),
                          s.toMs >= toMs_ ? QStringLiteral("24:00") : clockText(s.toMs),
                          oplog::stateName(s.state));
    return lines.join(QLatin1Char('\n'));
}

void AvailabilityChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().base());
    // At least 1, so that an empty time range does not lead to a division by zero in xOf.
    const qint64 span = std::max<qint64>(1, toMs_ - fromMs_);
    // Every bar has the same left edge and width, so row 0 can serve as the time axis for all of
    // them.
    const QRect first = barRect(0);
    // Maps a time to a pixel in proportion to the span. On a 24-hour day with a bar of 480 pixels,
    // six hours after the start lies 120 pixels from the left edge.
    auto xOf = [&](qint64 ms) {
        return first.left() + int(double(ms - fromMs_) / double(span) * first.width());
    };

    // The hours: a tick every hour, a number every three.
    p.setPen(palette().color(QPalette::Text));
    // The numbers count hours since fromMs_. A 24-hour day gets 25 ticks, 0 to 24, with labels at
    // 0, 3, 6 and so on up to 24.
    const int hours = int(span / 3600000);
    for (int h = 0; h <= hours; ++h) {
        const int x = xOf(fromMs_ + qint64(h) * 3600000);
        p.drawLine(x, kMargin + kHeaderHeight - 4, x, kMargin + kHeaderHeight);
        if (h % 3 == 0)
            p.drawText(QRect(x - 20, kMargin, 40, kHeaderHeight - 4), Qt::AlignCenter,
                       QString::number(h));
    }
    if (timelines_.empty()) {
        p.drawText(QRect(first.left(), first.top(), first.width(), first.height()), Qt::AlignCenter,
                   QStringLiteral("无大屏"));
    }
    for (int row = 0; row < int(timelines_.size()); ++row) {
        const oplog::Timeline& t = timelines_[size_t(row)];
        const QRect bar = barRect(row);
        p.setPen(palette().color(QPalette::Text));
        p.drawText(QRect(kMargin, bar.top() - 4, kNameWidth - 6, kRowHeight),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   p.fontMetrics().elidedText(t.sign, Qt::ElideRight, kNameWidth - 6));
        // What has not happened yet stays empty.
        p.fillRect(bar, palette().color(QPalette::AlternateBase));
        for (const oplog::Segment& s : t.segments) {
            // Each segment is at least one pixel wide, so a short outage stays visible: one minute
            // on a 480-pixel day would be only a third of a pixel.
            const int x0 = xOf(s.fromMs), x1 = std::max(xOf(s.toMs), x0 + 1);
            p.fillRect(QRect(x0, bar.top(), x1 - x0, bar.height()), stateColour(s.state));
        }
        p.setPen(palette().color(QPalette::Mid));
        // drawRect with a one-pixel pen covers one pixel more than the rectangle's width and
        // height, so the frame is shrunk to stay on the bar.
        p.drawRect(bar.adjusted(0, 0, -1, -1));
        p.setPen(palette().color(QPalette::Text));
        p.drawText(QRect(bar.right() + 6, bar.top() - 4, kPercentWidth - 6, kRowHeight),
                   Qt::AlignRight | Qt::AlignVCenter, percentText(t));
    }
    // The legend.
    int x = kMargin + kNameWidth;
    // The legend sits below the last row, using the same minimum of one row as sizeHint, so it
    // stays within the reserved height.
    const int y =
        kMargin + kHeaderHeight + int(std::max<size_t>(timelines_.size(), 1)) * kRowHeight + 8;
    for (oplog::SignState state :
         {oplog::SignState::Online, oplog::SignState::Offline, oplog::SignState::Unknown}) {
        p.fillRect(QRect(x, y + 3, 14, 12), stateColour(state));
        p.setPen(palette().color(QPalette::Text));
        p.drawText(QRect(x + 18, y, 60, 18), Qt::AlignLeft | Qt::AlignVCenter,
                   oplog::stateName(state));
        // Each entry needs 78 pixels, an 18-pixel offset and 60 for the text, so a step of 80
        // keeps them apart.
        x += 80;
    }
    p.drawText(QRect(x, y, 260, 18), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("可用率 = 在线时间 / 已知时间"));
}

// Tooltips are handled here instead of through a fixed setToolTip text, because the text depends
// on the row under the mouse.
bool AvailabilityChart::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // This reverses the row layout of barRect: y = 90 gives (90 - 8 - 22) / 26 = 2.
        const int row = (help->pos().y() - kMargin - kHeaderHeight) / kRowHeight;
        // The check on y is needed because integer division rounds toward zero: y = 10 in the
        // header would give -20 / 26 = 0 and be taken for the first row.
        if (help->pos().y() >= kMargin + kHeaderHeight && row < int(timelines_.size()))
            QToolTip::showText(help->globalPos(), rowText(row), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

// ---------------------------------------------------------------- window

TOpLogForm::TOpLogForm(DeskContext& context, const DeskServices& services,
                       const oplog::DatabaseSetting& database, QWidget* parent)
    : QDialog(parent), context_(context), services_(services), browser_(database), model_(this) {
    setObjectName("OpLogForm");
    setWindowTitle(QStringLiteral("操作日志"));
    setWindowFlag(Qt::Window);
    setModal(false);
    resize(1000, 620);
    createControls();
}

TOpLogForm::~TOpLogForm() = default;

// Builds both tabs, with the connections last, when every control they use exists. The widgets
// belong to their Qt parents, so the members are plain pointers that need no deletion.
void TOpLogForm::createControls() {
    auto* column = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName("Tabs");
    column->addWidget(tabs_);
    status_ = new QLabel(this);
    status_->setObjectName("StatusLabel");
    column->addWidget(status_);

    // The entries.
    auto* entries = new QWidget(tabs_);
    auto* layout = new QVBoxLayout(entries);
    auto* filters = new QGridLayout;
    auto label = [&](const QString& text, int row, int col) {
        filters->addWidget(new QLabel(text, entries), row, col);
    };
    // The default range covers seven whole days including today: opened on the 10th, it runs from
    // the 4th at 00:00 to the 11th at 00:00.
    const QDateTime midnight(QDate::currentDate(), QTime(0, 0));
    from_ = new QDateTimeEdit(midnight.addDays(-6), entries);
    from_->setObjectName("FromEdit");
    to_ = new QDateTimeEdit(midnight.addDays(1), entries);
    to_->setObjectName("ToEdit");
    for (QDateTimeEdit* edit : {from_, to_}) {
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
        edit->setCalendarPopup(true);
    }
    sign_ = new QComboBox(entries);
    sign_->setObjectName("SignBox");
    // The box is editable so that a sign absent from the current device list can still be typed in
    // as a filter.
    sign_->setEditable(true);
    zone_ = new QComboBox(entries);
    zone_->setObjectName("ZoneBox");
    operation_ = new QComboBox(entries);
    operation_->setObjectName("OperationBox");
    result_ = new QComboBox(entries);
    result_->setObjectName("ResultBox");
    // readFilter goes by position, 1 for succeeded and 2 for failed, so the order of these items
    // must not change.
    result_->addItems({QStringLiteral("全部"), QStringLiteral("成功"), QStringLiteral("失败")});
    user_ = new QComboBox(entries);
    user_->setObjectName("UserBox");
    user_->setEditable(true);
    label(QStringLiteral("从"), 0, 0);
    filters->addWidget(from_, 0, 1);
    label(QStringLiteral("到"), 0, 2);
    filters->addWidget(to_, 0, 3);
    label(QStringLiteral("大屏"), 0, 4);
    filters->addWidget(sign_, 0, 5);
    label(QStringLiteral("区域"), 0, 6);
    filters->addWidget(zone_, 0, 7);
    label(QStringLiteral("操作"), 1, 0);
    filters->addWidget(operation_, 1, 1);
    label(QStringLiteral("结果"), 1, 2);
    filters->addWidget(result_, 1, 3);
    label(QStringLiteral("用户"), 1, 4);
    filters->addWidget(user_, 1, 5);
    auto* query = new QPushButton(QStringLiteral("查询"), entries);
    query->setObjectName("QueryButton");
    // As the dialog's default button, it can also be triggered with the Enter key.
    query->setDefault(true);
    auto* exportButton = new QPushButton(QStringLiteral("导出CSV"), entries);
    exportButton->setObjectName("ExportButton");
    filters->addWidget(query, 1, 6);
    filters->addWidget(exportButton, 1, 7);
    filters->setColumnStretch(5, 1);
    layout->addLayout(filters);

    table_ = new QTableView(entries);
    table_->setObjectName("LogTable");
    table_->setModel(&model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(table_, 1);
    detail_ = new QPlainTextEdit(entries);
    detail_->setObjectName("DetailText");
    detail_->setReadOnly(true);
    detail_->setMaximumHeight(90);
    layout->addWidget(detail_);
    auto* paging = new QHBoxLayout;
    previous_ = new QPushButton(QStringLiteral("上一页"), entries);
    previous_->setObjectName("PreviousButton");
    page_ = new QLabel(entries);
    page_->setObjectName("PageLabel");
    next_ = new QPushButton(QStringLiteral("下一页"), entries);
    next_->setObjectName("NextButton");
    paging->addWidget(previous_);
    page_->setAlignment(Qt::AlignCenter);
    paging->addWidget(page_, 1);
    paging->addWidget(next_);
    layout->addLayout(paging);
    tabs_->addTab(entries, QStringLiteral("操作记录"));

    // The day of every sign.
    auto* days = new QWidget(tabs_);
    auto* dayLayout = new QVBoxLayout(days);
    auto* pick = new QHBoxLayout;
    pick->addWidget(new QLabel(QStringLiteral("日期"), days));
    day_ = new QDateEdit(QDate::currentDate(), days);
    day_->setObjectName("DayEdit");
    day_->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    day_->setCalendarPopup(true);
    pick->addWidget(day_);
    auto* dayButton = new QPushButton(QStringLiteral("查询"), days);
    dayButton->setObjectName("DayButton");
    pick->addWidget(dayButton);
    pick->addStretch(1);
    dayLayout->addLayout(pick);
    auto* scroll = new QScrollArea(days);
    // The chart is stretched to the width of the viewport, while the minimum height it sets in
    // setDay brings up the vertical scroll bar.
    scroll->setWidgetResizable(true);
    scroll->setBackgroundRole(QPalette::Base);
    chart_ = new AvailabilityChart(scroll);
    scroll->setWidget(chart_);
    dayLayout->addWidget(scroll, 1);
    tabs_->addTab(days, QStringLiteral("可用率"));

    connect(query, &QPushButton::clicked, this, &TOpLogForm::QueryButtonClick);
    connect(exportButton, &QPushButton::clicked, this, &TOpLogForm::ExportButtonClick);
    connect(previous_, &QPushButton::clicked, this, &TOpLogForm::PreviousButtonClick);
    connect(next_, &QPushButton::clicked, this, &TOpLogForm::NextButtonClick);
    connect(dayButton, &QPushButton::clicked, this, &TOpLogForm::DayButtonClick);
    // This must come after setModel, which gives the view a new selection model; a connection to
    // the earlier one would miss the table's selection changes.
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { showSelected(); });
}

// Rebuilds the four lists from the current site, the known operations and the recent users, and
// puts the former choices back. The entry for "all" comes first in each, so an index above 0 means
// a real restriction.
void TOpLogForm::fillLists() {
    const QString sign = sign_->currentText(), user = user_->currentText();
    // The choices are read before any list is cleared. On the first call the boxes are empty,
    // giving empty texts and an index of -1, which the lines below turn into the "all" entry.
    const int zone = zone_->currentIndex(), operation = operation_->currentIndex();
    sign_->clear();
    sign_->addItem(QStringLiteral("全部"));
    for (const DeviceRecord& d : context_.site.devices)
        if (d.inUse()) sign_->addItem(fromGbk(fieldBytes(d.name)));
    // In an editable box this sets the text even when no item matches, so a typed name survives
    // the refresh.
    sign_->setCurrentText(sign.isEmpty() ? QStringLiteral("全部") : sign);
    zone_->clear();
    // Each entry carries its zone number as data, because unused zones are left out and the
    // position does not give the number. With only zones 0 and 5 in use, zone 5 is at position 2.
    zone_->addItem(QStringLiteral("全部"), -1);
    for (int z = 0; z < kZoneCount; ++z)
        if (context_.site.zones[z].inUse())
            zone_->addItem(QStringLiteral("%1 %2").arg(z).arg(
                               fromGbk(fieldBytes(context_.site.zones[z].name))),
                           z);
    // The index is limited to the entries now present: -1 becomes 0, and 7 in a list of four
    // becomes 3.
    zone_->setCurrentIndex(std::max(0, std::min(zone, zone_->count() - 1)));
    operation_->clear();
    operation_->addItem(QStringLiteral("全部"));
    // The user sees the label, while the key stored as data is what readFilter puts into the
    // filter.
    for (const oplog::OperationInfo& info : oplog::operations())
        operation_->addItem(QString::fromUtf8(info.label), QString::fromLatin1(info.key));
    operation_->setCurrentIndex(std::max(0, operation));
    user_->clear();
    user_->addItem(QStringLiteral("全部"));
    // The clock gives seconds and the log works in milliseconds, hence the factor of 1000.
    user_->addItems(browser_.recentUsers(services_.clock.nowSeconds() * 1000));
    user_->setCurrentText(user.isEmpty() ? QStringLiteral("全部") : user);
}

// A restriction is set only where the user chose something other than "all"; the other fields keep
// the filter's defaults. The time range is always set.
oplog::LogFilter TOpLogForm::readFilter() const {
    oplog::LogFilter f;
    f.sinceMs = from_->dateTime().toMSecsSinceEpoch();
    f.untilMs = to_->dateTime().toMSecsSinceEpoch();
    const QString all = QStringLiteral("全部");
    if (const QString s = sign_->currentText().trimmed(); s != all) f.sign = s;
    // The position decides, not the number, since zone 0 is a valid zone and must not be mistaken
    // for no choice.
    if (const int z = zone_->currentData().toInt(); zone_->currentIndex() > 0) f.zone = z;
    if (operation_->currentIndex() > 0) f.operation = operation_->currentData().toString();
    f.result = result_->currentIndex() == 1   ? oplog::LogFilter::Result::Succeeded
               : result_->currentIndex() == 2 ? oplog::LogFilter::Result::Failed
                                              : oplog::LogFilter::Result::Any;
    if (const QString u = user_->currentText().trimmed(); u != all) f.user = u;
    return f;
}

// The lists come first because the entry query reads its filter from them. Calling this on an open
// window brings it to the front and refreshes both tabs.
void TOpLogForm::openWindow() {
    fillLists();
    show();
    raise();
    activateWindow();
    QueryButtonClick();
    DayButtonClick();
}

// The reason is read from browser_ at this moment, so the call belongs directly after the step
// that failed.
void TOpLogForm::showError(const QString& what) {
    status_->setText(QStringLiteral("%1: %2").arg(what, browser_.error()));
}

void TOpLogForm::showPage() {
    model_.setEntries(browser_.entries());
    table_->resizeColumnsToContents();
    // Rounds up to whole pages: 101 entries at 50 a page give (101 + 49) / 50 = 3. With no entries
    // the result is 0, which the label shows as one page.
    const qint64 pages = (browser_.total() + browser_.pageSize() - 1) / browser_.pageSize();
    page_->setText(QStringLiteral("第%1页，共%2页，%3条")
                       .arg(browser_.pageNumber())
                       .arg(std::max<qint64>(pages, 1))
                       .arg(browser_.total()));
    previous_->setEnabled(browser_.hasPrevious());
    next_->setEnabled(browser_.hasNext());
    // The detail is emptied first because a page without entries selects no row, and the text of
    // an earlier entry would remain. Selecting row 0 then fills it again through showSelected.
    detail_->clear();
    if (!browser_.entries().empty()) table_->selectRow(0);
}

void TOpLogForm::showSelected() {
    const QModelIndex current = table_->currentIndex();
    // There is no current row after the table has been emptied, and the entry lookup below needs a
    // valid one.
    if (!current.isValid()) return;
    const oplog::LogEntry& e = model_.entry(current.row());
    // The summary is joined outside arg(), and the two texts share one call, so a percent sign in
    // any of them is kept as written.
    detail_->setPlainText(
        e.summary +
        QStringLiteral("\n结果: %1 %2\n提示: %3").arg(e.result).arg(e.resultText, e.message));
}

// Starts a new query with the filter as it stands now. showPage runs after a failure too, so the
// table and paging buttons agree with what browser_ holds.
void TOpLogForm::QueryButtonClick() {
    status_->clear();
    if (!browser_.query(readFilter())) showError(QStringLiteral("查询失败"));
    showPage();
}

// Paging goes through browser_ without reading the filter boxes, so edits made there take effect
// only with the next query.
void TOpLogForm::PreviousButtonClick() {
    if (!browser_.previous()) showError(QStringLiteral("查询失败"));
    showPage();
}

void TOpLogForm::NextButtonClick() {
    if (!browser_.next()) showError(QStringLiteral("查询失败"));
    showPage();
}

void TOpLogForm::ExportButtonClick() {
    const QString path = services_.files.saveFile(
        this, QStringLiteral("导出CSV"),
        QDir(context_.site.dataDir()).filePath(QStringLiteral("操作日志.csv")),
        QStringLiteral("CSV文件 (*.csv)"));
    // An empty path means that the file dialog was cancelled, so nothing is written and no message
    // appears.
    if (path.isEmpty()) return;
    // Only the path is passed; the filter boxes are not read here, so changes made since the last
    // query do not affect the export.
    if (!browser_.exportCsv(path)) {
        services_.messages.error(this, QStringLiteral("导出失败: %1").arg(browser_.error()));
        return;
    }
    services_.messages.inform(this, QStringLiteral("导出成功"));
}

// Collects the names of the devices in use, asks browser_ for their timelines on the chosen day
// and gives them to the chart. The current time goes along with the request, so the part of today
// still to come can be told from the past.
void TOpLogForm::DayButtonClick() {
    status_->clear();
    QStringList signs;
    for (const DeviceRecord& d : context_.site.devices)
        if (d.inUse()) signs << fromGbk(fieldBytes(d.name));
    const QDate day = day_->date();
    // The chart's axis uses the bounds of the same day that is queried below, so segments and hour
    // ticks line up.
    const auto [from, to] = oplog::dayRange(day);
    std::optional<std::vector<oplog::Timeline>> timelines =
        browser_.availability(day, signs, services_.clock.nowSeconds() * 1000);
    if (!timelines) {
        showError(QStringLiteral("查询失败"));
        // An empty list stands in for the failed result, since dereferencing an empty optional is
        // undefined. It also clears the previous day's bars, which would otherwise remain under
        // the newly chosen date.
        timelines.emplace();
    }
    chart_->setDay(from, to, std::move(*timelines));
}

}  // namespace glow
