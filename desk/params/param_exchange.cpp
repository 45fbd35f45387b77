#include "params/param_exchange.h"

#include "common/decimal.h"

namespace glow {

namespace param_text {
QString tooManyPrograms(int port, int ticked) {
    return QStringLiteral("端口%1选中了%2个节目，每个端口最多16个节目").arg(port + 1).arg(ticked);
}
QString noPeriodChosen() {
    return QStringLiteral("请先选择开关组");
}
QString tooManyAddressParts(const QString& field, const QString& text) {
    return QStringLiteral("%1“%2”超过四段").arg(field, text);
}
}  // namespace param_text

bool ParamExchange::finish(const Route& route, int32_t result, const QString& failure) {
    if (result == 0) return true;
    inform(failure);
    routes_.drop(route);
    return false;
}

std::optional<int32_t> decimalOrError(ParamExchange& exchange, const QString& text) {
    std::optional<int32_t> value = parseDecimal(text);
    if (!value) exchange.conversionError(text);
    return value;
}

}  // namespace glow
