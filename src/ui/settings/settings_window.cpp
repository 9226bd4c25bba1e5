/*
 * Builds a sidebar, one scrolled page per category, and the sheets and alerts over them, and keeps
 * them in step with one SettingsState. Control runs in a circle: a click in the sidebar calls
 * selectCategory, the state emits changed, and redraw() copies the state into title, list and
 * stack, then opens what the state asks for. Answers from sheets and alerts go back into the state
 * through callbacks. Hiding the window stores its size and the splitter's position, which the next
 * run restores. Pages and callbacks refer to the state without owning it, so it has to outlive
 * them.
 */
#include "ui/settings/settings_window.h"

#include "platform/settings.h"
#include "ui/kit/sheet.h"
#include "ui/kit/symbols.h"
#include "ui/kit/window_placement.h"
#include "ui/settings/connection_page.h"
#include "ui/settings/database_page.h"
#include "ui/settings/location_rules_page.h"
#include "ui/settings/models_page.h"
#include "ui/settings/notifications_page.h"
#include "ui/settings/organization_page.h"
#include "ui/settings/recording_kind_editor.h"
#include "ui/settings/recording_kinds_page.h"
#include "ui/settings/recordings_page.h"
#include "ui/settings/speakers_page.h"
#include "ui/settings/updates_page.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace ui::settings {

namespace {
// The window's size and the sidebar's width, kept between runs.
constexpr QLatin1StringView kGeometryKey{"macBackend.settingsWindow.geometry"};
// hideEvent writes both keys and the constructor reads both; showOver reads the geometry again for
// the first placement. A changed key means that sizes stored under the old one are no longer
// found.
constexpr QLatin1StringView kSplitKey{"macBackend.settingsWindow.split"};
}  // namespace

