// Parts shared by the three site dialogs: their grids, their labelled fields
// and how an edit's outcome reaches the user.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QComboBox;
class QDialog;
class QGridLayout;
class QHBoxLayout;
class QLayout;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QWidget;

namespace glow {

class MessageService;
struct SiteOutcome;

namespace site_form {

// A read-only grid of `rows` rows with these column titles; whole rows are
// selected, one at a time.
QTableWidget* makeGrid(QWidget* parent, const char* objectName, int rows,
                       const QStringList& columns);
// The text of a cell, empty when the cell has no item.
QString cellText(const QTableWidget* grid, int row, int column);
// Calls `chosen` with the row the operator picks, by mouse or keyboard, and
// with -1 when the selection is cleared. Clicking the selected row again
// calls it too, so that the fields return to the row's entry.
void onRowChosen(QTableWidget* grid, QWidget* receiver, std::function<void(int row)> chosen);
// The selected row, or -1. Change and delete act on it, so that they reach
// the entry the operator sees highlighted, never a row merely focused.
int selectedRow(const QTableWidget* grid);
// Selects the row whose cell in `column` carries entry `entry` (kEntryRole)
// and shows it; with no such row the selection is cleared. Either way the
// grid's row handler runs, so fields and selection describe the same entry.
void selectEntry(QTableWidget* grid, int column, int entry);
// No row selected, without running the row handler.
void clearSelection(QTableWidget* grid);
// The table entry a row stands for, kept on one of its cells.
inline constexpr int kEntryRole = Qt::UserRole;
// The dialog's column: fields, buttons, then the grid taking the rest.
void arrange(QDialog* dialog, QLayout* fields, QLayout* buttons, QTableWidget* grid, int width,
             int height);
// Empties every cell.
void clearGrid(QTableWidget* grid);
void setCell(QTableWidget* grid, int row, int column, const QString& text);

// A caption and a field in the given cell pair of a grid layout.
QLineEdit* addEdit(QGridLayout* layout, int row, int column, const char* caption,
                   const char* objectName);
QComboBox* addList(QGridLayout* layout, int row, int column, const char* caption,
                   const char* objectName, const QStringList& items);
QPushButton* makeButton(QWidget* parent, const char* caption, const char* objectName);
// The dialog's button row: "添加", "修改", "删除", the extra buttons, then
// "取消", which closes the dialog.
QHBoxLayout* editButtons(QDialog* dialog, std::function<void()> add, std::function<void()> change,
                         std::function<void()> remove, const QList<QPushButton*>& extra = {});

// "0" .. "255".
QStringList byteNumbers();

// Success and refusal texts as an information box, the conversion error as
// the standard one; nothing for a silent outcome.
void report(MessageService& messages, QWidget* parent, const SiteOutcome& outcome);

}  // namespace site_form
}  // namespace glow
