// "时间形式": the clock format dialog of the area editor, thin over the clock
// format logic (clock_format.h). One instance lives for the whole run.
//
// Controls by object name (label in brackets): "ComboBox1" (类型), "Edit1"
// (前缀), "ComboBox2" (颜色); the date row "CheckBox1" (年, tag 10),
// "CheckBox2" (月, 11), "CheckBox3" (日, 12), "ComboBox3" (分割符),
// "ComboBox4" (过渡符); the time row "CheckBox4" (时, 13), "CheckBox5" (分,
// 14), "CheckBox6" (秒, 15, never shown), "ComboBox5" (分割符), "ComboBox6"
// (过渡符); the week row "CheckBox7" (星期, 16), "ComboBox7" (分割符);
// "Button1" (确定), "Button2" (取消).
#pragma once

#include <QDialog>
#include <array>

#include "core/common/desk_context.h"
#include "core/common/services.h"
#include "core/content/area_editor.h"
#include "core/content/clock_format.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace glow {

class TEditWordForm;

class TDevTimeForm : public QDialog, public ClockFormat {
    Q_OBJECT
public:
    // Becomes the editor's clock dialog.
    TDevTimeForm(DeskContext& context, const DeskServices& services, TEditWordForm& editor,
                 QWidget* parent = nullptr);

    // ClockFormat: the editor's hooks.
    bool onScreen() const override { return isVisible(); }
    void showDialog() override;
    void loadAndApply() override;

    // Tests show the dialog without a modal loop.
    void setShowsModally(bool modal) { showsModally_ = modal; }

    // The controls as the logic sees them, and back.
    ClockControls controls() const;
    void showControls(const ClockControls& controls);

    // The load step: the current area's content type and markup into the controls.
    void loadArea();
    // The apply step ("确定"). Returns whether a markup was stored.
    bool apply();

public Q_SLOTS:
    void ComboBox1Change(int index);  // calendar
    void ComboBox2Change(int index);  // colour
    void Button1Click();              // 确定
    void Button2Click();              // 取消

protected:
    void showEvent(QShowEvent* event) override;

private:
    const AreaRecord* currentArea() const;
    void enableByCalendar(int calendar);
    QDateTime now() const;

    DeskContext& context_;
    DeskServices services_;
    TEditWordForm& editForm_;
    bool showsModally_ = true;

    QComboBox *calendar_ = nullptr, *colour_ = nullptr;
    QLineEdit* prefix_ = nullptr;
    // Year, month, day, hour, minute, second, weekday.
    std::array<QCheckBox*, 7> boxes_{};
    QComboBox *dateSeparator_ = nullptr, *dateTransition_ = nullptr;
    QComboBox *timeSeparator_ = nullptr, *timeTransition_ = nullptr;
    QComboBox* weekdayWord_ = nullptr;
};

}  // namespace glow
