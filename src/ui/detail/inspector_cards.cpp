/*
 * Draws the inspector's cards from DetailState and InspectorActions and turns clicks and typing
 * into calls on them. The constructors build the fixed widgets once; refresh then copies the
 * current state into them and must be called after a change, since only the widgets' own signals
 * are connected here. Because refresh can run while the user types, it compares before it writes
 * and rebuilds the tag, document and context rows only when their data differ. Tags live in two
 * places, capsules and field, and composedTags joins them into the one draft that the state holds.
 * The menu of lists is filled only when it opens.
 */
#include "ui/detail/inspector_cards.h"

#include "llm/store_summary_context.h"
#include "platform/text.h"
#include "ui/detail/context_picker.h"

#include "ui/kit/wrapping_check_box.h"
#include "ui/kit/alert.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/formats.h"
#include "ui/kit/literal_text.h"
#include "ui/kit/menu_button.h"
#include "ui/kit/share_menu.h"
#include "ui/kit/symbols.h"
#include "ui/kit/views.h"
#include "ui/kit/file_choosers.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace ui::detail {

namespace {

using kit::textLabel;

// WindowText is the palette role a label draws its text in. The label is returned so that the call
// can wrap its creation.
QLabel* red(QLabel* l) {
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, QColor(215, 0, 21));
    l->setPalette(p);
    return l;
}

// Empties a layout without destroying it. takeAt hands over each item, so it is deleted here.
void clear(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Deletion waits for the event loop, because the rebuild may have been started by a
            // button inside this very widget, such as a capsule's remove button. Hiding at once
            // keeps the old row from showing until then.
            w->hide();
            w->deleteLater();
        }
        // A nested layout is its own item, so its widgets must be cleared before the item is
        // deleted; deleting the layout alone would leave them on the card.
        if (item->layout()) clear(item->layout());
        delete item;
    }
}

QPushButton* button(const QString& symbol, const QString& text, QWidget* parent) {
    // The card's width decides, not the text's: the inspector never scrolls sideways, and a long
    // text wraps.
    auto* b = new kit::WrappingPushButton(kit::symbolIcon(symbol), kit::literalControlText(text), parent);
    // The name and tooltip keep the plain text; only the visible label goes through
    // literalControlText.
    b->setAccessibleName(text);
    b->setToolTip(text);
    return b;
}

}  // namespace

// Splits at commas, trims, and drops blank pieces while keeping order and duplicates: " a, ,b,a"
// gives [a, b, a].
QStringList visibleTags(const QString& draft) {
    QStringList out;
    for (const QString& piece : draft.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString t = piece.trimmed();
        if (!t.isEmpty()) out.append(t);
    }
    return out;
}

// Lays out a header row, a thin line and an empty content column; the owner fills the column
// through content().
InspectorCard::InspectorCard(const QString& title, const QString& symbol, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("inspectorCard"));
    // A soft hyphen in the title marks where a long compound breaks in a narrow panel; the
    // names read by screen readers and tests are the plain word.
    const QString plain = QString(title).remove(QChar(0x00AD));
    setAccessibleName(plain);
    QColor fill = palette().color(QPalette::Base);
    // The selector names this one frame, so labels and buttons inside the card do not inherit the
    // background. The colour is read once, when the card is made.
    setStyleSheet(QStringLiteral("QFrame#inspectorCard { background: %1; border-radius: 12px; }").arg(fill.name()));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(13, 13, 13, 13);
    v->setSpacing(11);
    auto* header = new QHBoxLayout;
    header->setSpacing(7);
    auto* icon = new QLabel(this);
    icon->setPixmap(kit::symbolIcon(symbol).pixmap(15, 15));
    icon->setAccessibleName(plain);
    // A title wraps between words, and a long compound at its soft hyphen ("Zusammenfassungs-" /
    // "modell") where the narrowest panel must.
    auto* heading = new kit::WrappedText(title, this);
    heading->setAccessibleName(plain);
    QFont f = heading->font();
    f.setWeight(QFont::DemiBold);
    heading->setFont(f);
    header->addWidget(icon);
    header->addWidget(heading, 1);
    v->addLayout(header);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette lp = line->palette();
    QColor lc = lp.color(QPalette::WindowText);
    lc.setAlphaF(0.12);
    lp.setColor(QPalette::WindowText, lc);
    line->setPalette(lp);
    v->addWidget(line);
    m_content = new QVBoxLayout;
    m_content->setSpacing(11);
    v->addLayout(m_content);
}

