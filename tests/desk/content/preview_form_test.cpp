// "预览界面" on the offscreen platform: the sign's place in the scroll box,
// the views that play, the widgets following the model's ticks, stop, stop
// and close, the stand-in of a missing bitmap, and the export button.
#include <QFrame>
#include <QImageReader>
#include <QLabel>
#include <QScrollArea>
#include <QSpinBox>
#include <QTimer>

#include "clock_desk.h"
#include "desk/content/preview_form.h"

namespace glow::testing {
namespace {

// Drives the preview dialog through its named controls and checks what its widgets show. A test
// describes a sign with sign(), area() and writeShape(), shows the form and presses play; after
// that it advances the areas by hand through fire(), so the expected positions count ticks and not
// elapsed time. The description has to come before show() and play, since the sign's layout is
// checked after showing and the areas' panels after playing. The checks read panels, covers,
// pictures and timers by their numbered names, or the composed picture from currentFrame().
class PreviewForm : public ClockDesk {
protected:
    void SetUp() override { form = std::make_unique<TPreViewForm>(*context, services); }
    QFrame* frame(const QString& name) { return find<QFrame>(form.get(), name); }
    QLabel* picture(int i) { return find<QLabel>(form.get(), QStringLiteral("Picture%1").arg(i)); }
    QTimer* timer(int i) { return find<QTimer>(form.get(), QStringLiteral("Timer%1").arg(i)); }
    // A name that finds no button is passed over silently, so a renamed control shows up only in
    // the checks after the click.
    void click(const char* name) {
        if (auto* b = find<QAbstractButton>(form.get(), name)) b->click();
    }
    // One timeout of area view i's timer, as the event loop would deliver it.
    void fire(int i) { QMetaObject::invokeMethod(timer(i), "timeout"); }

    // Sign 128 x 32, two areas side by side: 0 moves left at speed 18 with a
    // red picture, 1 opens to the left at speed 1 and has no bitmap.
    void twoAreas() {
        sign(128, 32, 2);
        area(0).width = 64;
        area(0).contentWidth = 64;
        area(0).effect = 2;
        area(0).speed = 18;
        area(1).x = 64;
        area(1).width = 64;
        area(1).contentWidth = 64;
        area(1).effect = 6;
        area(1).speed = 1;
        QImage red(64, 32, QImage::Format_RGB32);
        red.fill(qRgb(255, 0, 0));
        writeShape(0, red);
    }

    std::unique_ptr<TPreViewForm> form;
};

TEST_F(PreviewForm, LayoutAndNamesOfTheDialog) {
    EXPECT_EQ(form->windowTitle(), QStringLiteral("预览界面"));
    EXPECT_EQ(form->size(), QSize(912, 442));
    EXPECT_NE(find<QScrollArea>(form.get(), "ScrollBox1"), nullptr);
    QFrame* bar = frame("Panel1");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->height(), 31);
    for (const char* name : {"SpeedButton1", "SpeedButton2", "SpeedButton3", "SpeedButton4"})
        EXPECT_NE(find<QAbstractButton>(bar, name), nullptr) << name;
    for (int i = 0; i < kPreviewViews; ++i) {
        QFrame* panel = frame(QStringLiteral("AreaPanel%1").arg(i));
        ASSERT_NE(panel, nullptr);
        // Each kind of widget has its own range of tags, ten apart: view 1 has 11 for the panel,
        // 21 for the cover, 31 for the picture and 41 for the timer.
        EXPECT_EQ(panel->property("tag").toInt(), 10 + i);
        EXPECT_EQ(panel->parent(), frame("Panel2"));
        EXPECT_EQ(find<QFrame>(panel, QStringLiteral("Cover%1").arg(i))->property("tag").toInt(),
                  20 + i);
        EXPECT_EQ(picture(i)->parent(), panel);
        EXPECT_EQ(picture(i)->property("tag").toInt(), 30 + i);
        EXPECT_EQ(timer(i)->property("tag").toInt(), 40 + i);
        EXPECT_FALSE(timer(i)->isActive());
    }
}

TEST_F(PreviewForm, SignIsCentredOrAtTheOriginWhenLarger) {
    sign(128, 32, 1);
    form->show();
    const QSize box = find<QScrollArea>(form.get(), "ScrollBox1")->viewport()->size();
    QFrame* panel2 = frame("Panel2");
    EXPECT_EQ(panel2->size(), QSize(128, 32));
    EXPECT_EQ(panel2->pos(), QPoint((box.width() - 128) / 2, (box.height() - 32) / 2));
    form->hide();

    // The same form is shown a second time, so the position must be worked out afresh at each
    // showing. Centring 2000 x 600 in this box would give negative offsets; the origin is expected
    // instead.
    sign(2000, 600, 1);
    form->show();
    EXPECT_EQ(panel2->pos(), QPoint(0, 0));
    EXPECT_EQ(panel2->size(), QSize(2000, 600));
    form->hide();
}

TEST_F(PreviewForm, PlayShowsTheProgramsAreasAndTicksMoveThem) {
    twoAreas();
    form->show();
    click("SpeedButton1");

    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(frame(QStringLiteral("AreaPanel%1").arg(i))->isVisible()) << i;
        EXPECT_TRUE(timer(i)->isActive()) << i;
        EXPECT_FALSE(picture(i)->isVisible()) << "before the first tick " << i;
    }
    for (int i = 2; i < kPreviewViews; ++i) {
        EXPECT_FALSE(frame(QStringLiteral("AreaPanel%1").arg(i))->isVisible()) << i;
        EXPECT_FALSE(timer(i)->isActive()) << i;
    }
    EXPECT_EQ(frame("AreaPanel1")->geometry(), QRect(64, 0, 64, 32));
    // Both intervals fit 5 * (speed + 1): speed 18 gives 95 and speed 1 gives 10.
    EXPECT_EQ(timer(0)->interval(), 95);
    EXPECT_EQ(timer(1)->interval(), 10);

