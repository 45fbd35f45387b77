// "预览界面": plays the main window's current program as the sign would show
// it, thin over PreviewModel. One instance lives for the whole run.
//
// Controls by object name: "ScrollBox1" (silver) holding "Panel2" (the sign,
// black); "Panel1" at the bottom with "SpeedButton1" (play), "SpeedButton2"
// (stop), "SpeedButton3" (stop and close), the export length "SpinBox1"
// (seconds) and "SpeedButton4" ("导出": a GIF of the playback from its start,
// or a PNG of what is shown now). Area view i (0..4): "AreaPanel<i>" (tag
// 10 + i, child of Panel2), in it "Picture<i>" (tag 30 + i) and "Cover<i>"
// (tag 20 + i, above the picture), and the timer "Timer<i>" (tag 40 + i).
#pragma once

#include <QDialog>
#include <array>

#include "core/common/desk_context.h"
#include "core/common/services.h"
#include "core/content/preview_export.h"
#include "core/content/preview_model.h"

class QFrame;
class QLabel;
class QScrollArea;
class QSpinBox;
class QTimer;
class QToolButton;

namespace glow {

class TPreViewForm : public QDialog {
    Q_OBJECT
public:
    TPreViewForm(DeskContext& context, const DeskServices& services, QWidget* parent = nullptr);

    // Shows the dialog modally on the current device (nothing without one).
    void openPreview();

    const PreviewModel& model() const { return model_; }
    // The frame that is on screen now.
    QImage currentFrame() const;

public Q_SLOTS:
    void SpeedButton1Click();  // play
    void SpeedButton2Click();  // stop
    void SpeedButton3Click();  // stop and close
    void SpeedButton4Click();  // export
    // The shared tick handler of the five area timers: the view is the
    // timer's tag - 40.
    void TimerTimer();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct AreaView {
        QFrame* panel = nullptr;
        QFrame* cover = nullptr;
        QLabel* picture = nullptr;
        QTimer* timer = nullptr;
    };

    void placeSign();
    void hideViews();
    void stopTimers();
    void showView(int i);
    PreviewInput currentInput() const;

    DeskContext& context_;
    DeskServices services_;
    PreviewModel model_;
    PreviewPictures pictures_;
    QSize sign_;
    int device_ = -1;
    int program_ = -1;

    QScrollArea* scrollBox_ = nullptr;
    QWidget* canvas_ = nullptr;
    QFrame* signPanel_ = nullptr;
    QFrame* buttonPanel_ = nullptr;
    QSpinBox* seconds_ = nullptr;
    std::array<AreaView, kPreviewViews> views_{};
};

}  // namespace glow
