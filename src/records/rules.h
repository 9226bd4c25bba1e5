#pragma once
// User rules the phone edits too: location rules (a named circle with tags and lists) and the
// system summary rules.

#include "platform/coding_fields.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace records {

struct LocationRulePayload {
    QUuid id;
    QString name;
    double latitude = 0;
    double longitude = 0;
    double radiusMeters = 0;
    QStringList tags;
    QList<QUuid> listIDs;
    QDateTime createdAt;
    QDateTime updatedAt;

    static constexpr auto codingFields() {
        using S = LocationRulePayload;
        return std::tuple{coding::field("id", &S::id),
                          coding::field("name", &S::name),
                          coding::field("latitude", &S::latitude),
                          coding::field("longitude", &S::longitude),
                          coding::field("radiusMeters", &S::radiusMeters),
                          coding::field("tags", &S::tags),
                          coding::field("listIDs", &S::listIDs),
                          coding::field("createdAt", &S::createdAt),
                          coding::field("updatedAt", &S::updatedAt)};
    }
    bool operator==(const LocationRulePayload& o) const { return coding::fieldsEqual(*this, o); }

    // A place lies in the rule's circle when its great-circle distance from the centre is at
    // most the radius.
    bool contains(double latitude, double longitude) const;
};

inline size_t qHash(const LocationRulePayload& v, size_t seed = 0) { return coding::fieldsHash(v, seed); }

struct SystemSummaryRulesPayload {
    QString instructions;
    QString defaultInstructions;
    bool isCustomized = false;

    static constexpr auto codingFields() {
        using S = SystemSummaryRulesPayload;
        return std::tuple{coding::field("instructions", &S::instructions),
                          coding::field("defaultInstructions", &S::defaultInstructions),
                          coding::field("isCustomized", &S::isCustomized)};
    }

    // From the stored setting: its text trimmed when that is not empty, else the default.
    static SystemSummaryRulesPayload make(const std::optional<QString>& storedSetting, const QString& defaultInstructions);
};

}  // namespace records

namespace records::rules {

inline constexpr double kEarthRadiusMeters = 6'371'000.0;

// Great-circle distance by the haversine formula on a sphere of 6,371,000 metres.
double distanceMeters(double latitude1, double longitude1, double latitude2, double longitude2);

// What to store for new summary instructions: the trimmed text, or nothing (remove the setting)
// when it is empty or equals the trimmed default.
std::optional<QString> storedSummaryRules(const QString& newInstructions, const QString& defaultInstructions);

}  // namespace records::rules
