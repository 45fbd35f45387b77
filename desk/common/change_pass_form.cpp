/*
 * Builds the dialog that replaces one of two stored passwords and carries out the change. The
 * constructor lays out the fields, and Button1Click reads them when the user confirms. It checks
 * the current administrator password, then the repeated entry, then asks the store to change the
 * chosen kind. Each failure shows a message and leaves the dialog open with its texts.
 */
#include "desk/common/change_pass_form.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/common/message_service.h"
#include "core/common/password_store.h"

namespace glow {

TChangePassForm::TChangePassForm(PasswordStore& passwords, MessageService& messages,
                                 QWidget* parent)
    : QDialog(parent), passwords_(passwords), messages_(messages) {
    setObjectName("ChangePassForm");
    setWindowTitle(QStringLiteral("修改密码"));
    setModal(true);
    auto* column = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    kind_ = new QComboBox(this);
    kind_->setObjectName("passwordKindList");
    // Button1Click goes by position: 1 is the page password, anything else the administrator's.
    // Keep the order when adding entries.
    kind_->addItems({QStringLiteral("管理员密码"), QStringLiteral("内核字库页面密码")});
    auto secret = [this](const char* name) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(name);
        edit->setEchoMode(QLineEdit::Password);
        return edit;
    };
    current_ = secret("currentAdministratorEdit");
    new_ = secret("newPasswordEdit");
    repeat_ = secret("repeatPasswordEdit");
    form->addRow(QStringLiteral("修改"), kind_);
    form->addRow(QStringLiteral("当前管理员密码"), current_);
    form->addRow(QStringLiteral("新密码"), new_);
    form->addRow(QStringLiteral("确认新密码"), repeat_);
    column->addLayout(form);
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName("Button1");
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName("Button2");
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    column->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &TChangePassForm::Button1Click);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TChangePassForm::Button1Click() {
    if (!passwords_.matches(PasswordKind::Administrator, current_->text())) {
        // A damaged store also fails the match, so its own explanation, if there is one, replaces
        // "wrong password".
        const QString damage = passwords_.damage(PasswordKind::Administrator);
        messages_.inform(this, damage.isEmpty() ? QStringLiteral("密码错误") : damage);
        return;
    }
    if (new_->text() != repeat_->text()) {
        messages_.inform(this, QStringLiteral("两次输入的新密码不一致"));
        return;
    }
    const PasswordKind kind =
        kind_->currentIndex() == 1 ? PasswordKind::Page : PasswordKind::Administrator;
    QString error;
    if (!passwords_.change(kind, new_->text(), &error)) {
        messages_.inform(this, error);
        return;
    }
    // Closing a dialog only hides it, so without this the typed passwords would stay in the fields
    // for as long as the object lives.
    current_->clear();
    new_->clear();
    repeat_->clear();
    messages_.inform(this, QStringLiteral("密码已修改"));
    accept();
}

}  // namespace glow
