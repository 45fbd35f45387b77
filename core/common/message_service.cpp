/*
 * Passes conversion errors to the virtual error(), so a scripted service receives them too.
 */
#include "core/common/message_service.h"

#include "core/common/decimal.h"

namespace glow {

void MessageService::conversionError(QWidget* parent, const QString& field, const QString& text) {
    error(parent, conversionErrorText(field, text));
}

}  // namespace glow
