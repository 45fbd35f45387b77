/*
 * Reports text that failed conversion, worded by conversionErrorText(), through error().
 */
#include "common/message_service.h"

#include "common/decimal.h"

namespace glow {

void MessageService::conversionError(QWidget* parent, const QString& text) {
    error(parent, conversionErrorText(text));
}

}  // namespace glow
