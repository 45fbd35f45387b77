// Message boxes with the caption "提示", reached by the forms through this
// service so that tests can record them and script the answers.
#pragma once

#include <QString>

class QWidget;

namespace glow {

class MessageService {
public:
    virtual ~MessageService() = default;
    // An information box with an OK button.
    virtual void inform(QWidget* parent, const QString& text) = 0;
    // A question with Yes and No; true for Yes.
    virtual bool confirm(QWidget* parent, const QString& text) = 0;
    // An error box (start-up failures, the standard conversion error).
    virtual void error(QWidget* parent, const QString& text) = 0;

    // The standard conversion error for `text`, typed into `field` (its
    // caption, "端口"), which is not a decimal integer.
    void conversionError(QWidget* parent, const QString& field, const QString& text);
};

// The real boxes.
class QtMessageService : public MessageService {
public:
    void inform(QWidget* parent, const QString& text) override;
    bool confirm(QWidget* parent, const QString& text) override;
    void error(QWidget* parent, const QString& text) override;
};

}  // namespace glow
