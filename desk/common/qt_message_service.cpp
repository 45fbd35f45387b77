/*
 * Shows the service's messages as modal Qt boxes under one shared caption; each call returns once
 * the box is closed.
 */
#include <QMessageBox>

#include "core/common/message_service.h"

namespace glow {

namespace {
const QString kCaption = QStringLiteral("提示");
}

void QtMessageService::inform(QWidget* parent, const QString& text) {
    QMessageBox::information(parent, kCaption, text, QMessageBox::Ok);
}

// No is the default button, and Escape also counts as No.
bool QtMessageService::confirm(QWidget* parent, const QString& text) {
    return QMessageBox::question(parent, kCaption, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

void QtMessageService::error(QWidget* parent, const QString& text) {
    QMessageBox::critical(parent, kCaption, text, QMessageBox::Ok);
}

}  // namespace glow
