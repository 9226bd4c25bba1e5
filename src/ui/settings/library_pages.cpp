/*
 * Builds the settings pages for recording kinds, lists and tags, recordings, speaker profiles and
 * location rules as views over SettingsState. The constructors lay out the fixed widgets through
 * addSection and connect them to calls on the state; refresh reads the state back and fills or
 * rebuilds the parts that vary. Edits flow into the state and drawing flows out of it, so refresh
 * blocks a control's signals where setting a value could pass for a person's edit. Some lists are
 * compared with what was last drawn and rebuilt only on a difference. The map service fields
 * bypass the state and use the shared platform settings directly.
 */
#include "ui/settings/library_pages.h"

#include "platform/settings.h"
#include "platform/text.h"
#include "store/library_store.h"
#include "ui/kit/disclosure_group.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/formats.h"
#include "ui/kit/literal_text.h"
#include "ui/kit/symbols.h"
#include "ui/kit/views.h"
#include "ui/places/place_search.h"
#include "ui/places/tile_source.h"

#include <QAbstractListModel>
#include <QTextLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace ui::settings {

namespace {

// A scale of exactly 1.0 leaves the font untouched; smaller lines pass factors such as 0.8 or 0.9.
QLabel* plainLabel(const QString& text, QWidget* parent, double scale = 1.0, bool secondary = false) {
    auto* l = kit::textLabel(text, parent, secondary);
    if (scale != 1.0) kit::scaleFont(l, scale);
    return l;
}

// The accessible name follows the shown text, so this suits only labels whose spoken name is their
// content. Labels with a fixed name, such as "Letzte Analyse", call setText directly, or that name
// would be lost.
void setLabel(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
    label->setAccessibleName(text);
}

// The accessible name defaults to the caption. Rows that repeat a caption pass a longer one, so
// "Bearbeiten" is announced together with the title of its row.
QPushButton* button(const QString& text, QWidget* parent, const QString& accessibleName = {}, const QString& symbol = {}) {
    auto* b = new QPushButton(kit::literalControlText(text), parent);
    if (!symbol.isEmpty()) b->setIcon(kit::symbolIcon(symbol));
    b->setAccessibleName(accessibleName.isEmpty() ? text : accessibleName);
    // Push buttons inside a dialog are auto-default, and Return in a text field would press one of
    // them; this keeps Return from setting off an action on the page.
    b->setAutoDefault(false);
    return b;
}

// The button shows only an icon, so the accessible name is what a screen reader has to go by; an
// empty help text leaves it without a tooltip.
QToolButton* trashButton(const QString& accessibleName, const QString& help, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setIcon(kit::symbolIcon(QStringLiteral("trash")));
    b->setAutoRaise(true);
    b->setAccessibleName(accessibleName);
    if (!help.isEmpty()) b->setToolTip(help);
    return b;
}

// A text of at most two lines, the second cut with an ellipsis where the text goes on.
class TwoLineLabel : public QLabel {
public:
    // The whole text is kept in m_full because text() holds the cut version after a resize, and a
    // wider label must be able to show more again.
    TwoLineLabel(const QString& text, QWidget* parent) : QLabel(parent), m_full(text) {
        setTextFormat(Qt::PlainText);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // With Ignored the layout decides the width and the text is cut to it; otherwise a long
        // line would push the row wider instead.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // Measured with the font at construction. A caller that changes the font afterwards has to
        // set the height again, as the recording kinds do.
        setMinimumHeight(fontMetrics().lineSpacing() * 2 + 2);
        setText(text);
    }

protected:
    // The cut depends on the width and is made anew for each size. Word wrap stays off: the second
    // line comes from the newline that elided puts in.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        setText(elided(width()));
    }

private:
    // Lays out just the first line to find where it breaks, then lets the font metrics cut the
    // remainder to a second one. If 45 of 100 characters fit, rest is 45: characters 0 to 44 form
    // the first line, and the text from 45 on is elided to the same width.
    QString elided(int width) const {
        if (width <= 0) return m_full;
        // Line breaks become spaces, so instructions written as many short lines still fill two
        // lines at most.
        const QString flat = QString(m_full).replace(QLatin1Char('\n'), QLatin1Char(' '));
        QTextLayout layout(flat, font());
        layout.beginLayout();
        QTextLine first = layout.createLine();
        if (!first.isValid()) return flat;
        first.setLineWidth(width);
        const int rest = first.textStart() + first.textLength();
        layout.endLayout();
        // The first line took the whole text, so there is nothing to cut.
        if (rest >= flat.size()) return flat;
        return flat.left(rest).trimmed() + QLatin1Char('\n') + fontMetrics().elidedText(flat.mid(rest), Qt::ElideRight, width);
    }
    QString m_full;
};

// Setting a text moves the cursor to the end and clears the undo history. Skipping an equal text
// keeps a field usable while each keystroke goes to the state and comes back through a refresh.
void setLineText(QLineEdit* field, const QString& text) {
    if (field->text() == text) return;
    const QSignalBlocker block(field);
    field->setText(text);
}

}  // namespace

// ---- Page -----------------------------------------------------------------------------------------

SettingsPage::SettingsPage(SettingsState& state, QWidget* parent) : QWidget(parent), m_state(state) {
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(18, 18, 18, 18);
    m_column->setSpacing(18);
    // The stretch must stay the last item: it takes up the spare height, and addSection counts on
    // it when it inserts.
    m_column->addStretch(1);
}

QStringList SettingsPage::sectionHeaders() const { return m_headers; }

