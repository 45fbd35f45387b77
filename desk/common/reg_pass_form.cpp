/*
 * Asks for one of two passwords and tells the caller whether it was right. unlock() drives
 * everything: it sets the mode, refuses a damaged store, tries the remembered text and otherwise
 * runs the prompt. The buttons only update the remembered text and close the dialog; the
 * comparison with the store happens back in unlock(). mode_ selects the label, the password kind
 * and the remembered text alike.
 */
#include "desk/common/reg_pass_form.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWindow>

#include "core/common/message_service.h"
#include "core/common/password_store.h"

namespace glow {

TRegPassForm::TRegPassForm(PasswordStore& passwords, MessageService& messages, QWidget* parent)
    : QDialog(parent), passwords_(passwords), messages_(messages) {
    setObjectName("RegPassForm");
    setWindowTitle(QString());
    setFixedSize(249, 110);
    setModal(true);

    auto* group = new QGroupBox(this);
    group->setObjectName("GroupBox1");
    group->setGeometry(8, 4, 233, 98);
    label_ = new QLabel(labelText(kAdministrator), group);
    label_->setObjectName("Label1");
    label_->setGeometry(8, 20, 84, 22);
    label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    edit_ = new QLineEdit(group);
    edit_->setObjectName("Edit1");
    edit_->setEchoMode(QLineEdit::Password);
    edit_->setGeometry(96, 20, 124, 22);
    auto* ok = new QPushButton(QStringLiteral("确定"), group);
    ok->setObjectName("Button1");
    ok->setGeometry(40, 60, 70, 26);
    auto* cancel = new QPushButton(QStringLiteral("取消"), group);
    cancel->setObjectName("Button2");
    cancel->setGeometry(130, 60, 70, 26);
    // Enter goes through Edit1 alone, not through a default button as well.
    ok->setAutoDefault(false);
    cancel->setAutoDefault(false);
    connect(ok, &QPushButton::clicked, this, &TRegPassForm::Button1Click);
    connect(cancel, &QPushButton::clicked, this, &TRegPassForm::Button2Click);
    connect(edit_, &QLineEdit::returnPressed, this, &TRegPassForm::Button1Click);
}

QString TRegPassForm::labelText(int mode) {
    return mode == kPage ? QStringLiteral("内核字库密码") : QStringLiteral("管理员密码");
}

// Any mode other than kPage becomes kAdministrator, so mode_ is always 0 or 1 and can index
// remembered_.
void TRegPassForm::setMode(int mode) {
    mode_ = mode == kPage ? kPage : kAdministrator;
    label_->setText(labelText(mode_));
}

// The native window, and with it windowHandle(), need not exist in the constructor, so the title
// is set at showing.
void TRegPassForm::showEvent(QShowEvent* event) {
    // The prompt has no caption. Qt puts the application's name on a window
    // whose title is empty; a blank title keeps the caption bar empty.
    if (QWindow* window = windowHandle()) window->setTitle(QStringLiteral(" "));
    QDialog::showEvent(event);
}

// Stores the text unchecked; a wrong one is caught in unlock() and offered again next time.
void TRegPassForm::Button1Click() {
    remembered_[mode_] = edit_->text();
    accept();
}

void TRegPassForm::Button2Click() {
    remembered_[mode_].clear();
    reject();
}

bool TRegPassForm::unlock(int mode, QWidget* messageParent) {
    setMode(mode);
    const PasswordKind kind = mode_ == kPage ? PasswordKind::Page : PasswordKind::Administrator;
    const QString& remembered = remembered_[mode_];
    // A damaged store cannot say yes to any password: say why at once.
    if (const QString damage = passwords_.damage(kind); !damage.isEmpty()) {
        messages_.inform(messageParent, damage);
        return false;
    }
    // The remembered text is compared anew on each call, so it stops working once the stored
    // password has been changed.
    if (!remembered.isEmpty() && passwords_.matches(kind, remembered)) return true;
    edit_->setText(remembered);
    edit_->setFocus();
    exec();
    if (passwords_.matches(kind, edit_->text())) return true;
    messages_.inform(messageParent, wrongPasswordText());
    return false;
}

}  // namespace glow