// Creates every page up front, restores the sizes, connects the signals and draws once.
// openSetupAssistant is copied in the initialiser list because the body moves services into the
// state, after which the parameter's own callback can't be relied on. The state is made before the
// pages, which take it by reference.
SettingsWindow::SettingsWindow(store::LibraryStore& store, RuntimeLink& runtime, SettingsServices services, QWidget* parent)
    : QWidget(parent, Qt::Window), m_openSetupAssistant(services.openSetupAssistant) {
    kit::ensureIconTheme();
    m_state = std::make_unique<SettingsState>(store, runtime, std::move(services));
    setWindowTitle(QStringLiteral("Einstellungen"));
    setAccessibleName(QStringLiteral("Einstellungen"));
    setMinimumSize(kLeast);
    resize(kLeast);

    auto* split = new QSplitter(Qt::Horizontal, this);
    m_split = split;
    // Without this a drag could fold a pane away to nothing. The panes' minimum widths, 220 and
    // 600, add up to 820, so at the least window width of 920 the divider still has about 100
    // pixels of play.
    split->setChildrenCollapsible(false);
    auto* side = new QWidget(split);
    side->setMinimumWidth(220);
    auto* sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(8, 12, 8, 8);
    auto* sideTitle = new QLabel(QStringLiteral("Einstellungen"), side);
    QFont stf = sideTitle->font();
    stf.setBold(true);
    sideTitle->setFont(stf);
    sideLayout->addWidget(sideTitle);
    m_sidebar = new QListWidget(side);
    m_sidebar->setAccessibleName(QStringLiteral("Kategorien"));
    m_sidebar->setFrameShape(QFrame::NoFrame);
    m_sidebar->setIconSize(QSize(18, 18));
    // Rows are added in the order of allCategories(); redraw() relies on this when it uses a
    // category's index in that list as its row.
    for (SettingsCategory category : allCategories()) {
        auto* item = new QListWidgetItem(kit::symbolIcon(symbolName(category)), title(category), m_sidebar);
        // The selection handler turns this raw value back into a category, so it doesn't depend on
        // the row.
        item->setData(Qt::UserRole, rawValue(category));
        item->setData(Qt::AccessibleTextRole, title(category));
        item->setSizeHint(QSize(200, 30));
    }
    sideLayout->addWidget(m_sidebar, 1);

    auto* detail = new QWidget(split);
    detail->setMinimumWidth(600);
    auto* detailLayout = new QVBoxLayout(detail);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    m_title = new QLabel(detail);
    m_title->setAccessibleName(QStringLiteral("Seitentitel"));
    m_title->setContentsMargins(18, 14, 18, 0);
    QFont tf = m_title->font();
    tf.setBold(true);
    tf.setPointSizeF(tf.pointSizeF() * 1.3);
    m_title->setFont(tf);
    detailLayout->addWidget(m_title);
    m_stack = new QStackedWidget(detail);
    detailLayout->addWidget(m_stack, 1);
    // The stack's first widget, shown while no category is selected.
    m_empty = new QWidget(m_stack);
    m_stack->addWidget(m_empty);

    for (SettingsCategory category : allCategories()) {
        // Every category in allCategories() needs a case below: without one the pointer stays null
        // and is dereferenced right after the switch.
        SettingsPage* page = nullptr;
        switch (category) {
            case SettingsCategory::recordings: page = new RecordingsPage(*m_state); break;
            case SettingsCategory::organization: page = new OrganizationPage(*m_state); break;
            case SettingsCategory::recordingTypes: page = new RecordingKindsPage(*m_state); break;
            case SettingsCategory::speakers: page = new SpeakersPage(*m_state); break;
            case SettingsCategory::location: page = new LocationRulesPage(*m_state); break;
            case SettingsCategory::backend: page = new ConnectionPage(*m_state); break;
            case SettingsCategory::processing: page = new ProcessingPage(*m_state); break;
            case SettingsCategory::notifications: page = new NotificationsPage(*m_state); break;
            case SettingsCategory::database: {
                const auto& database = m_state->services().database;
                // Database services handed in by the caller win; otherwise the page works on
                // DatabaseServices::program().
                page = new DatabasePage(*m_state, database ? *database : DatabaseServices::program());
                break;
            }
            case SettingsCategory::updates: page = new UpdatesPage(*m_state, m_state->services().updates); break;
        }
        page->setAccessibleName(title(category));
        auto* scroll = new QScrollArea(m_stack);
        // Lets the page take the width of the viewport; otherwise it would keep its own size
        // inside the scroll area.
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        // The scroll area takes ownership of the page, and the stack owns the scroll area. The two
        // hashes below only look them up.
        scroll->setWidget(page);
        m_stack->addWidget(scroll);
        m_pages.insert(category, page);
        m_scrolls.insert(category, scroll);
    }

    split->addWidget(side);
    split->addWidget(detail);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    // The split for a first run: 250 + 670 = 920, the least width. A saved state replaces it
    // further down.
    split->setSizes({250, 670});
    // Only its size comes back; where it goes is the window manager's.
    if (const auto geometry = platform::Settings::shared().data(kGeometryKey)) {
        // A throwaway widget that is never shown decodes the saved bytes, so the position and the
        // maximised state in them don't reach this window.
        QWidget saved;
        m_restoredGeometry = saved.restoreGeometry(*geometry);
        // For a window saved while maximised the normal size counts, not the screen-filling one.
        // Saved at 1200 × 800 and then maximised, it comes back as 1200 × 800. Bytes that can't be
        // read leave the size at kLeast.
        if (m_restoredGeometry) resize((saved.isMaximized() ? saved.normalGeometry() : saved.geometry()).size());
    }
    // Has to follow the two addWidget calls, since the saved sizes are applied to the panes
    // already in the splitter.
    if (const auto sizes = platform::Settings::shared().data(kSplitKey)) split->restoreState(*sizes);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(split);

    // Only a click changes the selection; the state never selects by itself.
    connect(m_sidebar, &QListWidget::itemSelectionChanged, this, [this] {
        const auto items = m_sidebar->selectedItems();
        // An empty selection, as after a Ctrl+click on the selected row, becomes nullopt and leads
        // to the empty page.
        m_state->selectCategory(items.isEmpty() ? std::nullopt : categoryFromRawValue(items.first()->data(Qt::UserRole).toString()));
    });
    connect(m_state.get(), &SettingsState::changed, this, &SettingsWindow::redraw);
    // A setting changed anywhere (the phone's API, another screen) shows at once on the page.
    connect(&platform::SettingsNotice::shared(), &platform::SettingsNotice::changed, this, [this] {
        // A hidden window skips this, because showEvent refreshes the page anyway.
        if (isVisible() && m_shownCategory) m_pages.value(*m_shownCategory)->refresh();
    });
    // The first drawing: whatever the state already holds was set before the connection to changed
    // existed.
    redraw();
}