// Returns the layout of the framed body for the caller to fill. The heading is also recorded in
// m_headers, so sectionHeaders gives the sections in the order they were added.
QVBoxLayout* SettingsPage::addSection(const QString& header) {
    auto* section = new QWidget(this);
    auto* v = new QVBoxLayout(section);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    auto* title = new QLabel(header, section);
    title->setTextFormat(Qt::PlainText);
    title->setAccessibleName(header);
    title->setProperty("sectionHeader", true);
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    v->addWidget(title);
    auto* body = new QFrame(section);
    body->setFrameShape(QFrame::StyledPanel);
    body->setAutoFillBackground(true);
    QPalette p = body->palette();
    // The automatic background is painted with the Window role, so giving that role the Base
    // colour sets the body off from the page around it.
    p.setColor(QPalette::Window, p.color(QPalette::Base));
    body->setPalette(p);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(12, 10, 12, 10);
    bodyLayout->setSpacing(8);
    v->addWidget(body);
    // Inserts in front of the closing stretch: the first section finds a count of 1 and goes to
    // index 0, the second finds 2 and goes to index 1.
    m_column->insertWidget(m_column->count() - 1, section);
    m_headers.append(header);
    return bodyLayout;
}

QLabel* SettingsPage::note(const QString& text, QWidget* parent) { return plainLabel(text, parent, 0.9, true); }

// Starts empty and hidden, so it takes no space until a page has a message. Its accessible name is
// fixed, so change the text with setText and not through setLabel.
QLabel* SettingsPage::redLine(const QString& accessibleName, QWidget* parent) {
    auto* l = kit::textLabel(QString(), parent);
    l->setAccessibleName(accessibleName);
    kit::setTextColour(l, kit::errorTextColour());
    kit::scaleFont(l, 0.9);
    l->hide();
    return l;
}

// Empties a layout and keeps it for the next filling. It reaches widgets directly inside and those
// one nested layout down, no deeper; the rows on these pages are therefore single widgets that own
// their inner layouts and go away with them.
void SettingsPage::clearLayout(QVBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // The widget lives on until control returns to the event loop, which lets a button
            // trigger the rebuild of the very row it sits in. Hiding it keeps the old row from
            // showing among the new ones until then.
            w->hide();
            w->deleteLater();
        }
        if (QLayout* l = item->layout()) {
            while (QLayoutItem* inner = l->takeAt(0)) {
                if (QWidget* w = inner->widget()) {
                    w->hide();
                    w->deleteLater();
                }
                delete inner;
            }
        }
        // takeAt hands the item over to the caller. For a widget this frees only the layout's
        // wrapper, while a nested layout is the item itself and is deleted here.
        delete item;
    }
}

// ---- Recording kinds ------------------------------------------------------------------------------

RecordingKindsPage::RecordingKindsPage(SettingsState& state, QWidget* parent) : SettingsPage(state, parent) {
    auto* body = addSection(QStringLiteral("Aufnahmetypen"));
    body->addWidget(note(QStringLiteral("Typen und ihre Zusammenfassungs-Instruktionen werden lokal auf diesem Computer gespeichert. Änderungen "
                                        "wirken sich nur auf neue und manuell neu erstellte Zusammenfassungen aus."),
                         this));
    // Stays empty until refresh, which puts the active kinds here and the inactive ones into the
    // group below.
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(8);
    body->addLayout(m_rows);
    m_historic = new kit::DisclosureGroup(QString(), this);
    // Set only here; refresh leaves it alone, so a group that a person has opened stays open
    // through later redraws.
    m_historic->setExpanded(false);
    body->addWidget(m_historic);
    auto* add = button(QStringLiteral("Aufnahmetyp hinzufügen"), this, {}, QStringLiteral("plus"));
    connect(add, &QPushButton::clicked, this, [this] { m_state.addRecordingKind(); });
    body->addWidget(add, 0, Qt::AlignLeft);
    m_error = redLine(QStringLiteral("Fehler Aufnahmetypen"), this);
    body->addWidget(m_error);
}

