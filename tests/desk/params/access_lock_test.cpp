// The administrator lock of "参数管理&" on a started glowdesk, and the
// password store behind it and behind the page password.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>

#include "desk/common/change_pass_form.h"
#include "core/common/gbk.h"
#include "core/common/password_store.h"
#include "desk/common/reg_pass_form.h"
#include "core/device/link.h"
#include "file_dialog_script.h"
#include "message_recorder.h"
#include "desk/params/para_form.h"
#include "qt_main.h"
#include "screenshots.h"
#include "desk/shell/desk_app.h"
#include "desk/shell/main_form.h"

// Checks the password prompt that guards the parameter dialog, first through the running
// application and then at the level of the password store. In the AccessLock tests a ModalAnswer
// is armed before pick() triggers the menu entry, because the prompt blocks in its own event loop
// until something answers it. The Passwords tests work on a PasswordStore directly and edit its
// file to imitate damage or another program. Both fixtures keep their files in a temporary folder.
// This overload lets gtest print a QString as text; it sits in the global namespace, where
// argument-dependent lookup finds it for QString.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << text.toStdString();
}

namespace glow {
namespace {

using testing::FileDialogScript;
using testing::MessageRecorder;

// Answers the next modal dialog of type W while an exec() runs; tells
// whether one appeared. Never outlives the test that made it.
class ModalAnswer {
public:
    // Must be called before the code that opens the dialog: the timer fires from the event loop
    // that exec() runs. The caller has to keep the returned pointer, since destroying it ends the
    // polling.
    template <typename W>
    static std::unique_ptr<ModalAnswer> on(std::function<void(W&)> act) {
        auto answer = std::make_unique<ModalAnswer>();
        // The raw pointer stays valid when the unique_ptr is moved to the caller, because the
        // object itself does not move. The connection ends with poll_, a member of that same
        // object, so the lambda cannot run after it is gone.
        ModalAnswer* self = answer.get();
        QObject::connect(&self->poll_, &QTimer::timeout, [self, act] {
            W* dialog = qobject_cast<W*>(QApplication::activeModalWidget());
            // Nothing modal yet, or a dialog of another type: keep polling.
            if (dialog == nullptr) return;
            // Stopped before acting, because the action may run events itself and must not be
            // entered a second time.
            self->poll_.stop();
            self->shown_ = true;
            act(*dialog);
        });
        self->poll_.start(5);
        return answer;
    }
    bool shown() const { return shown_; }

private:
    QTimer poll_;
    bool shown_ = false;
};

// Builds an action for ModalAnswer that enters `text` and clicks the named button; in these tests
// Button1 confirms and Button2 cancels. The lambda copies the pointers but not what they point to,
// so `presetSeen` must outlive the prompt.
std::function<void(TRegPassForm&)> type(const QString& text, const char* button,
                                        QString* presetSeen = nullptr) {
    return [=](TRegPassForm& prompt) {
        auto* edit = prompt.findChild<QLineEdit*>("Edit1");
        // Read before setText() overwrites it, to catch what the prompt offered on opening.
        if (presetSeen) *presetSeen = edit->text();
        edit->setText(text);
        prompt.findChild<QPushButton*>(button)->click();
    };
}

class AccessLock : public ::testing::Test {
protected:
    void SetUp() override {
        testing::ensureApplication();
        write("area.ini", "[区域0]\r\n区域号=0\r\n区域名=东区\r\n");
        write("dev.ini", "[设备2]\r\n名称=甲\r\n区域号=0\r\n路口号=1\r\n");
        startApp();
    }
    // Also serves as a restart in the middle of a test: the new application reads the folder
    // afresh and remembers no password. The assignment constructs the new one before it destroys
    // the old one.
    void startApp() {
        app = std::make_unique<DeskApp>(services);
        ASSERT_TRUE(app->start(dir.path()));
        // select() needs the tree's nodes to exist.
        app->mainForm().buildTree();
        // A modal parameter dialog would hold pick() inside trigger(); shown without that, it is
        // still open when pick() looks at it.
        app->paraForm().setShowsModally(false);
    }
    void write(const char* name, const char* utf8) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(toGbk(QString::fromUtf8(utf8)));
    }
    // The only top-level node is the zone, and its only child is the sign from dev.ini.
    void select(bool zone) {
        QTreeWidgetItem* zoneNode = app->mainForm().tree()->topLevelItem(0);
        app->mainForm().tree()->setCurrentItem(zone ? zoneNode : zoneNode->child(0));
    }
    // The menu entry, as the operator picks it; whether the dialog opened.
    bool pick() {
        // Hidden first, so that the visibility returned below comes from this pick and not from an
        // earlier one.
        app->paraForm().hide();
        app->mainForm().menuAction("N8")->trigger();
        return app->paraForm().isVisible();
    }