SettingsWindow::~SettingsWindow() {
    // The pages, sheets and the sidebar call into the state: they go while it still exists.
    m_state->disconnect(this);
    // Left to QWidget, the children would go only after this class's members, m_state among them.
    // Only direct children are collected, since each one deletes its own descendants; a deeper
    // search would delete those twice.
    const auto children = findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) delete child;
}

// Null once the editor has closed, as it deletes itself and the QPointer clears.
RecordingKindEditor* SettingsWindow::recordingKindEditor() const { return m_kindEditor.data(); }

void SettingsWindow::setWaveformSection(QWidget* body) {
    if (auto* recordings = static_cast<RecordingsPage*>(m_pages.value(SettingsCategory::recordings))) recordings->setWaveformSection(body);
}

// Does nothing for a window that is already visible: it is neither moved nor raised here. Without
// an anchor, or an anchor without a screen, the window's own screen is used.
void SettingsWindow::showOver(const QWidget* anchor) {
    if (isVisible()) return;
    QScreen* on = anchor && anchor->screen() ? anchor->screen() : screen();
    // Shown again in this run: the size it had; the first time, the one it had at the last run.
    const QByteArray saved = m_placed ? saveGeometry() : platform::Settings::shared().data(kGeometryKey).value_or(QByteArray());
    // Set only after the choice above, so that the first call reads the stored geometry and later
    // ones use the window's own.
    m_placed = true;
    kit::showFitted(this, size(), kLeast, saved, on);
}

// Qt also delivers show events when the window system restores a minimised window, so this can run
// without showOver. The state hears of the showing before the page is refreshed.
void SettingsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_state->windowShown();
    // The page reads the store anew at each showing.
    if (m_shownCategory) m_pages.value(*m_shownCategory)->refresh();
}

// Closing ends here too, as it hides the window. Sizes are stored at every hide, so they don't
// depend on the destructor running.
void SettingsWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    platform::Settings::shared().setData(kGeometryKey, saveGeometry());
    platform::Settings::shared().setData(kSplitKey, m_split->saveState());
    m_state->windowHidden();
}

// Brings every part of the window in line with the state; runs once from the constructor and then
// at each change.
void SettingsWindow::redraw() {
    const auto& s = m_state->state();
    m_title->setText(m_state->detailTitle());
    {
        // Selecting a row from code would otherwise emit itemSelectionChanged and send the
        // category straight back to the state.
        const QSignalBlocker block(m_sidebar);
        const int row = s.selectedCategory ? int(allCategories().indexOf(*s.selectedCategory)) : -1;
        if (row < 0) {
            m_sidebar->clearSelection();
            // Current row and selection are separate in Qt's item views, so clearing the selection
            // alone would leave the old row current.
            m_sidebar->setCurrentRow(-1);
        } else if (m_sidebar->currentRow() != row || !m_sidebar->item(row)->isSelected()) {
            m_sidebar->setCurrentRow(row);
        }
    }
    if (s.selectedCategory) {
        m_stack->setCurrentWidget(m_scrolls.value(*s.selectedCategory));
        // A page that comes on screen reads the store anew; one that stays follows the state.
        if (m_shownCategory != s.selectedCategory)
            m_pages.value(*s.selectedCategory)->refresh();
        else
            m_pages.value(*s.selectedCategory)->stateChanged();
    } else {
        m_stack->setCurrentWidget(m_empty);
    }
    // Updated only after the comparison above. Going from recordings to speakers refreshes the
    // speakers page; the next change with speakers still selected calls stateChanged() instead.
    // With nothing selected it becomes empty, so coming back to the same page refreshes it again.
    m_shownCategory = s.selectedCategory;
    presentSheets();
    presentAlerts();
}