// Builds the cards from top to bottom and calls refresh last, because refresh writes to widgets
// from nearly all of them.
SummaryInspector::SummaryInspector(DetailState& state, InspectorActions& actions, QWidget* parent)
    : QWidget(parent), m_state(state), m_actions(actions) {
    // Called at each click rather than bound once, so a chooser assigned later takes effect.
    chooseDocument = [](QWidget* parent) {
        return kit::chooseFileToOpen(parent, QStringLiteral("Dokument hinzufügen"), QStringLiteral("contextDocument"),
                                     QStringLiteral("Dokumente (*.pdf *.txt *.jpg *.jpeg *.png *.pptx *.docx *.md *.markdown *.webp)"));
    };
    m_documentAlert = std::make_unique<kit::AlertPresenter>(this);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(16);

    // Tags
    auto* tags = new InspectorCard(QStringLiteral("Tags"), QStringLiteral("tag"), this);
    m_tagGrid = new QWidget(tags);
    m_tagFlow = new kit::FlowLayout(m_tagGrid, 7);
    m_tagFlow->setContentsMargins(0, 0, 0, 0);
    m_noTags = textLabel(QStringLiteral("Noch keine Tags"), tags, true);
    m_tagsField = new QLineEdit(tags);
    // The field only adds (and, with Backspace, takes the last tag back to correct it): the short
    // placeholder fits the narrowest panel; the name says the whole.
    m_tagsField->setPlaceholderText(QStringLiteral("Tags hinzufügen"));
    m_tagsField->setAccessibleName(QStringLiteral("Tags hinzufügen oder bearbeiten"));
    m_tagsField->setToolTip(QStringLiteral("Mehrere Tags durch Kommas trennen"));
    // With the Ignored policy the field's own width hint does not count, so it cannot push the
    // panel wider.
    m_tagsField->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // The field holds only what is being typed; the recording's tags are the capsules above it.
    connect(m_tagsField, &QLineEdit::textEdited, this, [this] { m_state.setTagsDraft(composedTags()); });
    // Return or leaving the field turns the typed text into capsules.
    connect(m_tagsField, &QLineEdit::editingFinished, this, &SummaryInspector::takeTypedTags);
    // The filter lets eventFilter see Backspace before the field handles it.
    m_tagsField->installEventFilter(this);
    tags->content()->addWidget(m_tagGrid);
    tags->content()->addWidget(m_noTags);
    tags->content()->addWidget(m_tagsField);
    v->addWidget(tags);

    // Lists
    auto* lists = new InspectorCard(QStringLiteral("Listen"), QStringLiteral("list.bullet"), this);
    m_lists = new kit::MenuButton(lists);
    m_lists->setText(kit::literalControlText(QStringLiteral("Zu Liste hinzufügen …")));
    m_lists->setAccessibleName(QStringLiteral("Zu Liste hinzufügen …"));
    m_lists->setPopupMode(QToolButton::InstantPopup);
    m_lists->setMenu(new QMenu(m_lists));
    m_lists->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // The menu is built when it opens, from the lists as they are then.
    connect(m_lists->menu(), &QMenu::aboutToShow, this, &SummaryInspector::rebuildLists);
    lists->content()->addWidget(m_lists);
    v->addWidget(lists);

    // Place: the place editor takes this card's slot; until then it shows the stored place.
    auto* place = new InspectorCard(QStringLiteral("Standort"), QStringLiteral("mappin.and.ellipse"), this);
    m_place = textLabel(QString(), place, true);
    m_place->setAccessibleName(QStringLiteral("Standort dieser Aufnahme"));
    place->content()->addWidget(m_place);
    v->addWidget(place);
    // Remembered because setPlaceCard later finds the slot through this pointer.
    m_placeCard = place;

    // Context documents
    auto* documents = new InspectorCard(QStringLiteral("Kontextdokumente"), QStringLiteral("paperclip"), this);
    m_addDocument = button(QStringLiteral("plus"), QStringLiteral("Dokument hinzufügen …"), documents);
    // The chooser's result is passed on unchecked; addContextDocument ignores an empty path.
    connect(m_addDocument, &QPushButton::clicked, this, [this] { m_actions.addContextDocument(chooseDocument(this)); });
    documents->content()->addWidget(m_addDocument);
    // The rows have a layout of their own, so that clearing them leaves the button above
    // untouched.
    m_documents = new QVBoxLayout;
    m_documents->setSpacing(5);
    documents->content()->addLayout(m_documents);
    v->addWidget(documents);

    // Summaries as context
    auto* context = new InspectorCard(QStringLiteral("Zusammenfassungen als Kontext"), QStringLiteral("doc.text"), this);
    context->content()->addWidget(textLabel(
        QStringLiteral("Aktuelle Zusammenfassungen anderer Aufnahmen fließen bei der nächsten Zusammenfassung ein."), context, true));
    auto* choose = button(QStringLiteral("plus"), QStringLiteral("Aufnahmen auswählen …"), context);
    connect(choose, &QPushButton::clicked, this, [this] {
        // While a picker is still held, another click opens no second one.
        if (m_contextPicker) return;
        // The sheet starts from the choice as the store holds it now.
        const QUuid target = m_actions.contextTarget();
        // The callback does not use the list it gets. Raising the revision is enough, because
        // refresh then rebuilds the rows from the store.
        auto* sheet = new ContextPickerSheet(window(), m_state.store(), target, llm::selectedSummaryContextIDs(m_state.store(), target),
                                             [this](const QList<QUuid>&) { m_state.raiseDetailRevision(); });
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        m_contextPicker = sheet;
        sheet->present();
    });
    context->content()->addWidget(choose);
    m_context = new QVBoxLayout;
    m_context->setSpacing(6);
    context->content()->addLayout(m_context);
    v->addWidget(context);

    // Summary model: its picker needs the model list of the program's settings.
    auto* model = new InspectorCard(QStringLiteral("Zusammenfassungs\u00ADmodell"), QStringLiteral("text.quote"), this);
    m_modelText = textLabel(QString(), model, true);
    m_modelText->setAccessibleName(QStringLiteral("Zusammenfassungsmodell dieser Aufnahme"));
    model->content()->addWidget(m_modelText);
    v->addWidget(model);
    m_modelCard = model;

    // Instructions
    auto* instructions = new InspectorCard(QStringLiteral("Zusätzliche Anweisungen"), QStringLiteral("text.alignleft"), this);
    instructions->content()->addWidget(textLabel(QStringLiteral("Diese Hinweise gelten für die Zusammenfassung dieser Aufnahme."), instructions, true));
    m_instructions = new QPlainTextEdit(instructions);
    m_instructions->setAccessibleName(QStringLiteral("Zusätzliche Anweisungen"));
    // Tab leaves the field: an instruction needs no tab character, the keyboard needs a way on.
    m_instructions->setTabChangesFocus(true);
    m_instructions->setMinimumHeight(110);
    // textChanged also fires for changes made in code, unlike a line edit's textEdited. Comparing
    // with the draft keeps a text that is already stored from being set again.
    connect(m_instructions, &QPlainTextEdit::textChanged, this, [this] {
        if (m_instructions->toPlainText() != m_state.state().instructionsDraft) m_state.setInstructionsDraft(m_instructions->toPlainText());
    });
    instructions->content()->addWidget(m_instructions);
    v->addWidget(instructions);

    // Summary
    auto* summary = new InspectorCard(QStringLiteral("Zusammenfassung"), QStringLiteral("text.quote"), this);
    m_regenerate = button(QStringLiteral("arrow.clockwise"), QStringLiteral("Zusammenfassung neu erstellen"), summary);
    connect(m_regenerate, &QPushButton::clicked, this, [this] { m_actions.regenerateSummary(); });
    auto* exportButton = button(QStringLiteral("square.and.arrow.up"), QStringLiteral("Ausführliche Zusammenfassung exportieren …"), summary);
    // false exports the detailed summary; the note's card passes true.
    connect(exportButton, &QPushButton::clicked, this, [this] { m_actions.exportMarkdown(false); });
    m_summaryMessage = textLabel(QString(), summary, true);
    m_summaryMessage->setAccessibleName(QStringLiteral("Zusammenfassungsmeldung"));
    m_exportMessage = textLabel(QString(), summary, true);
    m_exportMessage->setAccessibleName(QStringLiteral("Exportmeldung"));
    summary->content()->addWidget(m_regenerate);
    summary->content()->addWidget(exportButton);
    summary->content()->addWidget(m_summaryMessage);
    summary->content()->addWidget(m_exportMessage);
    v->addWidget(summary);
    refresh();
}

