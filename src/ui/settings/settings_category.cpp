/*
 * Maps the settings categories and the relay-account actions to their raw values, display texts
 * and symbols. Each enum has one constant table, and the lookups in both directions scan it, so a
 * raw value and its enum value cannot drift apart. A lookup by enum falls back to the table's
 * first row, while a lookup by text reports an unknown value as nullopt.
 */
#include "ui/settings/settings_category.h"

namespace ui::settings {

namespace {
// One table row per category. The row order matters too: allCategories copies it, and the sidebar
// follows that list.
struct CategoryRow {
    SettingsCategory category;
    const char* raw;
    const char* title;
    const char* symbol;
};
// Titles are UTF-8 literals.
const CategoryRow kCategories[] = {
    {SettingsCategory::backend, "backend", "Backend-Verbindung", "network"},
    {SettingsCategory::recordings, "recordings", "Aufnahmen", "waveform"},
    {SettingsCategory::organization, "organization", "Listen & Tags", "tag"},
    {SettingsCategory::recordingTypes, "recordingTypes", "Aufnahmetypen", "recordingtape"},
    {SettingsCategory::processing, "processing", "Transkription & Sprachmodelle", "waveform.badge.magnifyingglass"},
    {SettingsCategory::speakers, "speakers", "Sprecherprofile", "person.2"},
    {SettingsCategory::notifications, "notifications", "Mitteilungen", "bell"},
    {SettingsCategory::updates, "updates", "Updates", "arrow.down.circle"},
    {SettingsCategory::location, "location", "Standortregeln", "location"},
    {SettingsCategory::database, "database", "Datenbank & Sicherung", "externaldrive"},
};

const CategoryRow& row(SettingsCategory category) {
    for (const auto& r : kCategories)
        if (r.category == category) return r;
    // Reached only by a category without a row in the table. A new enum value that is not added
    // there would thus carry the raw value, title and symbol of the backend category.
    return kCategories[0];
}

struct ActionRow {
    RelayAccountAction action;
    const char* raw;
    const char* label;
};
const ActionRow kActions[] = {
    {RelayAccountAction::login, "login", "Anmelden"},
    {RelayAccountAction::setup, "setup", "Ersteinrichtung"},
    {RelayAccountAction::redeem, "redeem", "Einladung"},
};
// Overload for the actions; the enum type of the argument picks the table. An action without a row
// would be treated as login.
const ActionRow& row(RelayAccountAction action) {
    for (const auto& r : kActions)
        if (r.action == action) return r;
    return kActions[0];
}
}  // namespace

const QList<SettingsCategory>& allCategories() {
    // Built from the table at the first call and kept for the program's life, so the returned
    // reference stays valid.
    static const QList<SettingsCategory> all = [] {
        QList<SettingsCategory> list;
        for (const auto& r : kCategories) list.append(r.category);
        return list;
    }();
    return all;
}

QString rawValue(SettingsCategory category) { return QString::fromLatin1(row(category).raw); }

std::optional<SettingsCategory> categoryFromRawValue(const QString& raw) {
    // Compares the whole text exactly: "recordings" gives SettingsCategory::recordings,
    // "Recordings" and an empty text give nullopt.
    for (const auto& r : kCategories)
        if (raw == QLatin1String(r.raw)) return r.category;
    return std::nullopt;
}

QString title(SettingsCategory category) { return QString::fromUtf8(row(category).title); }
QString symbolName(SettingsCategory category) { return QString::fromLatin1(row(category).symbol); }

const QList<RelayAccountAction>& allRelayAccountActions() {
    // Written out by hand, unlike the category list, so a new action has to be added both here and
    // in kActions.
    static const QList<RelayAccountAction> all{RelayAccountAction::login, RelayAccountAction::setup, RelayAccountAction::redeem};
    return all;
}

QString rawValue(RelayAccountAction action) { return QString::fromLatin1(row(action).raw); }

std::optional<RelayAccountAction> relayAccountActionFromRawValue(const QString& raw) {
    for (const auto& r : kActions)
        if (raw == QLatin1String(r.raw)) return r.action;
    return std::nullopt;
}

QString label(RelayAccountAction action) { return QString::fromUtf8(row(action).label); }

}  // namespace ui::settings
