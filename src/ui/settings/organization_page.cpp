/*
 * Shows the organization lists and the tags, and sends every edit to SettingsState instead of
 * keeping it here. The state answers through stateChanged(), which either rebuilds everything with
 * refresh() or, while a person types, updates only the tag form with refreshForm(). refresh() ends
 * with refreshForm(), because new picker entries must be in place before the chosen recording can
 * be selected. Values are written into the controls only when they differ, so a round trip through
 * the state does not disturb typing.
 */
#include "ui/settings/organization_page.h"

#include "ui/kit/flow_layout.h"
#include "ui/kit/symbols.h"
#include "ui/kit/views.h"
#include "ui/settings/page_controls.h"

#include <QAbstractListModel>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace ui::settings {

namespace {

using controls::plainLabel;
using controls::button;
using controls::trashButton;
using controls::setLineText;

// The recordings of the tag picker, "Aufnahme auswählen …" first, without an item per row.
class TagTargetModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    void setTargets(const QList<SettingsState::TagTarget>& targets) {
        // The reset makes the combo box drop its selection; refreshForm() selects the right row
        // again afterwards.
        beginResetModel();
        m_targets = targets;
        endResetModel();
    }
    // Row 0 is the prompt and target i stands at row i + 1, so three recordings give four rows. A
    // valid parent has no rows because a flat list has no children.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_targets.size()) + 1; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) return {};
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return index.row() == 0 ? QStringLiteral("Aufnahme auswählen …") : m_targets.at(index.row() - 1).label;
        // The prompt row has no id. It yields an invalid QVariant, which the picker's handler
        // turns into "no recording chosen".
        if (role == Qt::UserRole && index.row() > 0) return m_targets.at(index.row() - 1).id;
        return {};
    }

private:
    QList<SettingsState::TagTarget> m_targets;
};
}  // namespace

OrganizationPage::OrganizationPage(SettingsState& state, QWidget* parent) : SettingsPage(state, parent) {
    auto* lists = addSection(QStringLiteral("Listen"));
    lists->addWidget(note(QStringLiteral("Manuelle und smarte Listen werden lokal auf diesem Computer verwaltet und stehen auch bei der Zuordnung zu "
                                         "einzelnen Aufnahmen bereit."),
                          this));
    // An empty layout that holds the place of the list rows; refresh() fills it.
    m_listRows = new QVBoxLayout;
    lists->addLayout(m_listRows);
    auto* buttons = new QHBoxLayout;
    auto* manual = button(QStringLiteral("Normale Liste hinzufügen"), this, {}, QStringLiteral("plus"));
    auto* smart = button(QStringLiteral("Smarte Liste hinzufügen"), this, {}, QStringLiteral("wand.and.stars"));
    connect(manual, &QPushButton::clicked, this, [this] { m_state.beginNewOrganizationList(QStringLiteral("manual")); });
    connect(smart, &QPushButton::clicked, this, [this] { m_state.beginNewOrganizationList(QStringLiteral("smart")); });
    buttons->addWidget(manual);
    buttons->addWidget(smart);
    buttons->addStretch(1);
    lists->addLayout(buttons);

    auto* tags = addSection(QStringLiteral("Tags"));
    tags->addWidget(note(QStringLiteral("Tags gehören zu Aufnahmen. Wähle eine Aufnahme, um ihr ein neues Tag zuzuordnen; danach steht es "
                                        "auch in Filtern und bei weiteren Aufnahmen zur Auswahl."),
                         this));
    m_chips = new QWidget(this);
    m_chipLayout = new kit::FlowLayout(m_chips, 6);
    tags->addWidget(m_chips);
    m_noTags = plainLabel(QStringLiteral("Noch keine Tags"), this, 1.0, true);
    tags->addWidget(m_noTags);
    m_tagName = new QLineEdit(this);
    m_tagName->setPlaceholderText(QStringLiteral("Neues Tag"));
    m_tagName->setAccessibleName(QStringLiteral("Neues Tag"));
    tags->addWidget(m_tagName);
    m_target = new QComboBox(this);
    m_target->setAccessibleName(QStringLiteral("Aufnahme"));
    // The combo box is the model's parent and so deletes it.
    m_target->setModel(new TagTargetModel(m_target));
    tags->addWidget(new kit::FormRow(QStringLiteral("Aufnahme"), m_target, this));
    m_assign = button(QStringLiteral("Tag anlegen und zuordnen"), this, {}, QStringLiteral("tag.badge.plus"));
    tags->addWidget(m_assign, 0, Qt::AlignLeft);

    // textEdited and activated fire only for a person's input, not for setText() or
    // setCurrentIndex(), so drawing the state does not write back into it.
    connect(m_tagName, &QLineEdit::textEdited, this, [this](const QString& text) { m_state.setNewTagName(text); });
    connect(m_target, qOverload<int>(&QComboBox::activated), this, [this](int row) {
        const QVariant id = m_target->itemData(row, Qt::UserRole);
        m_state.setTagTargetRecordingID(id.isValid() ? std::optional<QUuid>(id.toUuid()) : std::nullopt);
    });
    connect(m_assign, &QPushButton::clicked, this, [this] { m_state.assignTagToRecording(); });
}