// Defined here, where AlertPresenter is a complete type, as the unique_ptr needs in order to
// destroy it.
SummaryInspector::~SummaryInspector() = default;

// Puts another widget into the place card's slot and takes it as the new place card. A null card,
// or a slot that is not found, changes nothing.
void SummaryInspector::setPlaceCard(QWidget* card) {
    auto* v = static_cast<QVBoxLayout*>(layout());
    const int at = v->indexOf(m_placeCard);
    if (at < 0 || !card) return;
    // Inserting first keeps the position: with the old card at index 2, the new one takes 2 and
    // the old one moves to 3, from where it is removed.
    v->insertWidget(at, card);
    v->removeWidget(m_placeCard);
    m_placeCard->hide();
    m_placeCard->deleteLater();
    m_placeCard = card;
    // The label belonged to the card now being deleted. refresh tests this pointer and must not
    // write to it any more.
    m_place = nullptr;
}

ContextPickerSheet* SummaryInspector::contextPicker() const { return m_contextPicker.data(); }

void SummaryInspector::setModelPicker(QWidget* picker) {
    if (!picker) return;
    // refresh goes on setting this label's text but never shows it again, so the picker stays
    // alone in the card.
    m_modelText->hide();
    m_modelCard->content()->addWidget(picker);
}

