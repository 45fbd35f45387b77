// "修改密码": lets an administrator replace the administrator password or the
// page password. Asks for the current administrator password, whichever is
// changed, so that a session left unlocked is not enough.
#pragma once

#include <QDialog>

class QComboBox;
class QLineEdit;

namespace glow {

class MessageService;
class PasswordStore;

class TChangePassForm : public QDialog {
    Q_OBJECT
public:
    TChangePassForm(PasswordStore& passwords, MessageService& messages, QWidget* parent = nullptr);

public Q_SLOTS:
    // "确定": checks and stores; the dialog closes only when the password changed.
    void Button1Click();

private:
    PasswordStore& passwords_;
    MessageService& messages_;
    QComboBox* kind_ = nullptr;
    QLineEdit *current_ = nullptr, *new_ = nullptr, *repeat_ = nullptr;
};

}  // namespace glow
