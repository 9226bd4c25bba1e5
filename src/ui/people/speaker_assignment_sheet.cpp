/*
 * Builds the sheet that assigns a name to one detected speaker, together with the name rules it
 * applies. Each way of deciding calls its callback, if one is set, and then accepts the sheet. The
 * search field drives refilter(), which rebuilds the list from the full set of names, and the
 * field for a new name drives updateAddButton(). Both run once at the end of the constructor to
 * set the first state, when the widgets they use exist.
 */
#include "ui/people/speaker_assignment_sheet.h"

#include "platform/text.h"
#include "speakers/profiler_settings.h"
#include "ui/kit/literal_text.h"
#include "ui/kit/symbols.h"
#include "ui/kit/views.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>

namespace ui::people {

QStringList filteredSpeakerNames(const QStringList& names, const QString& searchText) {
    // Trimmed first, so a search of blanks only counts as no search and shows the full list.
    const QString needle = platform::text::trimmed(searchText);
    if (needle.isEmpty()) return names;
    QStringList shown;
    for (const QString& name : names)
        if (platform::text::containsFolded(name, needle)) shown << name;
    return shown;
}

bool isCurrentSpeakerName(const QString& name, const std::optional<QString>& currentName) {
    // A speaker without a name is compared as the empty string. Comparing keys rather than texts
    // lets names that differ only in case or outer blanks match.
    return speakers::personNameKey(name) == speakers::personNameKey(currentName.value_or(QString()));
}

bool canAddSpeakerName(const QString& newName, const QStringList& names) {
    // The key decides, not the spelling: with "Gast" known, " gast " cannot be added. A key left
    // empty by a blank input is turned down before the comparison.
    const QString key = speakers::personNameKey(platform::text::trimmed(newName));
    if (key.isEmpty()) return false;
    for (const QString& name : names)
        if (speakers::personNameKey(name) == key) return false;
    return true;
}

SpeakerAssignmentSheet::SpeakerAssignmentSheet(QWidget* parent, const QString& speakerID, const std::optional<QString>& currentName,
                                               const QStringList& existingNames, Actions actions)
    : kit::Sheet(parent, QStringLiteral("Sprecher zuweisen")),
      m_speakerID(speakerID),
      m_currentName(currentName),
      m_names(existingNames),
      m_actions(std::move(actions)) {
    setFixedSize(460, 520);
    auto* v = contentLayout();
    v->setSpacing(12);
    auto* line = new QLabel(QStringLiteral("Wähle einen vorhandenen Namen für ") + speakerID + QStringLiteral(" oder lege einen neuen an."), this);
    // The speaker's ID is part of this text; as plain text, any markup in it is shown literally.
    line->setTextFormat(Qt::PlainText);
    line->setWordWrap(true);
    line->setAccessibleName(line->text());
    v->addWidget(line);

    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(QStringLiteral("Vorhandene Sprecher suchen"));
    m_search->setAccessibleName(QStringLiteral("Vorhandene Sprecher suchen"));
    connect(m_search, &QLineEdit::textChanged, this, [this] { refilter(); });
    v->addWidget(m_search);

    m_listOrEmpty = new QStackedWidget(this);
    m_list = new QListWidget(m_listOrEmpty);
    m_list->setAccessibleName(QStringLiteral("Vorhandene Sprecher"));
    m_list->setUniformItemSizes(true);
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        // The name comes from the item's own data, and is copied before the callback runs and the
        // sheet closes.
        const QString name = item->data(Qt::UserRole).toString();
        if (m_actions.choose) m_actions.choose(name);
        accept();
    });
    // The order of the two pages matters: refilter() picks the list as index 0 and the empty state
    // as index 1.
    m_listOrEmpty->addWidget(m_list);
    m_listOrEmpty->addWidget(
        new kit::EmptyStateView(QStringLiteral("person.crop.circle.badge.questionmark"), QStringLiteral("Keine passenden Sprecher"), QString(),
                                m_listOrEmpty));
    v->addWidget(m_listOrEmpty, 1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    v->addWidget(divider);

    auto* addRow = new QHBoxLayout;
    addRow->setSpacing(8);
    m_newName = new QLineEdit(this);
    m_newName->setPlaceholderText(QStringLiteral("Neuen Sprechernamen eingeben"));
    m_newName->setAccessibleName(QStringLiteral("Neuen Sprechernamen eingeben"));
    connect(m_newName, &QLineEdit::textChanged, this, [this] { updateAddButton(); });
    addRow->addWidget(m_newName, 1);
    m_add = new QPushButton(QStringLiteral("Hinzufügen"), this);
    m_add->setAccessibleName(QStringLiteral("Hinzufügen"));
    // Push buttons in a dialog are auto-default unless told otherwise, and Return in one of the
    // fields could then press this one.
    m_add->setAutoDefault(false);
    connect(m_add, &QPushButton::clicked, this, [this] {
        // Checked again at the click, so that adding rests on the rule itself and not only on the
        // button's enabled state. The callback gets the trimmed name.
        if (!canAddSpeakerName(m_newName->text(), m_names)) return;
        if (m_actions.create) m_actions.create(platform::text::trimmed(m_newName->text()));
        accept();
    });
    addRow->addWidget(m_add);
    v->addLayout(addRow);

    // A present name, even one of blanks only, can be taken away.
    if (m_currentName && !m_currentName->isEmpty()) {
        QPushButton* remove = addButton(QStringLiteral("Zuordnung entfernen"), QDialogButtonBox::DestructiveRole);
        connect(remove, &QPushButton::clicked, this, [this] {
            if (m_actions.remove) m_actions.remove();
            accept();
        });
    }
    addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    // Fills the list and picks its page for the empty search; until here neither has been done.
    refilter();
    updateAddButton();
}

void SpeakerAssignmentSheet::refilter() {
    m_shown = filteredSpeakerNames(m_names, m_search->text());
    // Clearing deletes the old items, so no pointer to one may be kept across a search.
    m_list->clear();
    for (const QString& name : m_shown) {
        auto* item = new QListWidgetItem(name, m_list);
        item->setData(Qt::UserRole, name);
        item->setData(Qt::AccessibleTextRole, name);
        // The mark is set anew on each rebuild, as the items that carried it are gone. The
        // description tells a screen reader what the checkmark shows.
        if (isCurrentSpeakerName(name, m_currentName)) {
            item->setIcon(kit::symbolIcon(QStringLiteral("checkmark")));
            item->setData(Qt::AccessibleDescriptionRole, QStringLiteral("ausgewählt"));
        }
    }
    m_listOrEmpty->setCurrentIndex(m_shown.isEmpty() ? 1 : 0);
}

// Compares with the full list of names, not the filtered one, so a search cannot make a known name
// look new.
void SpeakerAssignmentSheet::updateAddButton() { m_add->setEnabled(canAddSpeakerName(m_newName->text(), m_names)); }

}  // namespace ui::people
