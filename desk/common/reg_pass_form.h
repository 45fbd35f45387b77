// The password prompt: the administrator lock of the parameter dialog
// (mode 0) and the page password of its page "内核字库" (mode 1). It
// remembers, in memory only and for one run, the last text confirmed in
// each mode, so that a correct password is asked for once.
#pragma once

#include <QDialog>
#include <QString>
#include <array>

class QLabel;
class QLineEdit;
class QPushButton;

namespace glow {

class MessageService;
class PasswordStore;

class TRegPassForm : public QDialog {
    Q_OBJECT
public:
    enum Mode { kAdministrator = 0, kPage = 1 };
    static QString wrongPasswordText() { return QStringLiteral("密码错误"); }

    TRegPassForm(PasswordStore& passwords, MessageService& messages, QWidget* parent = nullptr);

    // The label names the password the mode asks for: "管理员密码", or
    // "内核字库密码" for the page.
    void setMode(int mode);
    static QString labelText(int mode);
    int mode() const { return mode_; }
    // Whether a text is remembered for the mode (the text itself stays inside).
    bool remembers(int mode) const { return !remembered_[mode == kPage].isEmpty(); }

    // The lock: the remembered text of `mode` if it is the password, else
    // the prompt (modal, preset with the remembered text); after it closes,
    // by either button, the text in Edit1 is compared. A wrong one shows
    // "密码错误" on `messageParent` and returns false.
    bool unlock(int mode, QWidget* messageParent);

protected:
    void showEvent(QShowEvent* event) override;

public Q_SLOTS:
    // "确定" (or Enter in Edit1): remembers the typed text and closes.
    void Button1Click();
    // "取消": forgets the remembered text of the mode and closes.
    void Button2Click();

private:
    PasswordStore& passwords_;
    MessageService& messages_;
    int mode_ = kAdministrator;
    std::array<QString, 2> remembered_;
    QLineEdit* edit_ = nullptr;
    QLabel* label_ = nullptr;
};

}  // namespace glow