// Runs at every state change, so each branch first checks that its sheet isn't open already.
void SettingsWindow::presentSheets() {
    const auto& s = m_state->state();
    // The recording-kind editor: a fresh sheet for every draft.
    if (s.recordingKindDraft && (!m_kindEditor || m_kindEditorDraft != s.recordingKindDraft->id)) {
        // Rejecting the old sheet emits its finished signal while the state already holds the new
        // draft. With sheet A open and draft B in the state, the handler below compares A with B
        // and leaves B alone.
        if (m_kindEditor) m_kindEditor->reject();
        const RecordingKindDraft draft = *s.recordingKindDraft;
        SettingsState* state = m_state.get();
        auto* editor = new RecordingKindEditor(draft.kind, SettingsState::codexModel(), SettingsState::codexReasoningEffort(),
                                               state->services().generateInstructions,
                                               [state](const QString& t, const QString& i) { return state->saveRecordingKind(t, i); }, this);
        editor->setAttribute(Qt::WA_DeleteOnClose);
        m_kindEditor = editor;
        // Recorded before present(), so a redraw during the opening finds the draft already taken.
        m_kindEditorDraft = draft.id;
        connect(editor, &QDialog::finished, this, [this, id = draft.id] {
            const auto& current = m_state->state().recordingKindDraft;
            if (current && current->id == id) m_state->closeRecordingKindEditor();
        });
        editor->present();
    }
    // The list editor, for a new list or an existing one.
    const bool wantsListEditor = s.showingNewOrganizationList || s.editingOrganizationList.has_value();
    if (wantsListEditor && !(m_listEditor && m_listEditor->isVisible()) && m_state->services().openListEditor) {
        // Fixed at opening: the callback must finish the same kind of request it was opened for,
        // whatever the state says by then. If both requests are set, the new list wins.
        const bool creating = s.showingNewOrganizationList;
        // Guards the callback in case the editor reports back after the state is gone.
        QPointer<SettingsState> state(m_state.get());
        m_listEditor = m_state->services().openListEditor(
            m_state->store(), creating ? std::nullopt : s.editingOrganizationList, creating ? s.newOrganizationListKind : QStringLiteral("manual"),
            this, [state, creating](std::optional<records::RecordingListPayload> saved, bool didSave) {
                if (!state) return;
                if (creating)
                    state->finishNewOrganizationList(saved);
                else
                    state->finishEditOrganizationList(didSave);
            });
    }
    // The setup assistant is a screen of its own, which the program hands in; without it the
    // sheet says so.
    if (s.showingSetupAssistant && !(m_setupAssistant && m_setupAssistant->isVisible()) && m_openSetupAssistant) {
        SettingsState* state = m_state.get();
        // The dialog has to be visible by the time it is returned; a null or hidden one makes the
        // next block show the placeholder sheet.
        m_setupAssistant = m_openSetupAssistant(this, [state] { state->setupAssistantClosed(); });
    }
    if (s.showingSetupAssistant && !(m_setupAssistant && m_setupAssistant->isVisible())) {
        auto* sheet = new kit::Sheet(this, QStringLiteral("Einrichtungsassistent"), QSize(760, 590));
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        auto* text = new QLabel(QStringLiteral("Der Einrichtungsassistent ist in dieser Version noch nicht verfügbar."), sheet);
        text->setAccessibleName(text->text());
        sheet->contentLayout()->addWidget(text);
        sheet->contentLayout()->addStretch(1);
        sheet->setDefaultButton(sheet->addButton(QStringLiteral("Schließen"), QDialogButtonBox::RejectRole));
        // finished comes for the button and for Escape alike, so the state learns of the closing
        // either way.
        connect(sheet, &QDialog::finished, this, [this] { m_state->setupAssistantClosed(); });
        m_setupAssistant = sheet;
        sheet->present();
    }
}