    // The first tick puts the picture at 64, just past the area's right edge, and each further one
    // moves it a pixel left: 64, 63, 62.
    for (int t = 0; t < 3; ++t) fire(0);
    EXPECT_TRUE(picture(0)->isVisible());
    EXPECT_EQ(picture(0)->pos(), QPoint(62, 0));  // third tick: 64 - 2
    EXPECT_EQ(picture(0)->size(), QSize(64, 32));
    EXPECT_EQ(picture(0)->pixmap().toImage().pixel(5, 5), qRgb(255, 0, 0));

    fire(1);
    fire(1);
    QFrame* cover = frame("Cover1");
    EXPECT_TRUE(cover->isVisible());
    EXPECT_EQ(cover->pos(), QPoint(-1, 0));
    EXPECT_EQ(cover->size(), QSize(64, 32));
    // Missing bitmap: the grey stand-in instead of a black area.
    EXPECT_EQ(picture(1)->pixmap().toImage().pixel(5, 5), kMissingFill);

    EXPECT_EQ(form->currentFrame().pixel(63, 5), qRgb(255, 0, 0));  // area 0 at 62..
    EXPECT_EQ(form->currentFrame().pixel(61, 5), qRgb(0, 0, 0));

    click("SpeedButton2");
    EXPECT_FALSE(timer(0)->isActive());
    EXPECT_FALSE(timer(1)->isActive());
    // The signal is raised although the timer is off: a late tick must not move a stopped area.
    fire(0);
    EXPECT_EQ(picture(0)->pos(), QPoint(62, 0)) << "frozen";

    // Play again starts every area from its first step.
    click("SpeedButton1");
    EXPECT_FALSE(picture(0)->isVisible());
    fire(0);
    EXPECT_EQ(picture(0)->pos(), QPoint(64, 0));

    click("SpeedButton3");
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(timer(0)->isActive());
    EXPECT_FALSE(timer(1)->isActive());
}

TEST_F(PreviewForm, BlackEffectsStayBlack) {
    sign(64, 16, 1);
    area(0).effect = 11;
    QImage red(64, 16, QImage::Format_RGB32);
    red.fill(qRgb(255, 0, 0));
    writeShape(0, red);
    form->show();
    click("SpeedButton1");
    // The area has a red bitmap, so the black frame comes from the effect and not from a missing
    // picture.
    for (int t = 0; t < 20; ++t) fire(0);
    EXPECT_TRUE(frame("AreaPanel0")->isVisible());
    EXPECT_FALSE(picture(0)->isVisible());
    EXPECT_EQ(form->currentFrame().pixel(5, 5), qRgb(0, 0, 0));
    form->hide();
    EXPECT_FALSE(timer(0)->isActive()) << "closing stops the timers";
}

TEST_F(PreviewForm, ExportWritesAGifOrThePictureOnScreen) {
    twoAreas();
    form->show();
    click("SpeedButton1");
    find<QSpinBox>(form.get(), "SpinBox1")->setValue(2);

    files.answer(dir.filePath("out"));  // no suffix: a GIF
    click("SpeedButton4");
    EXPECT_EQ(messages.last(), QStringLiteral("导出成功"));
    ASSERT_EQ(files.requests().size(), 1u);
    EXPECT_EQ(files.requests()[0].kind, FileDialogScript::Kind::Save);
    QImageReader gif(dir.filePath("out.gif"));
    EXPECT_EQ(gif.size(), QSize(128, 32));
    // Adds up the delay after each frame until read() fails at the end of the file. The spin box
    // at 2 has to give 2000 ms in total, however many frames that takes.
    int total = 0;
    while (!gif.read().isNull()) total += gif.nextImageDelay();
    EXPECT_EQ(total, 2000);

    fire(0);
    files.answer(dir.filePath("now.png"));
    click("SpeedButton4");
    EXPECT_EQ(messages.last(), QStringLiteral("导出成功"));
    // QImage's comparison also looks at the pixel format, hence the conversion of the loaded file
    // before it is compared.
    EXPECT_EQ(QImage(dir.filePath("now.png")).convertToFormat(QImage::Format_RGB32),
              form->currentFrame());

    files.answer(QString());  // cancelled
    // Without this the success text of the export before would still be in the list.
    messages.clear();
    click("SpeedButton4");
    EXPECT_TRUE(messages.texts().isEmpty());

    files.answer(dir.filePath("no/such/folder/x.gif"));
    click("SpeedButton4");
    EXPECT_TRUE(messages.last().contains(QStringLiteral("x.gif")));
    form->hide();
}

}  // namespace
}  // namespace glow::testing