void OrganizationPage::stateChanged() {
    // The lists and tags are read again when a list or a tag changed; typing only touches the form.
    const auto& s = m_state.state();
    // The message is compared as well, because it can change while the revision stays the same.
    if (s.organizationRevision != m_drawnRevision || s.organizationMessage != m_drawnMessage)
        refresh();
    else
        refreshForm();
}

void OrganizationPage::refresh() {
    // Remembers what this drawing stands for, so the next stateChanged() with the same revision
    // and message takes the short way.
    m_drawnRevision = m_state.state().organizationRevision;
    m_drawnMessage = m_state.state().organizationMessage;
    // The rows are built anew each time; without clearing them first, every refresh would add the
    // lists once more.
    clearLayout(m_listRows);
    for (const records::RecordingListPayload& list : m_state.organizationLists()) {
        auto* row = new QWidget(this);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 2, 0, 2);
        auto* icon = new QLabel(row);
        icon->setPixmap(kit::tintedPixmap(list.kind == QLatin1String("smart") ? QStringLiteral("wand.and.stars") : QStringLiteral("folder"),
                                          kit::secondaryTextColour(palette()), 16));
        icon->setAccessibleName(list.kind == QLatin1String("smart") ? QStringLiteral("Smarte Liste") : QStringLiteral("Liste"));
        h->addWidget(icon);
        h->addWidget(plainLabel(list.name, row), 1);
        auto* edit = button(QStringLiteral("Bearbeiten"), row, QStringLiteral("Bearbeiten ") + list.name);
        edit->setFlat(true);
        // The handler keeps its own copy of the list, as the loop's reference is gone by the time
        // of a click. The copy stays current because a new revision rebuilds the rows.
        connect(edit, &QPushButton::clicked, this, [this, list] { m_state.editOrganizationList(list); });
        h->addWidget(edit);
        auto* trash = trashButton(QStringLiteral("Liste löschen ") + list.name, QStringLiteral("Liste löschen"), row);
        connect(trash, &QToolButton::clicked, this, [this, list] { m_state.requestDeleteOrganizationList(list); });
        h->addWidget(trash);
        m_listRows->addWidget(row);
    }

    const QStringList tags = m_state.allTags();
    // The chips are rebuilt only when the tags or their order changed, which spares new labels and
    // style sheets on a refresh caused by a list.
    if (tags != m_shownTags) {
        m_shownTags = tags;
        m_chipLayout->clear();
        for (const QString& tag : tags) {
            auto* chip = new QLabel(tag, m_chips);
            // Tag names are typed by people; plain text keeps one such as "<b>x</b>" from being
            // shown as markup.
            chip->setTextFormat(Qt::PlainText);
            chip->setAccessibleName(QStringLiteral("Tag ") + tag);
            chip->setMinimumWidth(76);
            chip->setAlignment(Qt::AlignCenter);
            QColor accent = palette().color(QPalette::Highlight);
            // The highlight colour at an alpha of 31 out of 255, about 12 percent, so the text
            // stays readable on it. A highlight of 0, 120, 215 gives rgba(0,120,215,31).
            chip->setStyleSheet(QStringLiteral("QLabel { background: rgba(%1,%2,%3,31); border-radius: 10px; padding: 4px 8px; }")
                                    .arg(accent.red())
                                    .arg(accent.green())
                                    .arg(accent.blue()));
            QFont f = chip->font();
            f.setPointSizeF(f.pointSizeF() * 0.9);
            chip->setFont(f);
            m_chipLayout->addWidget(chip);
        }
    }
    m_chips->setVisible(!tags.isEmpty());
    m_noTags->setVisible(tags.isEmpty());

    const auto targets = m_state.tagTargetOptions();
    // The sizes are compared first, so the loop can index both lists with i. It stops at the first
    // difference, and a changed order counts as one.
    bool same = targets.size() == m_targets.size();
    for (int i = 0; same && i < targets.size(); ++i) same = targets[i].id == m_targets[i].id && targets[i].label == m_targets[i].label;
    if (!same) {
        m_targets = targets;
        // The reset and the new selection would otherwise send index signals of the combo box for
        // a change nobody made.
        const QSignalBlocker block(m_target);
        // The cast holds because the constructor gives the picker this model and nothing here
        // replaces it.
        static_cast<TagTargetModel*>(m_target->model())->setTargets(targets);
    }
    refreshForm();
}

// Brings the form in line with the state. It looks rows up in m_targets, which must therefore
// match the entries in the picker's model.
void OrganizationPage::refreshForm() {
    const auto& s = m_state.state();
    setLineText(m_tagName, s.newTagName);
    // Row 0, the prompt, stays selected when no recording is chosen or the chosen one is no longer
    // among the targets. A recording at index 2 selects row 3.
    int row = 0;
    if (s.tagTargetRecordingID)
        for (int i = 0; i < m_targets.size(); ++i)
            if (m_targets[i].id == *s.tagTargetRecordingID) row = i + 1;
    if (m_target->currentIndex() != row) {
        const QSignalBlocker block(m_target);
        m_target->setCurrentIndex(row);
    }
    m_assign->setEnabled(m_state.canAssignTag());
}

}  // namespace ui::settings