// Draws both lists anew on each call. One pass draws the active kinds and sets the inactive ones
// aside, because the group's visibility and heading depend on how many there are.
void RecordingKindsPage::refresh() {
    clearLayout(m_rows);
    clearLayout(m_historic->contentLayout());
    QList<RecordingKind> inactive;
    for (const RecordingKind& kind : m_state.recordingKinds()) {
        if (!kind.isActive) {
            inactive.append(kind);
            continue;
        }
        auto* row = new QWidget(this);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 4, 0, 4);
        auto* column = new QVBoxLayout;
        column->setSpacing(4);
        auto* title = plainLabel(kind.title, row);
        QFont tf = title->font();
        tf.setWeight(QFont::Medium);
        title->setFont(tf);
        column->addWidget(title);
        // The placeholder exists only on screen; the kind itself keeps its empty instructions.
        const QString text = kind.instructions.isEmpty() ? QStringLiteral("Keine zusätzlichen Instruktionen") : kind.instructions;
        auto* instructions = new TwoLineLabel(text, row);
        {
            QFont f = instructions->font();
            f.setPointSizeF(f.pointSizeF() * 0.9);
            instructions->setFont(f);
            // Replaces the height measured for the larger font. More than 60 characters reserve
            // two lines and anything shorter one: a text of 45 characters gets one line spacing
            // plus 2 pixels.
            instructions->setMinimumHeight(QFontMetrics(f).lineSpacing() * (text.size() > 60 ? 2 : 1) + 2);
            kit::setTextColour(instructions, kit::secondaryTextColour(instructions->palette()));
        }
        instructions->setAccessibleName(QStringLiteral("Instruktionen ") + kind.title);
        column->addWidget(instructions);
        if (kind.isBuiltIn) column->addWidget(plainLabel(QStringLiteral("Vordefiniert"), row, 0.8, true));
        h->addLayout(column, 1);
        auto* edit = button(QStringLiteral("Bearbeiten"), row, QStringLiteral("Bearbeiten ") + kind.title);
        // The lambda holds its own copy, since the loop variable is long gone at the click. The
        // editor therefore opens with the kind as it was last drawn.
        connect(edit, &QPushButton::clicked, this, [this, kind] { m_state.editRecordingKind(kind); });
        h->addWidget(edit, 0, Qt::AlignTop);
        // The kind with the id "general" gets no hide button, so this page offers no way to hide
        // it.
        if (kind.id != QLatin1String("general")) {
            auto* trash = trashButton(QStringLiteral("Ausblenden ") + kind.title, QStringLiteral("Aufnahmetyp ausblenden"), row);
            connect(trash, &QToolButton::clicked, this, [this, kind] { m_state.requestHideRecordingKind(kind); });
            h->addWidget(trash, 0, Qt::AlignTop);
        }
        m_rows->addWidget(row);
    }
    // Without inactive kinds the whole group disappears, so a heading with a count of 0 is never
    // seen.
    m_historic->setVisible(!inactive.isEmpty());
    m_historic->header()->setText(QStringLiteral("Historische Typen (%1)").arg(inactive.size()));
    m_historic->header()->setAccessibleName(m_historic->header()->text());
    for (const RecordingKind& kind : inactive) {
        auto* entry = new QWidget(m_historic->content());
        auto* v = new QVBoxLayout(entry);
        v->setContentsMargins(0, 2, 0, 2);
        v->setSpacing(2);
        v->addWidget(plainLabel(kind.title, entry));
        v->addWidget(plainLabel(QStringLiteral("Bestehende Aufnahmen behalten diesen Typ."), entry, 0.9, true));
        m_historic->contentLayout()->addWidget(entry);
    }
    // The line follows the state: a value shows it, and an empty optional hides it and clears the
    // old text.
    const auto& error = m_state.state().recordingKindError;
    m_error->setVisible(error.has_value());
    m_error->setText(error.value_or(QString()));
}

// ---- Lists and tags -------------------------------------------------------------------------------

namespace {
// The recordings of the tag picker, "Aufnahme auswählen …" first, without an item per row.
class TagTargetModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    // Replaces all rows at once through a model reset. That may move the combo box's current row,
    // so the caller blocks its signals and selects the row again afterwards.
    void setTargets(const QList<SettingsState::TagTarget>& targets) {
        beginResetModel();
        m_targets = targets;
        endResetModel();
    }
    // One row more than there are targets: 3 recordings give 4 rows, with the prompt in row 0 and
    // the third recording, index 2, in row 3. A valid parent gives 0 because list entries have no
    // children.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_targets.size()) + 1; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) return {};
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return index.row() == 0 ? QStringLiteral("Aufnahme auswählen …") : m_targets.at(index.row() - 1).label;
        // The prompt has no id and falls through to an invalid value, which the page takes as no
        // recording chosen.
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
    m_listRows = new QVBoxLayout;
    lists->addLayout(m_listRows);
    auto* buttons = new QHBoxLayout;
    auto* manual = button(QStringLiteral("Normale Liste hinzufügen"), this, {}, QStringLiteral("plus"));
    auto* smart = button(QStringLiteral("Smarte Liste hinzufügen"), this, {}, QStringLiteral("wand.and.stars"));
    // The kind is passed as plain text; refresh compares the same "smart" to choose a list's icon,
    // so the spellings must agree.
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
    // The combo box owns the model as its parent. refresh casts it back to TagTargetModel without
    // a check, so another type of model must not be set here.
    m_target->setModel(new TagTargetModel(m_target));
    tags->addWidget(new kit::FormRow(QStringLiteral("Aufnahme"), m_target, this));
    m_assign = button(QStringLiteral("Tag anlegen und zuordnen"), this, {}, QStringLiteral("tag.badge.plus"));
    tags->addWidget(m_assign, 0, Qt::AlignLeft);

    // textEdited comes from typing and not from setText, so drawing the stored name does not send
    // it back to the state.
    connect(m_tagName, &QLineEdit::textEdited, this, [this](const QString& text) { m_state.setNewTagName(text); });
    connect(m_target, qOverload<int>(&QComboBox::activated), this, [this](int row) {
        const QVariant id = m_target->itemData(row, Qt::UserRole);
        // Choosing the prompt row again gives an invalid id and thereby clears the target.
        m_state.setTagTargetRecordingID(id.isValid() ? std::optional<QUuid>(id.toUuid()) : std::nullopt);
    });
    connect(m_assign, &QPushButton::clicked, this, [this] { m_state.assignTagToRecording(); });
}

void OrganizationPage::stateChanged() {
    // The lists and tags are read again when a list or a tag changed; typing only touches the form.
    const auto& s = m_state.state();
    // refresh notes the revision and the message it drew. When both still match, only the form can
    // have changed, and the lists, chips and recordings need not be read again for each keystroke.
    if (s.organizationRevision != m_drawnRevision || s.organizationMessage != m_drawnMessage)
        refresh();
    else
        refreshForm();
}

