/*
 * Edits a list's name, type and rules in one sheet. The constructor copies an existing list's
 * rules into members and fields, the controls change those copies, and save() gathers them through
 * rules() and writes to the store. The chosen list ids live in two members, not in the checkboxes,
 * which are rebuilt from them after every click. Nothing reaches the store before save().
 */
#include "ui/window/list_editor.h"

#include "platform/text.h"
#include "platform/uuid.h"
#include "store/library_store.h"
#include "ui/kit/literal_text.h"
#include "ui/window/texts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using records::ListRulesPayload;

namespace ui {

ListEditorSheet::ListEditorSheet(store::LibraryStore& store, std::optional<records::RecordingListPayload> existing, const QString& kind, QWidget* parent)
    : kit::Sheet(parent, existing ? QStringLiteral("Liste bearbeiten") : QStringLiteral("Neue Liste")),
      m_store(store),
      m_existing(std::move(existing)),
      m_kind(kind) {
    const bool editing = m_existing.has_value();
    QString tagIncludes, tagExcludes;
    if (editing) {
        // A stored smart list overrides the kind passed in; with any other stored kind the passed
        // one stays.
        if (m_existing->kind == QLatin1String("smart")) m_kind = QStringLiteral("smart");
        tagIncludes = m_existing->rules.tags.include.join(QStringLiteral(", "));
        tagExcludes = m_existing->rules.tags.exclude.join(QStringLiteral(", "));
        for (const auto& t : m_existing->rules.lists.include) {
            // Text that does not parse as a UUID is left out and a repeated id is taken once, so
            // setInclude() and rules() work on distinct ids.
            if (auto id = platform::uuid::parse(t); id && !m_listIncludes.contains(*id)) m_listIncludes << *id;
        }
        for (const auto& t : m_existing->rules.lists.exclude) {
            if (auto id = platform::uuid::parse(t); id && !m_listExcludes.contains(*id)) m_listExcludes << *id;
        }
        m_mode = m_existing->rules.tags.mode;
    }

    layout()->setContentsMargins(20, 20, 20, 20);
    layout()->setSpacing(16);
    QVBoxLayout* v = contentLayout();
    v->setSpacing(16);

    auto* form = new QFormLayout;
    m_name = new QLineEdit(this);
    m_name->setAccessibleName(QStringLiteral("Name"));
    if (editing) m_name->setText(m_existing->name);
    form->addRow(QStringLiteral("Name"), m_name);
    m_type = new QComboBox(this);
    m_type->setAccessibleName(QStringLiteral("Typ"));
    m_type->addItem(QStringLiteral("Manuell"), QStringLiteral("manual"));
    m_type->addItem(QStringLiteral("Smart List"), QStringLiteral("smart"));
    // Set before the type box is connected further down, so this does not run applyKind() while
    // the sheet is half built; the constructor calls it at its end.
    m_type->setCurrentIndex(m_kind == QLatin1String("smart") ? 1 : 0);
    form->addRow(QStringLiteral("Typ"), m_type);
    v->addLayout(form);

    m_smart = new QWidget(this);
    auto* sv = new QVBoxLayout(m_smart);
    sv->setContentsMargins(0, 0, 0, 0);
    auto* tagBox = new QGroupBox(QStringLiteral("Tag-Regeln"), m_smart);
    auto* tf = new QFormLayout(tagBox);
    m_tagIncludes = new QLineEdit(tagIncludes, tagBox);
    m_tagIncludes->setAccessibleName(QStringLiteral("Tags einschließen (Komma getrennt)"));
    m_tagIncludes->setPlaceholderText(m_tagIncludes->accessibleName());
    m_tagExcludes = new QLineEdit(tagExcludes, tagBox);
    m_tagExcludes->setAccessibleName(QStringLiteral("Tags ausschließen (Komma getrennt)"));
    m_tagExcludes->setPlaceholderText(m_tagExcludes->accessibleName());
    tf->setRowWrapPolicy(QFormLayout::WrapAllRows);
    tf->addRow(m_tagIncludes->accessibleName(), m_tagIncludes);
    tf->addRow(m_tagExcludes->accessibleName(), m_tagExcludes);
    sv->addWidget(tagBox);
    auto* modeForm = new QFormLayout;
    m_modeBox = new QComboBox(m_smart);
    m_modeBox->setAccessibleName(QStringLiteral("Mehrere Kriterien"));
    m_modeBox->addItem(QStringLiteral("Mindestens eines"), QStringLiteral("any"));
    m_modeBox->addItem(QStringLiteral("Alle Kriterien"), QStringLiteral("all"));
    // A stored mode outside the two choices stays what it is until the user picks one.
    const int modeIndex = m_modeBox->findData(m_mode);
    if (modeIndex >= 0) m_modeBox->setCurrentIndex(modeIndex);
    else m_modeBox->setCurrentIndex(-1);
    // QComboBox emits activated only for the user's choice, not for setCurrentIndex(). That is
    // what keeps an unknown stored mode in m_mode while the box shows no selection.
    connect(m_modeBox, &QComboBox::activated, this, [this](int i) { m_mode = m_modeBox->itemData(i).toString(); });
    modeForm->addRow(QStringLiteral("Mehrere Kriterien"), m_modeBox);
    sv->addLayout(modeForm);
    auto* includeBox = new QGroupBox(QStringLiteral("Listen einschließen"), m_smart);
    m_includeSwitches = new QVBoxLayout(includeBox);
    auto* excludeBox = new QGroupBox(QStringLiteral("Listen ausschließen"), m_smart);
    m_excludeSwitches = new QVBoxLayout(excludeBox);
    auto* scroll = new QScrollArea(m_smart);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* listsBody = new QWidget;
    auto* lb = new QVBoxLayout(listsBody);
    lb->setContentsMargins(0, 0, 0, 0);
    lb->addWidget(includeBox);
    lb->addWidget(excludeBox);
    lb->addStretch(1);
    scroll->setWidget(listsBody);
    sv->addWidget(scroll, 1);
    v->addWidget(m_smart, 1);

    addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    // Saving checks and writes first; the sheet closes only after a save.
    m_saveButton = addButton(editing ? QStringLiteral("Speichern") : QStringLiteral("Anlegen"), QDialogButtonBox::ActionRole);
    setDefaultButton(m_saveButton);
    connect(m_saveButton, &QPushButton::clicked, this, &ListEditorSheet::save);

    // Run on each edit and once by hand below, because a new list starts with an empty name and no
    // textChanged has been emitted.
    auto updateSave = [this] { m_saveButton->setEnabled(!platform::text::isBlank(m_name->text())); };
    connect(m_name, &QLineEdit::textChanged, this, updateSave);
    updateSave();
    connect(m_type, &QComboBox::currentIndexChanged, this, [this] {
        m_kind = m_type->currentData().toString();
        applyKind();
    });
    // Needs both switch layouts, so it comes after they are created.
    rebuildSwitches();
    applyKind();
}

// The smart rules are hidden rather than destroyed, so switching to "Manuell" and back keeps what
// was entered. The fixed size follows the kind: 520 by 600 with the rules, 520 by 250 without.
void ListEditorSheet::applyKind() {
    const bool smart = m_kind == QLatin1String("smart");
    m_smart->setVisible(smart);
    setFixedSize(520, smart ? 600 : 250);
}

// Keeps an id out of both lists at once: switching it on in one removes it from the other. If A is
// excluded and its include box is ticked, A moves to the includes and the rebuild shows its
// exclude box unticked.
void ListEditorSheet::setInclude(const QUuid& id, bool on, bool include) {
    QList<QUuid>& mine = include ? m_listIncludes : m_listExcludes;
    QList<QUuid>& other = include ? m_listExcludes : m_listIncludes;
    if (on) {
        if (!mine.contains(id)) mine << id;
        other.removeAll(id);
    } else {
        mine.removeAll(id);
    }
    rebuildSwitches();
}

// Empties both groups and fills them again from the store's current lists and the two id members.
void ListEditorSheet::rebuildSwitches() {
    for (QVBoxLayout* layout : {m_includeSwitches, m_excludeSwitches}) {
        while (QLayoutItem* item = layout->takeAt(0)) {
            if (QWidget* w = item->widget()) {
                w->hide();
                // This can run inside the clicked signal of one of these very boxes, so the box
                // must outlive the call. Deletion waits for the event loop, and hiding it keeps it
                // from showing until then.
                w->deleteLater();
            }
            // takeAt() hands over the layout item, which does not own its widget, so both are
            // disposed of separately.
            delete item;
        }
    }
    for (const auto& list : m_store.listsPayload().lists) {
        // Such lists get no switch, but an id of one already in the stored rules stays in the
        // members and is written back by rules().
        if (list.isProtected || list.kind == QLatin1String("system")) continue;
        for (bool include : {true, false}) {
            auto* box = new QCheckBox(kit::literalControlText(list.name));
            box->setAccessibleName(list.name);
            box->setChecked((include ? m_listIncludes : m_listExcludes).contains(list.id));
            const QUuid id = list.id;
            // clicked is not emitted by setChecked(), so filling the boxes does not call
            // setInclude() and start another rebuild. The id is captured by value because the list
            // it comes from is gone when the click arrives.
            connect(box, &QCheckBox::clicked, this, [this, id, include](bool on) { setInclude(id, on, include); });
            (include ? m_includeSwitches : m_excludeSwitches)->addWidget(box);
        }
    }
}

// Reads the controls whatever the type is, hidden or not. The single mode choice goes to both the
// tag rules and the list rules.
ListRulesPayload ListEditorSheet::rules() const {
    ListRulesPayload rules;
    rules.tags.include = texts::parseCommaList(m_tagIncludes->text());
    rules.tags.exclude = texts::parseCommaList(m_tagExcludes->text());
    rules.tags.mode = m_mode;
    for (const auto& id : m_listIncludes) rules.lists.include << platform::uuid::toText(id);
    for (const auto& id : m_listExcludes) rules.lists.exclude << platform::uuid::toText(id);
    rules.lists.mode = m_mode;
    return rules;
}

void ListEditorSheet::save() {
    const QString name = platform::text::trimmed(m_name->text());
    // Return without closing leaves the sheet open with its input; the disabled button normally
    // prevents getting here with a blank name.
    if (name.isEmpty()) return;
    const ListRulesPayload r = rules();
    if (m_existing) {
        m_saved = m_store.updateList(m_existing->id, name, r, std::nullopt);
    } else {
        m_saved = m_store.createList(name, m_kind, r);
    }
    // Result and flag are set before accept(), so that code reacting to the closing sheet already
    // finds them.
    m_didSave = true;
    accept();
}

}  // namespace ui