    QTemporaryDir dir;
    MessageRecorder messages;
    GlowLink link;
    SystemClock clock;
    FileDialogScript files;
    DeskServices services{messages, link, clock, files};
    std::unique_ptr<DeskApp> app;
};

// The answer is armed although no prompt is expected: if one did appear, the test would fail on
// shown() and not hang in the prompt.
TEST_F(AccessLock, NothingHappensWithAZoneSelected) {
    select(true);
    auto prompt = ModalAnswer::on<TRegPassForm>(type("40213", "Button1"));
    EXPECT_FALSE(pick());
    EXPECT_FALSE(prompt->shown());
    EXPECT_TRUE(messages.texts().isEmpty());
}

TEST_F(AccessLock, TheRightPasswordIsAskedForOnce) {
    select(false);
    auto prompt = ModalAnswer::on<TRegPassForm>(type("40213", "Button1"));
    EXPECT_TRUE(pick());
    EXPECT_TRUE(prompt->shown());
    EXPECT_EQ(app->paraForm().windowTitle(), "参数管理");
    // Assigning a new answer destroys the previous one and its timer. This one would cancel with
    // an empty text, so pick() can succeed only because the password from the first prompt is
    // remembered.
    prompt = ModalAnswer::on<TRegPassForm>(type("", "Button2"));
    EXPECT_TRUE(pick());
    EXPECT_FALSE(prompt->shown());
    EXPECT_TRUE(messages.texts().isEmpty());
}

// Cancelling with the right text in the edit still opens the dialog, but nothing is remembered, so
// the next pick asks again.
TEST_F(AccessLock, CancelStillComparesTheTextButForgetsIt) {
    select(false);
    auto prompt = ModalAnswer::on<TRegPassForm>(type("40213", "Button2"));
    EXPECT_TRUE(pick());
    EXPECT_FALSE(app->regPassForm().remembers(TRegPassForm::kAdministrator));
    prompt = ModalAnswer::on<TRegPassForm>(type("40213", "Button1"));
    EXPECT_TRUE(pick());
    EXPECT_TRUE(prompt->shown());
}

// A refused text is kept and offered as the preset of the next prompt, where the operator can
// correct it.
TEST_F(AccessLock, AWrongPasswordIsRefusedAndOfferedAgain) {
    select(false);
    auto prompt = ModalAnswer::on<TRegPassForm>(type("4021", "Button1"));
    EXPECT_FALSE(pick());
    EXPECT_EQ(messages.texts(), QStringList{"密码错误"});
    QString preset;
    prompt = ModalAnswer::on<TRegPassForm>(type("40213", "Button1", &preset));
    EXPECT_TRUE(pick());
    EXPECT_EQ(preset, "4021");
}

// The form's own title is empty while the native window's title holds only white space, which is
// why the checks inside the prompt look at windowHandle().
TEST_F(AccessLock, EnterInTheEditConfirmsAndThePromptLooksAsDescribed) {
    select(false);
    TRegPassForm& form = app->regPassForm();
    EXPECT_TRUE(form.windowTitle().isEmpty());
    EXPECT_EQ(form.size(), QSize(249, 110));
    EXPECT_EQ(form.findChild<QLineEdit*>("Edit1")->echoMode(), QLineEdit::Password);
    auto prompt = ModalAnswer::on<TRegPassForm>([](TRegPassForm& p) {
        // No caption: not even the application's name, which Qt shows for
        // an empty title.
        EXPECT_TRUE(p.windowHandle()->title().trimmed().isEmpty());
        EXPECT_FALSE(p.windowHandle()->title().isEmpty());
        auto* edit = p.findChild<QLineEdit*>("Edit1");
        edit->setText("40213");
        // Emitting the signal stands for the Enter key and needs neither a key event nor keyboard
        // focus.
        Q_EMIT edit->returnPressed();
    });
    EXPECT_TRUE(pick());
    EXPECT_TRUE(form.remembers(TRegPassForm::kAdministrator));
}

// The prompt's label names the password it asks for.
TEST_F(AccessLock, ThePromptIsLabelledByThePasswordItAsksFor) {
    TRegPassForm& form = app->regPassForm();
    auto* label = form.findChild<QLabel*>("Label1");
    ASSERT_NE(label, nullptr);
    form.setMode(TRegPassForm::kPage);
    EXPECT_EQ(label->text(), QString("内核字库密码"));
    EXPECT_GE(label->width(), label->sizeHint().width()) << "not clipped";
    form.show();
    glow::testing::saveScreenshot(&form, "reg_pass_form_page");
    form.hide();
    form.setMode(TRegPassForm::kAdministrator);
    EXPECT_EQ(label->text(), QString("管理员密码"));
    select(false);
    // The label is checked while the prompt is running; Button2 then closes it so that pick() can
    // return.
    auto prompt = ModalAnswer::on<TRegPassForm>([](TRegPassForm& p) {
        EXPECT_EQ(p.findChild<QLabel*>("Label1")->text(), QString("管理员密码"));
        p.findChild<QPushButton*>("Button2")->click();
    });
    pick();
}

TEST_F(AccessLock, AChangedPasswordReplacesTheDefaultForTheNextRun) {
    // Set as glowctl would; the entry keeps its (low, fast) iteration count.
    ASSERT_TRUE(PasswordStore(dir.path(), 1000).change(PasswordKind::Administrator, "271828"));
    // The application from SetUp() is replaced after the change, so the password is checked as a
    // later run would find it. The default must now be refused and the new one accepted.
    startApp();  // a new run: nothing remembered
    select(false);
    auto prompt = ModalAnswer::on<TRegPassForm>(type("40213", "Button1"));
    EXPECT_FALSE(pick());
    prompt = ModalAnswer::on<TRegPassForm>(type("271828", "Button1"));
    EXPECT_TRUE(pick());
}

// A damaged password store (here a huge iteration count) says why at once:
// no prompt, no derivation, the parameter dialog closed.
TEST_F(AccessLock, ADamagedStoreSaysWhyWithoutAPrompt) {
    // The 1000 given here is the count written to the file, and the replacement below searches for
    // exactly that text, so the two must stay equal.
    ASSERT_TRUE(PasswordStore(dir.path(), 1000).change(PasswordKind::Administrator, "abc"));
    QFile file(QDir(dir.path()).filePath(PasswordStore::kFileName));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    bytes.replace("iterations=1000", "iterations=2000000000");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    startApp();
    select(false);
    // "abc" is the password that was set, so the refusal comes from the damaged entry and not from
    // a wrong text.
    auto prompt = ModalAnswer::on<TRegPassForm>(type("abc", "Button1"));
    EXPECT_FALSE(pick());
    EXPECT_FALSE(prompt->shown());
    EXPECT_TRUE(messages.last().contains("2000000000")) << messages.last().toStdString();
}

// ------------------------------------------------------------ the store

class Passwords : public ::testing::Test {
protected:
    // Gives an empty array when the file cannot be opened, for instance before the first change.
    QByteArray fileBytes() {
        QFile file(store.filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Declared before the store, whose initializer takes its path.
    QTemporaryDir dir;
    // Few iterations keep the tests fast; each entry records its own count.
    PasswordStore store{dir.path(), 1000};
};

// Each kind has its own default, and one does not open the other. Checking passwords must not
// create the file.
TEST_F(Passwords, DefaultsApplyUntilChanged) {
    EXPECT_TRUE(store.matches(PasswordKind::Administrator, "40213"));
    EXPECT_TRUE(store.matches(PasswordKind::Page, "50374"));
    EXPECT_FALSE(store.matches(PasswordKind::Page, "40213"));
    EXPECT_FALSE(store.matches(PasswordKind::Administrator, ""));
    EXPECT_FALSE(QFile::exists(store.filePath()));
}

TEST_F(Passwords, AChangedPasswordIsKeptOnlyAsASaltedKey) {
    ASSERT_TRUE(store.change(PasswordKind::Administrator, "s3cret-Admin"));
    ASSERT_TRUE(store.change(PasswordKind::Page, "pagePass!"));
    EXPECT_TRUE(store.matches(PasswordKind::Administrator, "s3cret-Admin"));
    EXPECT_FALSE(store.matches(PasswordKind::Administrator, "40213"));
    EXPECT_FALSE(store.matches(PasswordKind::Administrator, "s3cret-admin"));
    EXPECT_TRUE(store.matches(PasswordKind::Page, "pagePass!"));
    EXPECT_FALSE(store.isDefault(PasswordKind::Page));

    const QByteArray bytes = fileBytes();
    for (const char* secret : {"s3cret-Admin", "pagePass!", "40213", "50374"}) {
        EXPECT_FALSE(bytes.contains(secret)) << secret;
        // The Base64 form is looked for as well, since a password that is merely encoded could be
        // read back from the file.
        EXPECT_FALSE(bytes.contains(QByteArray(secret).toBase64())) << secret;
    }
    EXPECT_TRUE(bytes.contains("pbkdf2-sha256"));
    // Neither the group nor other users may read the file.
    EXPECT_EQ(QFile::permissions(store.filePath()) & (QFile::ReadGroup | QFile::ReadOther), 0);

    // Another store, as the next run sees the file.
    PasswordStore next(dir.path());
    EXPECT_TRUE(next.matches(PasswordKind::Administrator, "s3cret-Admin"));
}

// Equal passwords must not produce equal files, and the entry written last must still match.
TEST_F(Passwords, TheSameTextGetsAFreshSaltEachTime) {
    ASSERT_TRUE(store.change(PasswordKind::Administrator, "same"));
    const QByteArray first = fileBytes();
    ASSERT_TRUE(store.change(PasswordKind::Administrator, "same"));
    EXPECT_NE(fileBytes(), first);
    EXPECT_TRUE(store.matches(PasswordKind::Administrator, "same"));
}

TEST_F(Passwords, AChangeByAnotherProgramIsSeenAtOnce) {
    ASSERT_TRUE(store.change(PasswordKind::Administrator, "first"));
    // Matching once before the other store writes gives this store the chance to remember a
    // result, which the checks below would then reveal as out of date.
    EXPECT_TRUE(store.matches(PasswordKind::Administrator, "first"));
    PasswordStore other(dir.path(), 1000);  // glowctl, say
    ASSERT_TRUE(other.change(PasswordKind::Administrator, "second"));
    EXPECT_FALSE(store.matches(PasswordKind::Administrator, "first"));
    EXPECT_TRUE(store.matches(PasswordKind::Administrator, "second"));
    ASSERT_TRUE(other.restoreDefault(PasswordKind::Administrator));
    EXPECT_TRUE(store.matches(PasswordKind::Administrator, "40213"));
    EXPECT_TRUE(store.isDefault(PasswordKind::Administrator));
}

TEST_F(Passwords, ADamagedEntryMatchesNothing) {
    ASSERT_TRUE(store.change(PasswordKind::Page, "abc"));
    QByteArray bytes = fileBytes();
    // Only the page password has been changed, so the first "key=" belongs to its entry; the 4
    // below skips those characters.
    const qsizetype at = bytes.indexOf("key=");
    ASSERT_GE(at, 0);
    bytes.insert(at + 4, "AAAA");  // a key of the wrong length
    QFile file(store.filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    EXPECT_FALSE(store.matches(PasswordKind::Page, "abc"));
    // A damaged entry does not bring the default back, otherwise spoiling the file would reset the
    // password. The other kind is not affected.
    EXPECT_FALSE(store.matches(PasswordKind::Page, "50374"));
    EXPECT_TRUE(store.matches(PasswordKind::Administrator, "40213"));
    EXPECT_FALSE(store.damage(PasswordKind::Page).isEmpty());
    EXPECT_TRUE(store.damage(PasswordKind::Administrator).isEmpty());
}

// An iteration count outside 1,000..10,000,000 is damage: no derivation runs
// (two thousand million would take hours), and the message names the count.
TEST_F(Passwords, AnIterationCountOutOfRangeIsDamageNotAHang) {
    ASSERT_TRUE(store.change(PasswordKind::Administrator, "abc"));
    const QByteArray sound = fileBytes();
    // 999 and 10000001 lie just outside the two limits, and 1000 is the lowest count allowed. A
    // negative number and a word cover values that are no usable count.
    struct Case {
        const char* count;
        bool damaged;
    } cases[] = {{"2000000000", true}, {"10000001", true}, {"999", true},
                 {"-5", true},         {"many", true},     {"1000", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        // Each case starts from the intact bytes, because the text searched for is gone once a
        // count has been replaced.
        QByteArray bytes = sound;
        bytes.replace("iterations=1000", QByteArray("iterations=") + c.count);
        QFile file(store.filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        PasswordStore fresh(dir.path());  // nothing remembered
        EXPECT_EQ(fresh.matches(PasswordKind::Administrator, "abc"), !c.damaged);
        const QString damage = fresh.damage(PasswordKind::Administrator);
        EXPECT_EQ(damage.isEmpty(), !c.damaged) << damage.toStdString();
        if (c.damaged) {
            EXPECT_TRUE(damage.contains(QString::fromLatin1(c.count))) << damage.toStdString();
            EXPECT_TRUE(damage.contains(QDir::toNativeSeparators(store.filePath())));
        }
    }
}

// 65 characters is one more than the limit. After both refusals the default still applies, so a
// failed change leaves no entry behind.
TEST_F(Passwords, EmptyAndOverlongPasswordsAreRefused) {
    QString error;
    EXPECT_FALSE(store.change(PasswordKind::Administrator, "", &error));
    EXPECT_EQ(error, "密码不能为空");
    EXPECT_FALSE(store.change(PasswordKind::Administrator, QString(65, 'x'), &error));
    EXPECT_EQ(error, "密码最长64个字符");
    EXPECT_TRUE(store.isDefault(PasswordKind::Administrator));
}

TEST_F(Passwords, TheChangeDialogWantsTheAdministratorPasswordAndTwoEqualEntries) {
    // The dialog has widgets and needs a QApplication, which this fixture does not create for the
    // other tests.
    testing::ensureApplication();
    MessageRecorder messages;
    TChangePassForm form(store, messages);
    auto fill = [&](int kind, const QString& current, const QString& next, const QString& again) {
        form.findChild<QComboBox*>("passwordKindList")->setCurrentIndex(kind);
        form.findChild<QLineEdit*>("currentAdministratorEdit")->setText(current);
        form.findChild<QLineEdit*>("newPasswordEdit")->setText(next);
        form.findChild<QLineEdit*>("repeatPasswordEdit")->setText(again);
        // Cleared before the click, so the text returned belongs to this attempt.
        messages.clear();
        form.findChild<QPushButton*>("Button1")->click();
        return messages.last();
    };
    // Index 1 selects the page password and 0 the administrator's, but the current password asked
    // for is the administrator's in both cases. The attempts run from a wrong current password to
    // unequal entries to an empty one, and none of them may change the store.
    EXPECT_EQ(fill(1, "4021", "777", "777"), "密码错误");
    EXPECT_EQ(fill(1, "40213", "777", "778"), "两次输入的新密码不一致");
    EXPECT_EQ(fill(1, "40213", "", ""), "密码不能为空");
    EXPECT_TRUE(store.isDefault(PasswordKind::Page));
    EXPECT_EQ(fill(1, "40213", "777", "777"), "密码已修改");
    EXPECT_TRUE(store.matches(PasswordKind::Page, "777"));
    EXPECT_TRUE(store.matches(PasswordKind::Administrator, "40213"));
    // 40213 is still accepted here because the change before it touched only the page password.
    EXPECT_EQ(fill(0, "40213", "9999", "9999"), "密码已修改");
    EXPECT_TRUE(store.matches(PasswordKind::Administrator, "9999"));
}

}  // namespace
}  // namespace glow