// Each alert has its own presenter. present() is called again at every redraw for as long as the
// field stays set.
void SettingsWindow::presentAlerts() {
    // Each confirmation's buttons clear its field themselves (the kit runs the pressed button's
    // action after the box has closed); Escape is "Abbrechen".
    const auto& s = m_state->state();
    SettingsState* state = m_state.get();
    if (s.deletingOrganizationList) {
        m_listAlert.present(kit::destructiveConfirmation(
            QStringLiteral("Liste löschen?"), QStringLiteral("Die Aufnahmen bleiben erhalten. Nur ihre Zuordnung zu dieser Liste wird entfernt."),
            QStringLiteral("Löschen"), [state] { state->deletePendingList(); }, [state] { state->cancelDeleteList(); }));
    }
    if (s.organizationMessage) {
        m_tagsAlert.present(kit::informationAlert(QStringLiteral("Tags"), *s.organizationMessage), [state] { state->dismissOrganizationMessage(); });
    }
    if (s.profilePendingDeletion) {
        // The two-argument arg() fills both places in one pass, so a speaker name that itself
        // contains “%2” stays as typed.
        const QString message = QStringLiteral("Das Stimmprofil von „%1“ wird nur für %2 entfernt. Sprechername und Zuordnungen in Aufnahmen "
                                               "bleiben erhalten.")
                                    .arg(*s.profilePendingDeletion, voiceModelDisplayName());
        m_profileAlert.present(kit::destructiveConfirmation(QStringLiteral("Stimmprofil entfernen?"), message, QStringLiteral("Profil entfernen"),
                                                            [state] { state->removePendingVoiceProfile(); },
                                                            [state] { state->cancelRemoveVoiceProfile(); }));
    }
    // No message means no alert; a message that is present but empty still shows one, with a
    // fallback text.
    if (s.speakerProfilerAlertMessage) {
        m_speakerAlert.present(kit::informationAlert(s.speakerProfilerAlertTitle, s.speakerProfilerAlertMessage->isEmpty()
                                                                                     ? QStringLiteral("Unbekannter Fehler")
                                                                                     : *s.speakerProfilerAlertMessage),
                               [state] { state->dismissSpeakerProfilerAlert(); });
    }
    if (s.modelPendingDeletion) {
        const QString name = s.modelPendingDeletion->name;
        const QString message = QStringLiteral("Die lokalen Modelldateien von %1 werden von diesem Computer entfernt. Für die nächste Transkription muss "
                                               "das Modell erneut geladen werden. Bereits gespeicherte Transkripte bleiben unverändert.")
                                    .arg(name);
        m_modelAlert.present(kit::destructiveConfirmation(QStringLiteral("Lokales Modell löschen?"), message, name + QStringLiteral(" löschen"),
                                                          [state] { state->deletePendingModel(); }, [state] { state->cancelDeleteModel(); }));
    }
    // Despite the field's name, confirming calls hidePendingRecordingKind(): the text promises
    // that existing assignments stay.
    if (s.recordingKindToDelete) {
        const QString message = QStringLiteral("„%1“ wird nur aus der Auswahl für neue Aufnahmen entfernt. Bestehende Zuordnungen bleiben "
                                               "erhalten.")
                                    .arg(s.recordingKindToDelete->title);
        m_kindAlert.present(kit::destructiveConfirmation(QStringLiteral("Aufnahmetyp ausblenden?"), message,
                                                         QStringLiteral("Aus neuen Aufnahmen entfernen"), [state] { state->hidePendingRecordingKind(); },
                                                         [state] { state->cancelHideRecordingKind(); }));
    }
}

}  // namespace ui::settings
