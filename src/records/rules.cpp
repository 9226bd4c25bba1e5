/*
 * Decides whether a place falls within a location rule and which summary instructions apply.
 * Instructions pass through two steps that mirror each other: one reduces new text to what is
 * worth storing, the other turns the stored setting back into effective text plus a customized
 * flag.
 */
#include "records/rules.h"

#include "platform/text.h"

#include <algorithm>
#include <cmath>

using records::SystemSummaryRulesPayload;

namespace records::rules {

double distanceMeters(double lat1, double lon1, double lat2, double lon2) {
    constexpr double rad = M_PI / 180.0;
    // Degrees become radians first; one degree of latitude alone gives about 111,195 metres.
    const double dLat = (lat2 - lat1) * rad;
    const double dLon = (lon2 - lon1) * rad;
    const double a = std::sin(dLat / 2) * std::sin(dLat / 2) +
                     std::cos(lat1 * rad) * std::cos(lat2 * rad) * std::sin(dLon / 2) * std::sin(dLon / 2);
    // Rounding can lift a just above 1 for nearly opposite points; without the clamp the root
    // would be NaN and contains() would answer false.
    const double c = 2 * std::atan2(std::sqrt(a), std::sqrt(std::max(0.0, 1 - a)));
    return kEarthRadiusMeters * c;
}

std::optional<QString> storedSummaryRules(const QString& newInstructions, const QString& defaultInstructions) {
    const QString t = platform::text::trimmed(newInstructions);
    // Text equal to the default is not stored, so such a user keeps following the default if it
    // changes later.
    if (t.isEmpty() || t == platform::text::trimmed(defaultInstructions)) return std::nullopt;
    return t;
}

}  // namespace records::rules

bool records::LocationRulePayload::contains(double lat, double lon) const {
    return records::rules::distanceMeters(latitude, longitude, lat, lon) <= radiusMeters;
}

SystemSummaryRulesPayload SystemSummaryRulesPayload::make(const std::optional<QString>& storedSetting,
                                                                const QString& defaultInstructions) {
    const QString t = platform::text::trimmed(storedSetting.value_or(QString()));
    // Blank stored text counts as no setting, and the default is passed on untrimmed.
    if (t.isEmpty()) return SystemSummaryRulesPayload{defaultInstructions, defaultInstructions, false};
    return SystemSummaryRulesPayload{t, defaultInstructions, true};
}