void OrganizationPage::refresh() {
    // Noted before drawing, so a further stateChanged for the same revision and message takes the
    // short path.
    m_drawnRevision = m_state.state().organizationRevision;
    m_drawnMessage = m_state.state().organizationMessage;
    clearLayout(m_listRows);
    for (const RecordingListPayload& list : m_state.organizationLists()) {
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
        // Each row's buttons carry a copy of the list as drawn, so they do not depend on the
        // temporary sequence this loop walks through.
        connect(edit, &QPushButton::clicked, this, [this, list] { m_state.editOrganizationList(list); });
        h->addWidget(edit);
        auto* trash = trashButton(QStringLiteral("Liste löschen ") + list.name, QStringLiteral("Liste löschen"), row);
        connect(trash, &QToolButton::clicked, this, [this, list] { m_state.requestDeleteOrganizationList(list); });
        h->addWidget(trash);
        m_listRows->addWidget(row);
    }

    const QStringList tags = m_state.allTags();
    // The chips are rebuilt only when a tag was added, removed or moved; the visibility below is
    // set either way.
    if (tags != m_shownTags) {
        m_shownTags = tags;
        m_chipLayout->clear();
        for (const QString& tag : tags) {
            auto* chip = new QLabel(tag, m_chips);
            // Tags are free text, so one that contains angle brackets must be shown as typed and
            // not be read as markup.
            chip->setTextFormat(Qt::PlainText);
            chip->setAccessibleName(QStringLiteral("Tag ") + tag);
            chip->setMinimumWidth(76);
            chip->setAlignment(Qt::AlignCenter);
            QColor accent = palette().color(QPalette::Highlight);
            // The last value is the opacity: 31 of 255 is about 12 percent, a light tint of the
            // highlight colour behind the text.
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
    // Different sizes settle the comparison before the loop starts, so with 3 new targets against
    // 2 old ones no index runs past m_targets. Labels are compared as well as ids, since a renamed
    // recording must be redrawn.
    bool same = targets.size() == m_targets.size();
    for (int i = 0; same && i < targets.size(); ++i) same = targets[i].id == m_targets[i].id && targets[i].label == m_targets[i].label;
    if (!same) {
        m_targets = targets;
        // The reset may change the current row; the block keeps that from being reported as a
        // change of selection.
        const QSignalBlocker block(m_target);
        static_cast<TagTargetModel*>(m_target->model())->setTargets(targets);
    }
    // Must follow the update of m_targets, because the row to select is looked up in that list.
    refreshForm();
}

void OrganizationPage::refreshForm() {
    const auto& s = m_state.state();
    setLineText(m_tagName, s.newTagName);
    // Row 0 is the prompt, so target i stands in row i + 1: the second recording, index 1, is row
    // 2. If the chosen recording is no longer among the targets, the prompt is shown while the id
    // in the state stays as it is.
    int row = 0;
    if (s.tagTargetRecordingID)
        for (int i = 0; i < m_targets.size(); ++i)
            if (m_targets[i].id == *s.tagTargetRecordingID) row = i + 1;
    if (m_target->currentIndex() != row) {
        const QSignalBlocker block(m_target);
        m_target->setCurrentIndex(row);
    }
    // The rule for a complete form lies in the state; the page just asks it again after each
    // change.
    m_assign->setEnabled(m_state.canAssignTag());
}

// ---- Recordings: export folder and start list ------------------------------------------------------

RecordingsPage::RecordingsPage(SettingsState& state, QWidget* parent) : SettingsPage(state, parent) {
    m_waveforms = addSection(QStringLiteral("Waveforms"));
    m_waveformPlaceholder = note(QStringLiteral("Die Vorbereitung der Waveforms im Hintergrund kommt mit einer späteren Version."), this);
    m_waveforms->addWidget(m_waveformPlaceholder);

    auto* exportBody = addSection(QStringLiteral("Markdown-Export"));
    exportBody->addWidget(
        note(QStringLiteral("Ausführliche Zusammenfassungen und Notizen werden als Markdown-Dateien in diesem Ordner gespeichert."), this));
    m_folder = plainLabel(QString(), this);
    m_folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    exportBody->addWidget(new kit::FormRow(QStringLiteral("Ordner"), m_folder, this));
    auto* buttons = new QHBoxLayout;
    auto* choose = button(QStringLiteral("Exportordner auswählen …"), this);
    m_remove = button(QStringLiteral("Entfernen"), this);
    kit::markDestructive(m_remove);
    buttons->addWidget(choose);
    buttons->addWidget(m_remove);
    buttons->addStretch(1);
    exportBody->addLayout(buttons);
    m_exportStatus = plainLabel(QString(), this, 0.85, true);
    exportBody->addWidget(m_exportStatus);
    // window() is asked at the click, because during construction the page may not yet sit inside
    // its final window.
    connect(choose, &QPushButton::clicked, this, [this] { m_state.chooseMarkdownExportFolder(window()); });
    connect(m_remove, &QPushButton::clicked, this, [this] { m_state.removeMarkdownExportFolder(); });

    auto* start = addSection(QStringLiteral("Startansicht"));
    m_startList = new QComboBox(this);
    m_startList->setAccessibleName(QStringLiteral("Beim Start anzeigen"));
    // Owned by the combo box; refresh casts it back to QStandardItemModel to fill it.
    m_startList->setModel(new QStandardItemModel(m_startList));
    start->addWidget(new kit::FormRow(QStringLiteral("Beim Start anzeigen"), m_startList, this));
    // Only a person's choice stores: the value shown when the page appears is never written back.
    connect(m_startList, qOverload<int>(&QComboBox::activated), this, [this](int row) {
        // The row is used directly as an index into m_startOptions, so both must come from the
        // same refresh. The check turns away a row outside the list and an entry that is not
        // known, which is shown but cannot be chosen.
        if (row < 0 || row >= m_startOptions.size() || !m_startOptions[row].known) return;
        m_state.storeStartList(m_startOptions[row].id);
    });
}

// The first call retires the placeholder. Setting the pointer to null lets a later call skip that
// step and simply append its widget.
void RecordingsPage::setWaveformSection(QWidget* body) {
    if (m_waveformPlaceholder) {
        m_waveformPlaceholder->hide();
        m_waveformPlaceholder->deleteLater();
        m_waveformPlaceholder = nullptr;
    }
    body->setParent(this);
    m_waveforms->addWidget(body);
}

void RecordingsPage::refresh() {
    const auto folder = SettingsState::markdownExportFolder();
    QString shown = QStringLiteral("Nicht eingerichtet");
    // There are three cases: no folder, a reachable folder shown by its path, and an unreachable
    // one that keeps its path with a suffix. The last stays visible so that a person can still see
    // which folder is set and remove it.
    if (folder) shown = SettingsState::markdownExportFolderReachable() ? *folder : *folder + QStringLiteral(" (nicht erreichbar)");
    setLabel(m_folder, shown);
    m_remove->setVisible(folder.has_value());
    const auto& status = m_state.state().markdownExportStatus;
    m_exportStatus->setVisible(status.has_value());
    setLabel(m_exportStatus, status.value_or(QString()));

    m_startOptions = m_state.startListOptions();
    auto* model = static_cast<QStandardItemModel*>(m_startList->model());
    // Clearing and refilling moves the current row several times; none of these moves is a choice,
    // so the signals are held back until the end of the function.
    const QSignalBlocker block(m_startList);
    model->clear();
    // The first option stands in when no start list is stored or when the stored id matches none
    // of the options.
    int current = 0;
    for (int i = 0; i < m_startOptions.size(); ++i) {
        auto* item = new QStandardItem(m_startOptions[i].name);
        // An unknown entry keeps its place, so rows and options stay in step, but it is disabled
        // and cannot be picked.
        if (!m_startOptions[i].known) item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
        model->appendRow(item);
        if (m_state.state().startListID && m_startOptions[i].id == *m_state.state().startListID) current = i;
    }
    m_startList->setCurrentIndex(current);
}

// ---- Speaker profiler -----------------------------------------------------------------------------

SpeakersPage::SpeakersPage(SettingsState& state, QWidget* parent) : SettingsPage(state, parent) {
    using C = speakers::SpeakerProfilerConfiguration;
    auto* body = addSection(QStringLiteral("Sprecherprofile"));
    m_enabled = new QCheckBox(QStringLiteral("Automatische Sprecherzuordnung"), this);
    m_enabled->setAccessibleName(QStringLiteral("Automatische Sprecherzuordnung"));
    body->addWidget(m_enabled);
    // Only a person's click saves; drawing the loaded value does not.
    connect(m_enabled, &QCheckBox::clicked, this, [this](bool on) { m_state.setProfilerEnabled(on); });
    auto* model = plainLabel(voiceModelDisplayName(), this, 1.0, true);
    body->addWidget(new kit::FormRow(QStringLiteral("Stimm-Modell"), model, this));

    m_tuning = new kit::DisclosureGroup(QStringLiteral("Erkennung einstellen"), this);
    m_tuning->header()->setAccessibleName(QStringLiteral("Erkennung einstellen"));
    m_tuning->setExpanded(false);
    body->addWidget(m_tuning);
    // Ties a caption to a configuration value through a pointer to member, so one loop can build
    // the sliders and refresh can read the same value with config.*field. The limits are in the
    // unit shown beside the value.
    struct SliderSpec {
        const char* label;
        double C::*field;
        double minimum, maximum;
        const char* unit;
    };
    const SliderSpec sliders[] = {
        {"Minimale Sprachprobe", &C::minimumSampleSeconds, 2, 12, " s"},
        {"Maximale Segmentlänge", &C::maximumSegmentSeconds, 8, 30, " s"},
        {"Sprechpausen verbinden", &C::joinGapSeconds, 0.1, 1.0, " s"},
        {"Überlappungstoleranz", &C::overlapToleranceSeconds, 0, 0.5, " s"},
        {"Sicherheitsschwelle", &C::calibrationImpostorOffset, 0, 0.2, ""},
        {"Mindestabstand zum Zweittreffer", &C::minimumMatchMargin, 0.05, 0.3, ""},
    };
    for (const SliderSpec& spec : sliders) {
        // The captions are narrow literals with umlauts, so they must be decoded as UTF-8; reading
        // them as Latin-1 would garble "Segmentlänge".
        const QString label = QString::fromUtf8(spec.label);
        SliderRow row{spec.field, spec.minimum, spec.maximum, QString::fromUtf8(spec.unit)};
        auto* block = new QWidget(m_tuning->content());
        auto* v = new QVBoxLayout(block);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(4);
        auto* header = new QHBoxLayout;
        header->addWidget(plainLabel(label, block));
        header->addStretch(1);
        row.value = new QLabel(block);
        row.value->setAccessibleName(label + QStringLiteral(" Wert"));
        QFont mono = row.value->font();
        // Digits of equal width keep the number from jittering while the slider moves. The style
        // hint helps to find a substitute where the family is not installed.
        mono.setStyleHint(QFont::Monospace);
        mono.setFamily(QStringLiteral("monospace"));
        row.value->setFont(mono);
        header->addWidget(row.value);
        v->addLayout(header);
        // The slider counts in thousandths of the range's unit; the state keeps the exact value
        // and takes the slider's only when a person moves it.
        row.slider = new QSlider(Qt::Horizontal, block);
        row.slider->setAccessibleName(label);
        // The range is set before the signal is connected: a slider starts at 0, so a minimum of 2
        // seconds, or 2000, moves it at once, and that move must not be written to the state as a
        // choice.
        row.slider->setRange(int(std::lround(spec.minimum * 1000)), int(std::lround(spec.maximum * 1000)));
        v->addWidget(row.slider);
        m_tuning->contentLayout()->addWidget(block);
        // Copied out of the table, which is local to this constructor and gone by the time a
        // slider is moved.
        const auto field = spec.field;
        // A position of 350 becomes 0.35. valueChanged also answers to positions set by the
        // program, so refresh has to block it to keep such moves out of the state.
        connect(row.slider, &QSlider::valueChanged, this, [this, field](int value) { m_state.setProfilerValue(field, value / 1000.0); });
        m_sliders.append(row);
    }
    m_tuning->contentLayout()->addWidget(
        note(QStringLiteral("Die Sprachproben werden lokal mit Ripplevox und ONNX auf der CPU analysiert."), m_tuning->content()));
    auto* save = button(QStringLiteral("Einstellungen speichern"), m_tuning->content());
    // Moving a slider calls setProfilerValue only; saving the configuration is a call of its own,
    // made from this button.
    connect(save, &QPushButton::clicked, this, [this] { m_state.saveSpeakerProfilerConfiguration(); });
    m_tuning->contentLayout()->addWidget(save, 0, Qt::AlignLeft);

    auto* statusRow = new QHBoxLayout;
    m_statusIcon = new QLabel(this);
    statusRow->addWidget(m_statusIcon);
    m_status = new QLabel(this);
    m_status->setAccessibleName(QStringLiteral("Profilerstatus"));
    statusRow->addWidget(m_status);
    statusRow->addStretch(1);
    m_calibrated = plainLabel(QStringLiteral("Schwelle ermittelt"), this, 0.9, true);
    statusRow->addWidget(m_calibrated);
    body->addLayout(statusRow);
    m_lastRun = plainLabel(QString(), this, 1.0, true);
    m_lastRun->setAccessibleName(QStringLiteral("Letzte Analyse"));
    body->addWidget(m_lastRun);
    m_message = plainLabel(QString(), this, 0.9, true);
    m_message->setAccessibleName(QStringLiteral("Profilermeldung"));
    body->addWidget(m_message);
    m_names = new QVBoxLayout;
    body->addLayout(m_names);
    m_analyse = button(QStringLiteral("Vorhandene Aufnahmen erneut analysieren"), this);
    m_rebuild = button(QStringLiteral("Profile und Zuordnungen neu berechnen"), this);
    // The argument is all that tells the two buttons apart: false analyses the existing recordings
    // again, true also builds the profiles and assignments anew.
    connect(m_analyse, &QPushButton::clicked, this, [this] { m_state.startSpeakerProfileAnalysis(false); });
    connect(m_rebuild, &QPushButton::clicked, this, [this] { m_state.startSpeakerProfileAnalysis(true); });
    body->addWidget(m_analyse, 0, Qt::AlignLeft);
    body->addWidget(m_rebuild, 0, Qt::AlignLeft);
    body->addWidget(note(QStringLiteral("Das aktuelle Community-1-Modell verwendet einen eigenen Embedding-Raum. Ältere Profile bleiben "
                                        "gespeichert, werden aber nicht mit diesem Modell verglichen. Nutze „Profile und Zuordnungen neu "
                                        "berechnen“, um die Profile für das aktuelle Modell aufzubauen."),
                         this));
    m_saved = note(QString(), this);
    m_saved->setAccessibleName(QStringLiteral("Speichermeldung"));
    body->addWidget(m_saved);
    body->addWidget(note(QStringLiteral("Diese Profile und Einstellungen gelten für Aufnahmen dieses Computers."), this));
}

void SpeakersPage::refresh() {
    const auto& s = m_state.state();
    const auto& config = s.speakerProfilerConfiguration;
    if (m_enabled->isChecked() != config.enabled) {
        const QSignalBlocker block(m_enabled);
        m_enabled->setChecked(config.enabled);
    }
    for (SliderRow& row : m_sliders) {
        const double value = config.*(row.field);
        // The handle is held inside the slider's range while the stored value is not changed: 15
        // in a range of 2 to 12 puts the handle at 12000, and the label still reads from 15.
        const int position = int(std::lround(std::clamp(value, row.minimum, row.maximum) * 1000));
        if (row.slider->value() != position && std::lround(row.slider->value()) != position) {
            // Without the block the handler would turn the rounded, clamped position into a new
            // value and overwrite the exact one merely because the page was drawn.
            const QSignalBlocker block(row.slider);
            row.slider->setValue(position);
        }
        // Uses the stored value and not the handle's position, so a value outside the range
        // remains visible as it is.
        row.value->setText(SettingsState::sliderValueText(value, row.unit));
    }
    const auto& status = s.speakerProfilerStatus;
    m_status->setText(status.running ? QStringLiteral("Profiler aktiv") : QStringLiteral("Profiler bereit"));
    const QColor statusColour = status.running ? QColor(0x1f, 0x8f, 0x3a) : kit::secondaryTextColour(palette());
    const QString symbol = status.running ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("person.wave.2");
    m_statusIcon->setPixmap(kit::tintedPixmap(symbol, statusColour, 16));
    m_statusIcon->setAccessibleName(symbol);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, statusColour);
    m_status->setPalette(p);
    m_calibrated->setVisible(status.calibrated);
    m_lastRun->setVisible(status.lastRunAt.has_value());
    if (status.lastRunAt) m_lastRun->setText(QStringLiteral("Letzte Analyse: ") + kit::dateTimeText(*status.lastRunAt));
    // An empty message counts as none; otherwise the label would stay visible as a blank line.
    const bool hasMessage = status.message && !status.message->isEmpty();
    m_message->setVisible(hasMessage);
    m_message->setText(status.message.value_or(QString()));

    const QStringList names = m_state.sortedProfileNames();
    // The rows are rebuilt only when the names differ, so a refresh for another reason, such as a
    // moved slider, leaves the buttons and their keyboard focus alone.
    if (names != m_shownNames) {
        m_shownNames = names;
        clearLayout(m_names);
        for (const QString& name : names) {
            auto* row = new QWidget(this);
            auto* h = new QHBoxLayout(row);
            h->setContentsMargins(0, 0, 0, 0);
            h->addWidget(plainLabel(name, row), 1);
            auto* remove = button(QStringLiteral("Entfernen"), row, QStringLiteral("Entfernen ") + name);
            kit::markDestructive(remove);
            // The name is the key for the removal as well as the text of the row, so the button
            // carries its own copy.
            connect(remove, &QPushButton::clicked, this, [this, name] { m_state.requestRemoveVoiceProfile(name); });
            h->addWidget(remove);
            m_names->addWidget(row);
        }
    }
    // Both analyses can be started only while automatic assignment is switched on.
    m_analyse->setEnabled(config.enabled);
    m_rebuild->setEnabled(config.enabled);
    m_saved->setVisible(s.speakerProfilerMessage.has_value());
    m_saved->setText(s.speakerProfilerMessage.value_or(QString()));
}

// ---- Location rules -------------------------------------------------------------------------------

LocationRulesPage::LocationRulesPage(SettingsState& state, QWidget* parent) : SettingsPage(state, parent) {
    auto* body = addSection(QStringLiteral("Standortautomatisierung"));
    body->addWidget(
        note(QStringLiteral("Aufnahmen innerhalb eines Radius können automatisch mit Tags versehen und Listen zugeordnet werden."), this));
    m_rows = new QVBoxLayout;
    body->addLayout(m_rows);
    // A placeholder vanishes once the field holds text, so the same wording is also set as the
    // accessible name.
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
    // Filled by refresh with one check box for each list that a rule may assign; the heading above
    // is hidden while there are none.
    m_listSwitches = new QVBoxLayout;
    body->addLayout(m_listSwitches);
    m_save = button(QStringLiteral("Standortregel anlegen"), this);
    body->addWidget(m_save, 0, Qt::AlignLeft);
    m_message = redLine(QStringLiteral("Meldung Standortregel"), this);
    body->addWidget(m_message);

    // The fields pass on raw text with each keystroke, so a half-typed number stays as typed and
    // nothing is parsed here. The save button passes no values of its own.
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString& t) { m_state.setRuleName(t); });
    connect(m_latitude, &QLineEdit::textEdited, this, [this](const QString& t) { m_state.setRuleLatitude(t); });
    connect(m_longitude, &QLineEdit::textEdited, this, [this](const QString& t) { m_state.setRuleLongitude(t); });
    connect(m_radius, &QLineEdit::textEdited, this, [this](const QString& t) { m_state.setRuleRadius(t); });
    connect(m_tags, &QLineEdit::textEdited, this, [this](const QString& t) { m_state.setRuleTags(t); });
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
    // Collects the row labels so that they can be given one width at the end. The helper below
    // captures it by reference, which works because the helper is used only inside this
    // constructor.
    QList<QLabel*> mapLabels;
    // Builds one settings field. The problem function returns an empty text for an accepted input;
    // a null one means that there is no check and no message line. The key is kept as a bare
    // pointer, so it must be a constant that outlives the page.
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
        // Copied because m_mapFields still grows with the next field, and a reference into it
        // could be left dangling.
        const MapField entry = m_mapFields.last();
        connect(f, &QLineEdit::editingFinished, this, [entry] {
            // Blanks around the input are dropped before both the check and the storing, so a
            // pasted address with a trailing space is judged without it.
            const QString text = platform::text::trimmed(entry.field->text());
            const QString why = entry.problem ? entry.problem(text) : QString();
            if (entry.message) {
                entry.message->setText(why);
                entry.message->setVisible(!why.isEmpty());
            }
            // A refused input is not written: the message says why, and the value stored earlier
            // stays in force.
            if (!why.isEmpty()) return;
            auto& settings = platform::Settings::shared();
            const QString key = QString::fromLatin1(entry.key);
            // Emptying the field removes the key, so later reads get their default instead of a
            // stored empty text. An unchanged text is not written again, which matters because
            // Return and then leaving the field can each report the end of editing.
            if (text.isEmpty()) {
                settings.remove(key);
            } else if (settings.string(key, QString()) != text) {
                settings.setString(key, text);
            }
        });
    };
    // The two addresses come with a check and a message line; the attribution between them is free
    // text and has neither.
    mapField(QStringLiteral("Kartenkacheln"), QStringLiteral("https://…/{z}/{x}/{y}.png"), places::kTileAddressKey, &places::tileAddressProblem);
    mapField(QStringLiteral("Quellenangabe der Karte"), QStringLiteral("© …"), places::kTileAttributionKey, nullptr);
    mapField(QStringLiteral("Adresssuche"), QStringLiteral("https://… (Nominatim-kompatibel)"), places::kSearchAddressKey,
             &places::searchAddressProblem);
    // The fields start at one edge.
    int labelWidth = 0;
    // The widest label sets the width for the others: hints of 90, 150 and 80 pixels give each
    // label at least 150.
    for (QLabel* l : mapLabels) labelWidth = std::max(labelWidth, l->sizeHint().width());
    for (QLabel* l : mapLabels) l->setMinimumWidth(labelWidth);
}

