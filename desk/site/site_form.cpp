/*
 * Supplies the grids, labelled fields and buttons that the site dialogs are put together from, and
 * ties grid rows to table entries. A dialog stores the table index under kEntryRole on one cell of
 * a row; selectEntry() finds the row by that index, and the resulting signal reaches the handler
 * installed by onRowChosen(). clearSelection() blocks the grid's signals, so that handler stays
 * quiet. The helpers hold no state of their own: selection, texts and indexes live in the widgets
 * passed in.
 */
#include "desk/site/site_form.h"

#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/common/message_service.h"
#include "core/site/site_registry.h"

namespace glow::site_form {

QTableWidget* makeGrid(QWidget* parent, const char* objectName, int rows,
                       const QStringList& columns) {
    // The new grid has rows but no items, so item() returns null until setCell() has filled a
    // cell. cellText() and clearGrid() test for that.
    auto* grid = new QTableWidget(rows, int(columns.size()), parent);
    grid->setObjectName(objectName);
    grid->setHorizontalHeaderLabels(columns);
    grid->verticalHeader()->hide();
    grid->verticalHeader()->setDefaultSectionSize(20);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->horizontalHeader()->setStretchLastSection(true);
    return grid;
}

void onRowChosen(QTableWidget* grid, QWidget* receiver, std::function<void(int row)> chosen) {
    // Needed for a click on the row already selected, where the selection does not change and the
    // second signal stays silent. A click on another row raises both signals, so the handler must
    // tolerate running twice for one choice.
    QObject::connect(grid, &QTableWidget::cellClicked, receiver,
                     [chosen](int row, int) { chosen(row); });
    // Keyboard moves and programmatic choices change the selection; a row
    // that only has the focus frame (tabbing into the grid) is not chosen.
    QObject::connect(grid, &QTableWidget::itemSelectionChanged, receiver,
                     [grid, chosen] { chosen(selectedRow(grid)); });
}

int selectedRow(const QTableWidget* grid) {
    // selectedRows() lists rows that are selected in full; with the modes set in makeGrid() that
    // is one row at most.
    const QModelIndexList rows = grid->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void clearSelection(QTableWidget* grid) {
    // Holds back the grid's own signals until return. The selection model is a separate object and
    // still reports to the view, so the highlight disappears as usual.
    QSignalBlocker quiet(grid);
    grid->clearSelection();
    // clearSelection() leaves the current cell where it was, and with it the focus frame, so it is
    // reset separately.
    grid->setCurrentCell(-1, -1);
}

void selectEntry(QTableWidget* grid, int column, int entry) {
    // From a clean slate, so that the handler runs even for the row that
    // was selected before.
    clearSelection(grid);
    for (int row = 0; row < grid->rowCount(); ++row) {
        const QTableWidgetItem* item = grid->item(row, column);
        // The empty text rules out rows that clearGrid() blanked but whose items still hold an
        // index. With entries 0, 1 and 2 in rows 0 to 2, deleting entry 0 moves 1 and 2 up to rows
        // 0 and 1, and the blank row 2 still carries 2.
        if (item && !item->text().isEmpty() && item->data(kEntryRole).toInt() == entry) {
            // Making the cell current selects its row, which raises itemSelectionChanged and so
            // runs the row handler.
            grid->setCurrentCell(row, column);
            grid->scrollToItem(item);
            return;
        }
    }
    // No row matched, and clearSelection() was silent, so the signal is raised by hand. The
    // handler then gets -1 from selectedRow() and can clear its fields.
    Q_EMIT grid->itemSelectionChanged();
}

QHBoxLayout* editButtons(QDialog* dialog, std::function<void()> add, std::function<void()> change,
                         std::function<void()> remove, const QList<QPushButton*>& extra) {
    auto* row = new QHBoxLayout;
    auto button = [&](const char* caption, const char* objectName, std::function<void()> clicked) {
        QPushButton* b = makeButton(dialog, caption, objectName);
        // The dialog is the context object, so the connection ends with it and the callback cannot
        // run on a destroyed dialog.
        QObject::connect(b, &QPushButton::clicked, dialog, std::move(clicked));
        row->addWidget(b);
    };
    button("添加", "AddButton", std::move(add));
    button("修改", "ChangeButton", std::move(change));
    button("删除", "DeleteButton", std::move(remove));
    // The extra buttons are only placed here; the caller has already created and connected them.
    for (QPushButton* b : extra) row->addWidget(b);
    button("取消", "CancelButton", [dialog] { dialog->reject(); });
    return row;
}

void arrange(QDialog* dialog, QLayout* fields, QLayout* buttons, QTableWidget* grid, int width,
             int height) {
    // Installs the column as the dialog's own layout. Fields made in a layout without a parent
    // have no parent widget so far; adding that layout below makes them children of the dialog,
    // which then owns them.
    auto* column = new QVBoxLayout(dialog);
    column->addLayout(fields);
    column->addLayout(buttons);
    column->addWidget(grid, 1);
    dialog->resize(width, height);
}

QString cellText(const QTableWidget* grid, int row, int column) {
    const QTableWidgetItem* item = grid->item(row, column);
    return item ? item->text() : QString();
}

void clearGrid(QTableWidget* grid) {
    // Only the texts go. The items stay with their data, including kEntryRole, so code that reads
    // the index must check the text first.
    for (int r = 0; r < grid->rowCount(); ++r)
        for (int c = 0; c < grid->columnCount(); ++c)
            if (QTableWidgetItem* item = grid->item(r, c)) item->setText({});
}

void setCell(QTableWidget* grid, int row, int column, const QString& text) {
    // An existing item is reused so that data stored on it is kept; a new one passes into the
    // grid's ownership.
    if (QTableWidgetItem* item = grid->item(row, column))
        item->setText(text);
    else
        grid->setItem(row, column, new QTableWidgetItem(text));
}

namespace {
// The caption takes `column` and the field the one after it, so two pairs side by side start at
// columns 0 and 2 and fill 0 to 3.
void addCaption(QGridLayout* layout, int row, int column, const char* caption, QWidget* field) {
    auto* label = new QLabel(QString::fromUtf8(caption), layout->parentWidget());
    label->setBuddy(field);
    layout->addWidget(label, row, column, Qt::AlignRight);
    layout->addWidget(field, row, column + 1);
}
}  // namespace

QLineEdit* addEdit(QGridLayout* layout, int row, int column, const char* caption,
                   const char* objectName) {
    auto* edit = new QLineEdit(layout->parentWidget());
    edit->setObjectName(objectName);
    addCaption(layout, row, column, caption, edit);
    return edit;
}

QComboBox* addList(QGridLayout* layout, int row, int column, const char* caption,
                   const char* objectName, const QStringList& items) {
    auto* list = new QComboBox(layout->parentWidget());
    list->setObjectName(objectName);
    list->addItems(items);
    // Adding items to an empty box makes the first one current; this takes the choice back, so
    // that none is shown until one is made.
    list->setCurrentIndex(-1);
    // Never squeezed below its longest item ("255"), with room to spare.
    list->setMinimumContentsLength(4);
    list->setSizePolicy(QSizePolicy::Minimum, list->sizePolicy().verticalPolicy());
    addCaption(layout, row, column, caption, list);
    return list;
}

QPushButton* makeButton(QWidget* parent, const char* caption, const char* objectName) {
    auto* button = new QPushButton(QString::fromUtf8(caption), parent);
    button->setObjectName(objectName);
    // Buttons in a dialog are auto-default unless told otherwise, and Enter in a line edit would
    // then press one of them, such as add or delete.
    button->setAutoDefault(false);
    return button;
}

QStringList byteNumbers() {
    QStringList numbers;
    for (int i = 0; i < 256; ++i) numbers << QString::number(i);
    return numbers;
}

void report(MessageService& messages, QWidget* parent, const SiteOutcome& outcome) {
    switch (outcome.kind) {
        case SiteOutcome::Kind::Nothing:
            break;
        case SiteOutcome::Kind::Done:
        // Success, refusal and failure share one kind of box, so the outcome's text alone tells
        // them apart.
        case SiteOutcome::Kind::Refused:
        case SiteOutcome::Kind::Failed:
            messages.inform(parent, outcome.text);
            break;
        case SiteOutcome::Kind::NotDecimal:
            messages.conversionError(parent, outcome.field, outcome.text);
            break;
    }
}

}  // namespace glow::site_form
