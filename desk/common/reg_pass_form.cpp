#include "common/reg_pass_form.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWindow>

#include "common/message_service.h"
#include "common/password_store.h"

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
    auto* label = new QLabel(QStringLiteral("管理员密码"), group);
    label->setObjectName("Label1");
    label->setGeometry(12, 20, 70, 22);
    edit_ = new QLineEdit(group);
    edit_->setObjectName("Edit1");
    edit_->setEchoMode(QLineEdit::Password);
    edit_->setGeometry(86, 20, 132, 22);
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

void TRegPassForm::showEvent(QShowEvent* event) {
    // The prompt has no caption. Qt puts the application's name on a window
    // whose title is empty; a blank title keeps the caption bar empty.
    if (QWindow* window = windowHandle()) window->setTitle(QStringLiteral(" "));
    QDialog::showEvent(event);
}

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
    if (!remembered.isEmpty() && passwords_.matches(kind, remembered)) return true;
    edit_->setText(remembered);
    edit_->setFocus();
    exec();
    if (passwords_.matches(kind, edit_->text())) return true;
    messages_.inform(messageParent, wrongPasswordText());
    return false;
}

}  // namespace glow