// May be called at any time and repeatedly; steps whose data are unchanged leave the cursor and
// the existing rows as they are.
void SummaryInspector::refresh() {
    const auto& s = m_state.state();
    // While the user types, draft and composed text agree: capsule "a" and typed "b" give "a, b"
    // on both sides, so the field is left alone. They differ when the draft was set elsewhere, and
    // then the draft wins.
    if (s.tagsDraft != composedTags()) {
        // Tags from outside (the recording as loaded): all of them capsules, the field empty.
        m_tagChips = visibleTags(s.tagsDraft);
        const QSignalBlocker block(m_tagsField);
        m_tagsField->clear();
    }
    rebuildTags();
    // Writing an equal text would still reset the cursor and the undo history, so only a different
    // draft is written.
    if (m_instructions->toPlainText() != s.instructionsDraft) {
        // Blocked so that the loaded text is not reported back as an edit by the user.
        const QSignalBlocker block(m_instructions);
        m_instructions->setPlainText(s.instructionsDraft);
    }
    rebuildDocuments();
    // Once the place editor holds the card's slot, it draws the place itself.
    if (m_place) {
        // The name comes first, then the coordinates if both are there; one coordinate alone
        // counts as no place.
        if (!s.locationNameDraft.isEmpty()) m_place->setText(s.locationNameDraft);
        else if (!s.latitudeDraft.isEmpty() && !s.longitudeDraft.isEmpty()) m_place->setText(s.latitudeDraft + QStringLiteral(", ") + s.longitudeDraft);
        else m_place->setText(QStringLiteral("Kein Ort gespeichert"));
    }
    // An override that is an empty string is treated like none: the global default is shown.
    const auto override = s.loadedDetail ? s.loadedDetail->summary_model_override : std::nullopt;
    m_modelText->setText(override && !override->isEmpty() ? QStringLiteral("Eigenes Modell: ") + *override
                                                          : QStringLiteral("Verwendet den globalen Standard."));
    // Drawn anew after an action here, and when a load finds another choice stored.
    const auto contextIDs = s.loadedDetail ? s.loadedDetail->summaryContextRecordingIDs : std::nullopt;
    // rebuildContext reads the store, so it is kept out of ordinary refreshes. Both values are
    // noted before the rebuild, and the next refresh with the same ones skips it.
    if (m_contextRevision != s.detailRevision || contextIDs != m_contextIDs) {
        m_contextRevision = s.detailRevision;
        m_contextIDs = contextIDs;
        rebuildContext();
    }
    const auto& a = m_actions.state();
    // Disabled when the loaded recording is processing or a run started here is under way; with no
    // detail loaded only the second counts.
    m_regenerate->setEnabled(!(s.loadedDetail && s.loadedDetail->status == QStringLiteral("processing")) && !a.isRegenerating);
    m_summaryMessage->setText(a.summaryMessage.value_or(QString()));
    m_summaryMessage->setVisible(a.summaryMessage.has_value());
    m_exportMessage->setText(a.exportMessage.value_or(QString()));
    m_exportMessage->setVisible(a.exportMessage.has_value());
    m_addDocument->setEnabled(!a.isAddingDocument);
    // The message stays in the state until the alert's callback clears it, which then ends the
    // presenting on later refreshes.
    if (a.contextDocumentMessage)
        m_documentAlert->present(kit::informationAlert(QStringLiteral("Kontextdokumente"), *a.contextDocumentMessage),
                                 [this] { m_actions.clearContextDocumentMessage(); });
}