// Draws the rules anew on each call but treats the form with more care: texts are set only where
// they differ, and the check boxes are kept while the lists on offer stay the same.
void LocationRulesPage::refresh() {
    const auto& s = m_state.state();
    clearLayout(m_rows);
    for (const LocationRulePayload& rule : s.locationRules) {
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
        // A rule without tags gets no third line, so its row is shorter.
        if (!rule.tags.isEmpty()) text->addWidget(plainLabel(rule.tags.join(QStringLiteral(", ")), row, 0.8, true));
        h->addLayout(text, 1);
        auto* edit = button(QStringLiteral("Bearbeiten"), row, QStringLiteral("Bearbeiten ") + rule.name);
        auto* apply = button(QStringLiteral("Bestehende anwenden"), row, QStringLiteral("Bestehende anwenden ") + rule.name);
        auto* trash = trashButton(QStringLiteral("Löschen ") + rule.name, QStringLiteral("Standortregel löschen"), row);
        // The three buttons each hold a copy of the rule as drawn, which stays valid when the
        // state's own list of rules changes.
        connect(edit, &QPushButton::clicked, this, [this, rule] { m_state.editLocationRule(rule); });
        connect(apply, &QPushButton::clicked, this, [this, rule] { m_state.applyLocationRule(rule); });
        connect(trash, &QToolButton::clicked, this, [this, rule] { m_state.deleteLocationRule(rule); });
        h->addWidget(edit);
        h->addWidget(apply);
        h->addWidget(trash);
        m_rows->addWidget(row);
    }
    // The form follows the state, so a text set there reaches the fields without a keystroke.
    setLineText(m_name, s.ruleName);
    setLineText(m_latitude, s.ruleLatitude);
    setLineText(m_longitude, s.ruleLongitude);
    setLineText(m_radius, s.ruleRadius);
    setLineText(m_tags, s.ruleTags);

    const auto candidates = m_state.ruleListCandidates();
    bool same = candidates.size() == m_shownCandidates.size();
    // A renamed list keeps its id, so the names are compared too; otherwise its check box would go
    // on showing the old name.
    for (int i = 0; same && i < candidates.size(); ++i) same = candidates[i].id == m_shownCandidates[i].id && candidates[i].name == m_shownCandidates[i].name;
    if (!same) {
        m_shownCandidates = candidates;
        clearLayout(m_listSwitches);
        for (const auto& list : candidates) {
            auto* toggle = new QCheckBox(kit::literalControlText(list.name), this);
            toggle->setAccessibleName(list.name);
            // The id travels with the check box, so the loop below can match each box to the
            // selection without relying on the order of the candidates.
            toggle->setProperty("listID", list.id);
            const QUuid id = list.id;
            // clicked comes from a person's action and not from setChecked, so drawing the
            // selection does not select or clear anything in the state.
            connect(toggle, &QCheckBox::clicked, this, [this, id](bool on) { m_state.setRuleListSelected(id, on); });
            m_listSwitches->addWidget(toggle);
        }
    }
    m_listsHeading->setVisible(!candidates.isEmpty());
    // Runs also when the boxes were kept, because the selection can change while the lists on
    // offer do not. clearLayout has already taken out the old items, so only current boxes are met
    // here.
    for (int i = 0; i < m_listSwitches->count(); ++i)
        if (auto* toggle = qobject_cast<QCheckBox*>(m_listSwitches->itemAt(i)->widget())) {
            const bool on = s.selectedRuleListIDs.contains(toggle->property("listID").toUuid());
            if (toggle->isChecked() != on) {
                const QSignalBlocker block(toggle);
                toggle->setChecked(on);
            }
        }
    // The same form serves new and existing rules; whether an id is being edited decides the
    // caption, which is also set as the accessible name.
    const QString saveText = s.editingLocationRuleID ? QStringLiteral("Standortregel speichern") : QStringLiteral("Standortregel anlegen");
    m_save->setText(saveText);
    m_save->setAccessibleName(saveText);
    const auto& message = m_state.locationRuleMessage();
    // Without a message the line is hidden and its old text cleared, so it takes no space in the
    // form.
    m_message->setVisible(message.has_value());
    m_message->setText(message.value_or(QString()));
    // A field the person is typing in keeps what they typed.
    for (const MapField& f : m_mapFields) {
        // These values are read from the shared settings on each refresh, so a change made
        // elsewhere shows up here once the field has no focus.
        if (!f.field->hasFocus()) setLineText(f.field, platform::Settings::shared().string(QString::fromLatin1(f.key), QString()));
    }
}

}  // namespace ui::settings
