/*
 * Builds the settings section for location rules and for the map and address search services, and
 * keeps it in step with the data behind it. The constructor creates the lasting widgets and
 * connects them, while refresh() fills in their values and rebuilds the rule rows. The rule form
 * works through the shared window state: edits go into it, and refresh() reads them back. The map
 * fields bypass that state and read and write the platform settings directly, once editing of a
 * field has finished.
 */
#include "ui/settings/location_rules_page.h"

#include "platform/settings.h"
#include "platform/text.h"
#include "ui/kit/literal_text.h"
#include "ui/kit/views.h"
#include "ui/places/place_search.h"
#include "ui/places/tile_source.h"
#include "ui/settings/page_controls.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace ui::settings {

namespace {

using controls::plainLabel;
using controls::button;
using controls::trashButton;
using controls::setLineText;

}  // namespace

// Sets up the fixed parts only. The rule rows, list switches and field values stay empty until
// refresh() runs.
LocationRulesPage::LocationRulesPage(SettingsState& state, QWidget* parent) : SettingsPage(state, parent) {
    auto* body = addSection(QStringLiteral("Standortautomatisierung"));
    body->addWidget(
        note(QStringLiteral("Aufnahmen innerhalb eines Radius können automatisch mit Tags versehen und Listen zugeordnet werden."), this));
    // An empty layout that holds the place above the form, so rows added later by refresh() land
    // here and not at the end of the section.
    m_rows = new QVBoxLayout;
    body->addLayout(m_rows);
    // The name serves as placeholder and accessible name, because these fields have no label of
    // their own and the placeholder vanishes once text is entered.
    auto field = [this](const QString& name) {
        auto* f = new QLineEdit(this);
        f->setPlaceholderText(name);
        f->setAccessibleName(name);
        return f;
    };
    m_name = field(QStringLiteral("Name des Ortes"));
    body->addWidget(m_name);
    auto* coordinates = new QHBoxLayout;
    m_latitude = field(QStringLiteral("Breitengrad"));
    m_longitude = field(QStringLiteral("Längengrad"));
    coordinates->addWidget(m_latitude);
    coordinates->addWidget(m_longitude);
    body->addLayout(coordinates);
    auto* radiusAndTags = new QHBoxLayout;
    m_radius = field(QStringLiteral("Radius in Metern"));
    m_tags = field(QStringLiteral("Tags, durch Komma getrennt"));
    radiusAndTags->addWidget(m_radius);
    radiusAndTags->addWidget(m_tags);
    body->addLayout(radiusAndTags);
    m_listsHeading = plainLabel(QStringLiteral("Listen"), this);
    QFont hf = m_listsHeading->font();
    hf.setBold(true);
    m_listsHeading->setFont(hf);
    body->addWidget(m_listsHeading);
    m_listSwitches = new QVBoxLayout;
    body->addLayout(m_listSwitches);
    m_save = button(QStringLiteral("Standortregel anlegen"), this);
    body->addWidget(m_save, 0, Qt::AlignLeft);
    m_message = redLine(QStringLiteral("Meldung Standortregel"), this);
    body->addWidget(m_message);

    // textEdited fires for input by the person but not for setText(), so the values refresh()
    // writes into the fields don't travel back into the state as edits.
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString& t) { m_state.setRuleName(t); });
    connect(m_latitude, &QLineEdit::textEdited, this, [this](const QString& t) { m_state.setRuleLatitude(t); });
    connect(m_longitude, &QLineEdit::textEdited, this, [this](const QString& t) { m_state.setRuleLongitude(t); });
    connect(m_radius, &QLineEdit::textEdited, this, [this](const QString& t) { m_state.setRuleRadius(t); });
    connect(m_tags, &QLineEdit::textEdited, this, [this](const QString& t) { m_state.setRuleTags(t); });
    // Saving passes no values: the handlers above have already handed each edit to the state.
    connect(m_save, &QPushButton::clicked, this, [this] { m_state.saveLocationRule(); });

    // Both services are the person's choice: with the fields empty the program asks no map or
    // search server anything. A field is written when the person leaves it or presses Return.
    // Part of this section's body: the map services serve the places the rules are drawn for.
    auto* maps = new QVBoxLayout;
    maps->setSpacing(6);
    body->addSpacing(12);
    auto* mapsHeading = plainLabel(QStringLiteral("Karten und Adresssuche"), this);
    QFont mf = mapsHeading->font();
    mf.setBold(true);
    mapsHeading->setFont(mf);
    maps->addWidget(mapsHeading);
    body->addLayout(maps);
    maps->addWidget(note(QStringLiteral("Karten und die Adresssuche kommen von Diensten, die du hier einträgst. Solange die Felder leer "
                                        "sind, fragt Quillbergcast keinen Karten- oder Suchdienst; die Karte zeigt dann nur ein Gitter "
                                        "mit den Aufnahmen. Geladene Kacheln bleiben bis zu 200 MB im Cache."),
                         this));
    QList<QLabel*> mapLabels;
    // Adds one labelled field that is bound to a settings key. `problem` returns the text of an
    // error, or an empty string if the input is acceptable; with nullptr the field takes any text
    // and gets no message line.
    const auto mapField = [this, maps, &mapLabels](const QString& name, const QString& placeholder, const char* key, QString (*problem)(const QString&)) {
        auto* f = new QLineEdit(this);
        f->setAccessibleName(name);
        f->setPlaceholderText(placeholder);
        auto* row = new kit::FormRow(name, f, this);
        maps->addWidget(row);
        mapLabels.append(row->label());
        QLabel* message = nullptr;
        if (problem) {
            message = redLine(QStringLiteral("Meldung ") + name, this);
            maps->addWidget(message);
        }
        m_mapFields.append(MapField{f, key, problem, message});
        // The handler captures a copy of the entry, since a reference to this local would dangle
        // after the lambda returns and one into m_mapFields could be invalidated by the next
        // append. The copied pointers refer to widgets that belong to the page.
        const MapField entry = m_mapFields.last();
        connect(f, &QLineEdit::editingFinished, this, [entry] {
            const QString text = platform::text::trimmed(entry.field->text());
            // Empty text goes through the check as well, so a checker has to accept it for the
            // removal below to be reachable.
            const QString why = entry.problem ? entry.problem(text) : QString();
            if (entry.message) {
                entry.message->setText(why);
                entry.message->setVisible(!why.isEmpty());
            }
            // Rejected input is not stored: the setting keeps its previous value and the reason
            // stays under the field.
            if (!why.isEmpty()) return;
            auto& settings = platform::Settings::shared();
            const QString key = QString::fromLatin1(entry.key);
            // Clearing a field removes its key instead of storing an empty string. The comparison
            // in the other branch avoids a write when the person merely passes through a field
            // without changing it.
            if (text.isEmpty()) {
                settings.remove(key);
            } else if (settings.string(key, QString()) != text) {
                settings.setString(key, text);
            }
        });
    };
    mapField(QStringLiteral("Kartenkacheln"), QStringLiteral("https://…/{z}/{x}/{y}.png"), places::kTileAddressKey, &places::tileAddressProblem);
    mapField(QStringLiteral("Quellenangabe der Karte"), QStringLiteral("© …"), places::kTileAttributionKey, nullptr);
    mapField(QStringLiteral("Adresssuche"), QStringLiteral("https://… (Nominatim-kompatibel)"), places::kSearchAddressKey,
             &places::searchAddressProblem);
    // The fields start at one edge.
    int labelWidth = 0;
    // Finds the widest label and gives its width to the rest as a minimum. With hints of 90, 150
    // and 80 px, all three labels become at least 150 px wide.
    for (QLabel* l : mapLabels) labelWidth = std::max(labelWidth, l->sizeHint().width());
    for (QLabel* l : mapLabels) l->setMinimumWidth(labelWidth);
}