// Capsules [a, b] with an empty or blank field give "a, b"; with "c" typed they give "a, b, c";
// without capsules the typed text stands alone. The typed part is not trimmed, so the draft
// follows the field exactly.
QString SummaryInspector::composedTags() const {
    const QString typed = m_tagsField->text();
    if (platform::text::trimmed(typed).isEmpty()) return m_tagChips.join(QStringLiteral(", "));
    return m_tagChips.isEmpty() ? typed : m_tagChips.join(QStringLiteral(", ")) + QStringLiteral(", ") + typed;
}

void SummaryInspector::takeTypedTags() {
    if (platform::text::trimmed(m_tagsField->text()).isEmpty()) return;
    // Capsules and typed text are split together: [a] with "b, c" typed becomes [a, b, c]. Blank
    // pieces disappear here.
    m_tagChips = visibleTags(composedTags());
    {
        const QSignalBlocker block(m_tagsField);
        // The field must be empty before composedTags runs again, or the new tags would be counted
        // twice: once as capsules and once as typed text.
        m_tagsField->clear();
    }
    m_state.setTagsDraft(composedTags());
    rebuildTags();
}

void SummaryInspector::removeTag(int position) {
    // The position was fixed when the capsule was built, so it is checked against the list as it
    // is now.
    if (position < 0 || position >= m_tagChips.size()) return;
    m_tagChips.removeAt(position);
    m_state.setTagsDraft(composedTags());
    rebuildTags();
}

