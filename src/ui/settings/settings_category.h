#pragma once
// The ten categories of the settings window, in the order of its sidebar, and the three things
// the relay-account form can do. Both are built from their raw values exactly: letter case counts
// and any other text names none.

#include <QList>
#include <QString>
#include <optional>

namespace ui::settings {

enum class SettingsCategory {
    backend,
    recordings,
    organization,
    recordingTypes,
    processing,
    speakers,
    notifications,
    updates,
    location,
    database,
};

// Every category, in the sidebar's order.
const QList<SettingsCategory>& allCategories();
QString rawValue(SettingsCategory category);
std::optional<SettingsCategory> categoryFromRawValue(const QString& raw);
// The German title of the sidebar row and the page.
QString title(SettingsCategory category);
// The symbol of the sidebar row (a name of the kit's symbol table).
QString symbolName(SettingsCategory category);

enum class RelayAccountAction { login, setup, redeem };

const QList<RelayAccountAction>& allRelayAccountActions();
QString rawValue(RelayAccountAction action);
std::optional<RelayAccountAction> relayAccountActionFromRawValue(const QString& raw);
// The segment's label: "Anmelden", "Ersteinrichtung", "Einladung".
QString label(RelayAccountAction action);

}  // namespace ui::settings
