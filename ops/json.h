// The JSON forms of the operations' values: what glowctl prints with --json
// and the service returns. Optional fields are left out while unknown.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <vector>

#include "ops/values.h"
#include "core/site/site_registry.h"

namespace glow::ops {

QJsonObject toJson(const ServerInfo& server);
QJsonObject toJson(const ZoneInfo& zone);
QJsonObject toJson(const DeviceInfo& device);
QJsonObject toJson(const SiteOutcome& outcome);
QJsonObject toJson(const SignInfo& sign);
QJsonObject toJson(const AreaInfo& area);
QJsonObject toJson(const ProgramInfo& program);
QJsonObject toJson(const SignPrograms& programs);
QJsonObject toJson(const ProgramFlags& flags);
QJsonObject toJson(const AreaPlacement& placement);
QJsonObject toJson(const ClockArea& clock);
QJsonObject toJson(const RefreshSummary& summary);
QJsonObject toJson(const SendSummary& summary);
QJsonObject toJson(const FetchSummary& summary);
QJsonObject toJson(const GroupSummary& summary);
QJsonObject toJson(const ControllerClock& clock);
QJsonObject toJson(const BlockInfo& block);
QJsonObject toJson(const FirmwareSummary& summary);
QJsonObject toJson(const FontInfo& font);
QJsonObject toJson(const FontSummary& summary);
QJsonObject toJson(const Adapter& adapter);
QJsonObject toJson(const FoundController& controller);
QJsonObject toJson(const DayAvailability& day);

// A list of any of the above.
template <class T>
QJsonArray toJsonArray(const std::vector<T>& values) {
    QJsonArray list;
    for (const T& value : values) list << toJson(value);
    return list;
}

// "tcp", "udp", "serial".
const char* transportKey(int transport);

}  // namespace glow::ops