// Also runs on each state change, through the base class's stateChanged(), so it must be
// repeatable: rows are cleared before they are added, and the lasting widgets are only updated.
void LocationRulesPage::refresh() {
    const auto& s = m_state.state();
    clearLayout(m_rows);
    for (const records::LocationRulePayload& rule : s.locationRules) {
        auto* row = new QWidget(this);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 2, 0, 2);
        auto* text = new QVBoxLayout;
        text->setSpacing(2);
        auto* name = plainLabel(rule.name, row);
        QFont nf = name->font();
        nf.setWeight(QFont::DemiBold);
        name->setFont(nf);
        text->addWidget(name);
        text->addWidget(plainLabel(SettingsState::ruleSummary(rule), row, 0.9, true));
        if (!rule.tags.isEmpty()) text->addWidget(plainLabel(rule.tags.join(QStringLiteral(", ")), row, 0.8, true));
        h->addLayout(text, 1);
        // The visible button texts are the same in every row, so the accessible names add the
        // rule's name to tell them apart.
        auto* edit = button(QStringLiteral("Bearbeiten"), row, QStringLiteral("Bearbeiten ") + rule.name);
        auto* apply = button(QStringLiteral("Bestehende anwenden"), row, QStringLiteral("Bestehende anwenden ") + rule.name);
        auto* trash = trashButton(QStringLiteral("Löschen ") + rule.name, QStringLiteral("Standortregel löschen"), row);
        // Each handler holds its own copy of the rule, because the click comes long after the loop
        // variable is gone and the state's list may have changed by then.
        connect(edit, &QPushButton::clicked, this, [this, rule] { m_state.editLocationRule(rule); });
        connect(apply, &QPushButton::clicked, this, [this, rule] { m_state.applyLocationRule(rule); });
        connect(trash, &QToolButton::clicked, this, [this, rule] { m_state.deleteLocationRule(rule); });
        h->addWidget(edit);
        h->addWidget(apply);
        h->addWidget(trash);
        m_rows->addWidget(row);
    }
    // No focus check is needed as for the map fields below: the state receives these texts while
    // they are being typed, not just at the end.
    setLineText(m_name, s.ruleName);
    setLineText(m_latitude, s.ruleLatitude);
    setLineText(m_longitude, s.ruleLongitude);
    setLineText(m_radius, s.ruleRadius);
    setLineText(m_tags, s.ruleTags);

    const auto candidates = m_state.ruleListCandidates();
    // The switches are rebuilt only if the ids, names or order of the candidates differ from those
    // last drawn; otherwise the existing check boxes and their focus survive. Going from A, B to
    // B, A keeps the size but differs at index 0, so it rebuilds. On the first run with no
    // candidates both lists are empty and nothing is built.
    bool same = candidates.size() == m_shownCandidates.size();
    for (int i = 0; same && i < candidates.size(); ++i) same = candidates[i].id == m_shownCandidates[i].id && candidates[i].name == m_shownCandidates[i].name;
    if (!same) {
        m_shownCandidates = candidates;
        clearLayout(m_listSwitches);
        for (const auto& list : candidates) {
            auto* toggle = new QCheckBox(kit::literalControlText(list.name), this);
            toggle->setAccessibleName(list.name);
            // The id travels with the check box so that the loop below can match it to the
            // selection without relying on its position.
            toggle->setProperty("listID", list.id);
            const QUuid id = list.id;
            connect(toggle, &QCheckBox::clicked, this, [this, id](bool on) { m_state.setRuleListSelected(id, on); });
            m_listSwitches->addWidget(toggle);
        }
    }
    m_listsHeading->setVisible(!candidates.isEmpty());
    // Runs even when the switches were kept, since the selection can change while the candidates
    // stay the same. New check boxes start unchecked and get their state here too.
    for (int i = 0; i < m_listSwitches->count(); ++i)
        if (auto* toggle = qobject_cast<QCheckBox*>(m_listSwitches->itemAt(i)->widget())) {
            const bool on = s.selectedRuleListIDs.contains(toggle->property("listID").toUuid());
            if (toggle->isChecked() != on) {
                const QSignalBlocker block(toggle);
                toggle->setChecked(on);
            }
        }
    // One button serves both cases; the label depends on whether the state names a rule being
    // edited.
    const QString saveText = s.editingLocationRuleID ? QStringLiteral("Standortregel speichern") : QStringLiteral("Standortregel anlegen");
    m_save->setText(saveText);
    m_save->setAccessibleName(saveText);
    const auto& message = m_state.locationRuleMessage();
    m_message->setVisible(message.has_value());
    m_message->setText(message.value_or(QString()));
    // A field the person is typing in keeps what they typed.
    for (const MapField& f : m_mapFields) {
        // Text in a focused map field may not be stored yet, so overwriting it would lose the
        // input. The other fields show the stored value, or nothing if the key is absent.
        if (!f.field->hasFocus()) setLineText(f.field, platform::Settings::shared().string(QString::fromLatin1(f.key), QString()));
    }
}

}  // namespace ui::settings