bool SummaryInspector::eventFilter(QObject* watched, QEvent* event) {
    // Backspace in the empty field takes the last tag back into it, to be corrected.
    if (watched == m_tagsField && event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Backspace &&
        m_tagsField->text().isEmpty() && !m_tagChips.isEmpty()) {
        // Taken out of the capsules before it goes into the field, so it counts once: [a, b]
        // becomes [a] with "b" in the field, and the composed draft is still "a, b".
        const QString last = m_tagChips.takeLast();
        {
            const QSignalBlocker block(m_tagsField);
            m_tagsField->setText(last);
        }
        m_state.setTagsDraft(composedTags());
        rebuildTags();
        // The key press ends here. Passed on, the same Backspace would delete the last character
        // of the tag just put back.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void SummaryInspector::rebuildTags() {
    const QStringList& tags = m_tagChips;
    // Visibility is set before the comparison below, because at the first call with no tags both
    // lists are empty and the rest is skipped.
    m_noTags->setVisible(tags.isEmpty());
    m_tagGrid->setVisible(!tags.isEmpty());
    // Unchanged tags keep their capsules, so typing in the field does not rebuild them at every
    // refresh.
    if (tags == m_shownTags) return;
    m_shownTags = tags;
    clear(m_tagFlow);
    QColor accent = palette().color(QPalette::Highlight);
    for (int i = 0; i < tags.size(); ++i) {  // by position: equal tags are two capsules
        const QString& tag = tags.at(i);
        auto* capsule = new QFrame(m_tagGrid);
        capsule->setObjectName(QStringLiteral("tagCapsule"));
        capsule->setMinimumWidth(76);
        capsule->setStyleSheet(QStringLiteral("QFrame#tagCapsule { background: rgba(%1,%2,%3,0.14); border: 1px solid rgba(%1,%2,%3,0.22); "
                                              "border-radius: 10px; }")
                                   .arg(accent.red()).arg(accent.green()).arg(accent.blue()));
        auto* h = new QHBoxLayout(capsule);
        h->setContentsMargins(9, 3, 4, 3);
        h->setSpacing(2);
        auto* text = new QLabel(tag, capsule);
        // A tag containing markup is shown letter for letter instead of being interpreted as rich
        // text.
        text->setTextFormat(Qt::PlainText);
        text->setAccessibleName(QStringLiteral("Tag ") + tag);
        text->setAlignment(Qt::AlignCenter);
        auto* remove = new QToolButton(capsule);
        remove->setAutoRaise(true);
        remove->setIcon(kit::textIcon(QStringLiteral("xmark"), palette(), 10));
        remove->setIconSize(QSize(10, 10));
        remove->setAccessibleName(QStringLiteral("Tag ") + tag + QStringLiteral(" entfernen"));
        remove->setToolTip(QStringLiteral("Tag ") + tag + QStringLiteral(" entfernen"));
        // Capturing the position is enough, since any change to the list rebuilds all capsules
        // with new positions.
        connect(remove, &QToolButton::clicked, this, [this, i] { removeTag(i); });
        h->addWidget(text, 1);
        h->addWidget(remove);
        m_tagFlow->addWidget(capsule);
    }
}

// Runs each time the menu is about to show. Clearing it first also deletes the actions it owns, so
// entries do not pile up.
void SummaryInspector::rebuildLists() {
    QMenu* menu = m_lists->menu();
    menu->clear();
    for (const records::RecordingListPayload& list : m_actions.offeredLists()) {
        const bool member = m_actions.isMember(list.id);
        QAction* a = menu->addAction(member ? kit::symbolIcon(QStringLiteral("checkmark")) : QIcon(), kit::literalControlText(list.name));
        a->setCheckable(true);
        a->setChecked(member);
        const QUuid id = list.id;
        // The direction comes from the membership noted at build time, not from the action's check
        // mark, which Qt has already flipped when triggered arrives.
        connect(a, &QAction::triggered, this, [this, id, member] { m_actions.toggleListMembership(id, !member); });
    }
    if (m_actions.hasSmartLists()) {
        QAction* note = menu->addAction(QStringLiteral("Intelligente Listen füllen sich selbst und sind hier nicht wählbar."));
        // A disabled entry serves as a plain note that cannot be chosen.
        note->setEnabled(false);
    }
    menu->addSeparator();
    QAction* create = menu->addAction(kit::symbolIcon(QStringLiteral("plus")), kit::literalControlText(QStringLiteral("Neue Liste …")));
    // Only announces the wish; making the list is left to whoever is connected to the signal.
    connect(create, &QAction::triggered, this, &SummaryInspector::newListRequested);
}

void SummaryInspector::rebuildDocuments() {
    const QList<records::ContextDocumentPayload> docs = m_actions.filteredDocuments();
    // The flag matters at the first call: an empty result equals the initially empty list, and
    // without the flag the placeholder row would never be drawn.
    if (m_documentsBuilt && docs == m_shownDocuments) return;
    m_documentsBuilt = true;
    m_shownDocuments = docs;
    clear(m_documents);
    auto* card = m_addDocument->parentWidget();
    if (docs.isEmpty()) {
        m_documents->addWidget(textLabel(QStringLiteral("Keine Kontextdokumente"), card, true));
        return;
    }
    for (int i = 0; i < docs.size(); ++i) {
        // A copy, which the handlers below copy again: they run long after the local list is gone.
        const records::ContextDocumentPayload doc = docs[i];
        auto* row = new QWidget(card);
        row->setAccessibleName(QStringLiteral("Dokument ") + doc.originalName);
        auto* rv = new QVBoxLayout(row);
        rv->setContentsMargins(0, 4, 0, 4);
        rv->setSpacing(5);
        auto* line = new QHBoxLayout;
        auto* open = new QPushButton(kit::literalControlText(doc.originalName), row);
        open->setFlat(true);
        // A long file name is cut at the row's width and does not push the share and delete
        // buttons out of the card.
        open->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        open->setStyleSheet(QStringLiteral("QPushButton { text-align: left; }"));
        open->setAccessibleName(QStringLiteral("Öffnen: ") + doc.originalName);
        connect(open, &QPushButton::clicked, this, [this, doc] { m_actions.openContextDocument(doc); });
        // Shared as its file, through the same menu as the summary's texts; a document whose
        // file is missing offers nothing to do.
        auto* share = new kit::MenuButton(row);
        share->setAutoRaise(true);
        share->setIcon(kit::symbolIcon(QStringLiteral("square.and.arrow.up")));
        share->setToolTip(QStringLiteral("Dokument teilen"));
        share->setAccessibleName(QStringLiteral("Dokument teilen: ") + doc.originalName);
        // The path is looked up when the menu asks for it, not when the row is built. A missing
        // file becomes an empty string.
        share->setMenu(kit::ShareMenu::forFile([this, doc] { return m_actions.contextDocumentPath(doc).value_or(QString()); }, doc.originalName, share));
        auto* trash = new QToolButton(row);
        trash->setAutoRaise(true);
        trash->setIcon(kit::symbolIcon(QStringLiteral("trash")));
        trash->setToolTip(QStringLiteral("Dokument löschen"));
        trash->setAccessibleName(QStringLiteral("Dokument löschen: ") + doc.originalName);
        connect(trash, &QToolButton::clicked, this, [this, doc] { m_actions.deleteContextDocument(doc); });
        line->addWidget(open, 1);
        line->addSpacing(8);
        line->addWidget(share);
        line->addWidget(trash);
        rv->addLayout(line);
        auto* status = textLabel(contextDocumentStatusLabel(doc.status), row, doc.status != QStringLiteral("failed"));
        if (doc.status == QStringLiteral("failed")) red(status);
        rv->addWidget(status);
        // An error text counts only together with the failed status; one stored beside another
        // status is not shown.
        if (doc.status == QStringLiteral("failed") && doc.errorMessage) rv->addWidget(red(textLabel(*doc.errorMessage, row)));
        m_documents->addWidget(row);
        if (i + 1 < docs.size()) {  // no divider after the last row
            auto* divider = new QFrame(card);
            divider->setFrameShape(QFrame::HLine);
            divider->setObjectName(QStringLiteral("documentDivider"));
            m_documents->addWidget(divider);
        }
    }
}

// Asks the actions for the current snapshots each time and redraws all rows; refresh decides when
// that is worthwhile.
void SummaryInspector::rebuildContext() {
    clear(m_context);
    QWidget* owner = m_instructions->parentWidget();
    const auto snapshots = m_actions.contextSnapshots();
    if (snapshots.isEmpty()) {
        m_context->addWidget(textLabel(QStringLiteral("Keine Zusammenfassungen ausgewählt"), owner, true));
        return;
    }
    for (const auto& snap : snapshots) {
        auto* title = textLabel(snap.title, owner);
        // Without wrapping and with its width ignored, a title takes one line however long it is
        // and does not widen the panel.
        title->setWordWrap(false);
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        m_context->addWidget(title);
        m_context->addWidget(textLabel(kit::dateTimeText(snap.startedAt), owner, true));
    }
}

// Offers two ways out for the note. Sharing takes the draft as it stands in the state, while
// exporting goes through the stored note, with a pending save written first.
NotesExportCard::NotesExportCard(DetailState& state, InspectorActions& actions, QWidget* parent)
    : InspectorCard(QStringLiteral("Export"), QStringLiteral("square.and.arrow.up"), parent), m_state(state), m_actions(actions) {
    // Opened as every menu of the window is, like "Zu Liste hinzufügen …" in the summary's panel.
    auto* share = new kit::MenuButton(this);
    share->setIcon(kit::symbolIcon(QStringLiteral("square.and.arrow.up")));
    share->setText(kit::literalControlText(QStringLiteral("Notiz teilen …")));
    share->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    share->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    share->setAccessibleName(QStringLiteral("Notiz teilen …"));
    // The menu gets a function, not a text, so it reads the draft at the time of sharing and not
    // at the time this card was built.
    auto* menu = new kit::ShareMenu([this] { return m_state.state().notesDraft.trimmed(); }, QStringLiteral("Notiz.md"), share);
    share->setMenu(menu);
    // Decided anew at every opening, since the note may have been filled or emptied in between. A
    // note of blanks only counts as empty, because the shared text is trimmed.
    connect(menu, &QMenu::aboutToShow, this, [share, this] {
        // An empty note has nothing to share.
        for (QAction* a : share->menu()->actions()) a->setEnabled(!m_state.state().notesDraft.trimmed().isEmpty());
    });
    auto* exportButton = button(QStringLiteral("folder"), QStringLiteral("Notiz exportieren …"), this);
    connect(exportButton, &QPushButton::clicked, this, [this] { m_actions.exportMarkdown(true); });
    m_message = textLabel(QString(), this, true);
    m_message->setAccessibleName(QStringLiteral("Notizexport"));
    content()->addWidget(share);
    content()->addWidget(exportButton);
    content()->addWidget(m_message);
    content()->addWidget(textLabel(QStringLiteral("Notizen werden automatisch gespeichert und in die Zusammenfassung einbezogen."), this, true));
    refresh();
}

// Shows the message of the latest export, which may also come from the summary's card, since both
// read the same field.
void NotesExportCard::refresh() {
    const auto& a = m_actions.state();
    m_message->setText(a.exportMessage.value_or(QString()));
    m_message->setVisible(a.exportMessage.has_value());
}

}  // namespace ui::detail
