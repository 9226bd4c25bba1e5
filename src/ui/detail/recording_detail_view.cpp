/*
 * Builds the screen of one recording and keeps it in step with a DetailState. Edits and clicks go
 * into the state's setters and actions; its changed signal leads to redraw(), which copies the
 * state into the widgets, picks the section and inspector pages and ends in presentSurfaces() for
 * sheets and alerts. Pages are made when first shown and then kept, so pointers to their widgets
 * may be null before that. The note editor is not refilled by a redraw, and the title just when
 * its text differs, so typing is not disturbed. Destruction flushes pending drafts.
 */
#include "ui/detail/recording_detail_view.h"

#include "platform/settings.h"
#include "platform/text.h"
#include "library/audio_files.h"
#include "records/model_choice.h"
#include "ui/audio/audio_card.h"
#include "ui/detail/detail_sections.h"
#include "ui/detail/section_tab_bar.h"
#include "ui/detail/summary_section.h"
#include "ui/detail/versions_section.h"
#include "ui/detail/tasks_section.h"
#include "ui/detail/chat_section.h"
#include "ui/detail/inspector_cards.h"
#include "ui/detail/model_pickers.h"
#include "ui/detail/place_card.h"
#include "ui/detail/processing_details.h"
#include "ui/detail/track_import.h"
#include "ui/detail/transcript_inspector.h"
#include "ui/detail/transcript_view.h"
#include "ui/editor/controller.h"
#include "ui/editor/source_text_view.h"
#include "ui/kit/eliding.h"
#include "ui/kit/alert.h"
#include "ui/kit/formats.h"
#include "ui/kit/literal_text.h"
#include "ui/kit/menu_button.h"
#include "ui/kit/sheet.h"
#include "ui/kit/symbols.h"
#include "ui/kit/views.h"
#include "ui/shared/capture_settings_sheet.h"
#include "ui/shared/runtime_link.h"
#include "ui/kit/file_choosers.h"

#include <QCalendarWidget>
#include <QFileDialog>
#include <QFrame>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using records::RecordingDetailPayload;
using records::RecordingPayload;

namespace ui::detail {

namespace {

// Changes the text role alone and keeps the rest of the given palette. It serves rules as well as
// labels, because a plain QFrame line is drawn in the WindowText colour.
QPalette secondaryPalette(const QPalette& base) {
    QPalette p = base;
    p.setColor(QPalette::WindowText, kit::secondaryTextColour(base));
    return p;
}

QLabel* label(const QString& text, QWidget* parent, bool secondary = false) { return kit::textLabel(text, parent, secondary); }

// A card's or a pane's heading: the plain label in the semibold weight.
QLabel* heading(const QString& text, QWidget* parent) {
    auto* l = label(text, parent);
    QFont f = l->font();
    f.setWeight(QFont::DemiBold);
    l->setFont(f);
    return l;
}

// The sheet's values and the view's are the same seven values under the view's names.
shared::CaptureSettingsValues sheetValues(const CaptureSettingsValues& v) {
    // Initialised by position: the order here has to match the field order of
    // shared::CaptureSettingsValues, and two swapped fields of the same type would still compile.
    return {v.kindID, v.audioLanguage, v.summaryLanguage, v.models, v.primaryModelID, v.summaryModelOverride, v.summaryReasoningEffortOverride};
}

// The way back assigns by name and does not depend on field order. A value added to the settings
// has to be carried in both functions, or it is lost between opening the sheet and applying it.
CaptureSettingsValues viewValues(const shared::CaptureSettingsValues& v) {
    CaptureSettingsValues out;
    out.kindID = v.recordingKindID;
    out.audioLanguage = v.audioLanguage;
    out.summaryLanguage = v.summaryLanguage;
    out.models = v.transcriptionModels;
    out.primaryModelID = v.primaryTranscriptionModelID;
    out.summaryModelOverride = v.summaryModelOverride;
    out.summaryReasoningEffortOverride = v.summaryReasoningEffortOverride;
    return out;
}

// A stack as tall as its shown page (a plain stack is as tall as its tallest page), so that the
// inspector scrolls only when the shown page needs it.
class ShownPageStack : public QStackedWidget {
public:
    // Another page means another size hint. Without updateGeometry() the surrounding scroll area
    // would go on using the size of the page shown before.
    ShownPageStack() { connect(this, &QStackedWidget::currentChanged, this, [this] { updateGeometry(); }); }
    QSize sizeHint() const override { return currentWidget() ? currentWidget()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return currentWidget() ? currentWidget()->minimumSizeHint() : QSize(); }
    bool hasHeightForWidth() const override { return currentWidget() && currentWidget()->hasHeightForWidth(); }
    // Wrapped texts make a page's height depend on its width, so the question is passed to the
    // shown page. -1 is Qt's answer for a widget without such a dependency.
    int heightForWidth(int width) const override { return currentWidget() ? currentWidget()->heightForWidth(width) : -1; }
};

QString dateLabel(const QDateTime& date) { return kit::dateTimeText(date); }

}  // namespace

// The state is made in the initialiser list because makeHeader() already connects to it. The
// column comes before the inspector, and both come before the first redraw(), which uses the
// sections made in the one and the model choices made in the other.
RecordingDetailView::RecordingDetailView(store::LibraryStore& store, DetailInputs inputs, QWidget* parent)
    : QWidget(parent), m_state(std::make_unique<DetailState>(store, std::move(inputs))) {
    setAccessibleName(QStringLiteral("Aufnahmedetails"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(makeHeader());
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setPalette(secondaryPalette(palette()));
    outer->addWidget(line);

    m_split = new QSplitter(Qt::Horizontal, this);
    m_split->setChildrenCollapsible(false);
    m_split->setHandleWidth(1);
    m_split->addWidget(makeColumn());
    m_split->addWidget(makeInspector());
    // The section column takes the width that a larger window adds, while the inspector keeps the
    // width it was given.
    m_split->setStretchFactor(0, 1);
    m_split->setStretchFactor(1, 0);
    m_split->setSizes({700, kInspectorIdeal});
    kit::nameSplitter(m_split, QStringLiteral("Inhalt und Details"), QStringLiteral("Grenze zu den Details"));
    // The default sizes are set first and a saved state replaces them. Restoring waits until both
    // panes are in the splitter, since the state describes the panes it holds.
    if (const auto saved = platform::Settings::shared().data(QString::fromLatin1(keys::inspectorSplitter))) m_split->restoreState(*saved);
    connect(m_split, &QSplitter::splitterMoved, this,
            [this] { platform::Settings::shared().setData(QString::fromLatin1(keys::inspectorSplitter), m_split->saveState()); });
    outer->addWidget(m_split, 1);

    // The presenters have to exist before redraw() at the end of the constructor, because
    // presentSurfaces() uses them without a null check.
    m_archiveAlert = std::make_unique<kit::AlertPresenter>(this);
    m_promptAlert = std::make_unique<kit::AlertPresenter>(this);
    m_versionAlert = std::make_unique<kit::AlertPresenter>(this);
    m_audioAlert = std::make_unique<kit::AlertPresenter>(this);
    m_trackAlert = std::make_unique<kit::AlertPresenter>(this);
    m_trackErrorAlert = std::make_unique<kit::AlertPresenter>(this);
    m_importAlert = std::make_unique<kit::AlertPresenter>(this);
    // Without a runtime link the request to select another recording is dropped.
    connect(m_state.get(), &DetailState::selectRecording, this, [this](const std::optional<QUuid>& id) {
        if (m_runtime) m_runtime->setSelectedRecordingID(id);
    });
    connect(m_state.get(), &DetailState::changed, this, &RecordingDetailView::redraw);
    // The transcript page may not be made yet. Nothing is lost then, because transcriptPage()
    // reads the same search text from the state when it builds the view.
    connect(m_state.get(), &DetailState::searchHandedOver, this, [this] {
        if (m_transcript) m_transcript->setSearchText(m_state->state().transcriptSearchText);
    });
    // The path by which a loaded note reaches an editor that already exists; redraw() leaves the
    // editor's text alone, so a note that was loaded without this signal would not show up. Before
    // the notes page is made, notesPage() takes the draft itself.
    connect(m_state.get(), &DetailState::notesLoaded, this, [this] {
        if (m_notes) m_notes->setText(m_state->state().notesDraft);
    });
    // One function for both directions: save picks the dialog, and the proposed name is used for
    // saving alone. The callers take an empty path as "nothing chosen" and stop.
    m_chooseFile = [](QWidget* parent, bool save, const QString& proposed) {
        const QString filter = QStringLiteral("ZIP-Archiv (*.zip)");
        const QString chooser = QStringLiteral("sessionArchive");
        return save ? kit::chooseFileToSave(parent, QStringLiteral("Sitzung als ZIP exportieren"), chooser, proposed, filter)
                    : kit::chooseFileToOpen(parent, QStringLiteral("Sitzungsarchiv importieren"), chooser, filter);
    };
    // Draws once before the recording has loaded: as long as the state has no loaded detail, the
    // loading page and an empty inspector page are shown.
    redraw();
}

RecordingDetailView::~RecordingDetailView() {
    // The view going away is the moment its drafts must reach the store.
    m_state->flushPendingSaves();
}

void RecordingDetailView::setRuntime(RuntimeLink* runtime) {
    m_runtime = runtime;
    m_modelChoices->setRuntime(runtime);
    // The processing details name speech models as the program's catalogue does.
    QPointer<RuntimeLink> link(runtime);
    // The callback outlives this call, so it holds the link through a QPointer. When the link is
    // null or has been destroyed, the id itself serves as the name.
    m_results->versions()->setModelDisplayName([link](const QString& id) {
        return link ? transcriptionModelName(link->transcriptionModels().catalogue, id) : id;
    });
    m_results->versions()->setTranscriptDisplayName([link](const QString& id) {
        // The list is built anew at each call, so the names follow the catalogue the link holds at
        // that moment. Without a link it stays empty.
        QList<ModelOption> catalogue;
        if (link)
            for (const auto& m : link->transcriptionModels().catalogue) catalogue << ModelOption{m.id, m.name};
        return transcriptionModelDisplayName(id, catalogue);
    });
    // The re-transcription panel offers the speech models the program knows (a panel made
    // later takes them when it is made).
    if (runtime && m_transcriptInspector) m_transcriptInspector->setTranscriptionCatalogue(runtime->transcriptionModels().catalogue);
}

void RecordingDetailView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events come again whenever the view is hidden and shown. The check keeps a recording
    // that has already appeared from starting over.
    if (!m_state->hasAppeared()) m_state->appear();
}

void RecordingDetailView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeInspector();
}

// Called after each redraw rather than once, because inspector pages and their pickers are made
// late. The same picker is therefore passed to elideWhenNarrow repeatedly.
void RecordingDetailView::fitInspectorPickers() {
    // The panel's pickers shorten a long entry (a model's, a track's name) to the panel's width.
    for (QComboBox* picker : m_inspector->findChildren<QComboBox*>()) kit::elideWhenNarrow(picker);
}

void RecordingDetailView::placeInspector() {
    // Leaves early as long as the splitter, the inspector or its switch has not been made.
    if (!m_inspector || !m_split || !m_inspectorToggle) return;
    // There is room when the column's minimum, the splitter handle and the inspector's minimum fit
    // side by side. The handle is one pixel wide and counts too: at exactly the sum of the two
    // minimums the inspector is still hidden.
    const bool room = width() >= kSectionColumnMinimum + m_split->handleWidth() + kInspectorMinimum;
    // Lack of room hides the panel but leaves isInspectorVisible in the state untouched. A panel
    // that was open comes back by itself once the window is wide enough again.
    m_inspector->setVisible(m_state->state().isInspectorVisible && room);
    // Its switch waits with it.
    m_inspectorToggle->setEnabled(room);
}

QWidget* RecordingDetailView::makeHeader() {
    auto* bar = new QWidget(this);
    bar->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(22, 14, 22, 14);
    row->setSpacing(12);
    m_title = new QLineEdit(bar);
    m_title->setPlaceholderText(QStringLiteral("Aufnahmetitel"));
    m_title->setAccessibleName(QStringLiteral("Aufnahmetitel"));
    m_title->setFrame(false);
    m_title->setMaximumWidth(420);
    QFont tf = m_title->font();
    tf.setPointSizeF(tf.pointSizeF() * 1.45);
    tf.setWeight(QFont::DemiBold);
    m_title->setFont(tf);
    // textEdited reports typing and not setText(), so a title set by redraw() does not return to
    // the state as an edit.
    connect(m_title, &QLineEdit::textEdited, this, [this](const QString& t) { m_state->setTitleDraft(t); });
    // Typing changes the draft; the Return key asks the state to save it at once.
    connect(m_title, &QLineEdit::returnPressed, this, [this] { m_state->saveTitle(); });
    m_date = new QToolButton(bar);
    m_date->setAutoRaise(true);
    m_date->setIcon(kit::symbolIcon(QStringLiteral("calendar")));
    m_date->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_date->setToolTip(QStringLiteral("Datum und Uhrzeit ändern"));
    m_date->setAccessibleName(QStringLiteral("Datum und Uhrzeit ändern"));
    m_date->setPalette(secondaryPalette(m_date->palette()));
    connect(m_date, &QToolButton::clicked, this, [this] { m_state->openDateEditor(); });
    m_status = new QLabel(bar);
    m_status->setAccessibleName(QStringLiteral("Speicherstatus"));
    m_status->setPalette(secondaryPalette(m_status->palette()));
    m_actions = new kit::MenuButton(bar);
    m_actions->setAutoRaise(true);
    m_actions->setIcon(kit::symbolIcon(QStringLiteral("ellipsis.circle")));
    m_actions->setIconSize(QSize(22, 22));
    m_actions->setPopupMode(QToolButton::InstantPopup);
    m_actions->setAccessibleName(QStringLiteral("Aktionen"));
    m_actions->setToolTip(QStringLiteral("Aktionen"));
    auto* menu = new QMenu(m_actions);
    m_captureSettingsAction = menu->addAction(kit::symbolIcon(QStringLiteral("slider.horizontal.3")),
                                              kit::literalControlText(QStringLiteral("Aufnahmeeinstellungen …")));
    connect(m_captureSettingsAction, &QAction::triggered, this, [this] { m_state->captureSettings().openCaptureSettings(); });
    QAction* exportAction = menu->addAction(kit::symbolIcon(QStringLiteral("square.and.arrow.up")),
                                            kit::literalControlText(QStringLiteral("Sitzung als ZIP exportieren …")));
    connect(exportAction, &QAction::triggered, this, &RecordingDetailView::exportArchive);
    QAction* importAction = menu->addAction(kit::symbolIcon(QStringLiteral("square.and.arrow.down")),
                                            kit::literalControlText(QStringLiteral("Sitzungsarchiv importieren …")));
    connect(importAction, &QAction::triggered, this, &RecordingDetailView::importArchive);
    // While an archive is written or read, neither can be started again: the menu says so
    // instead of taking a choice that would do nothing.
    connect(m_state.get(), &DetailState::archiveWorkChanged, this, [exportAction, importAction](bool running) {
        exportAction->setEnabled(!running);
        importAction->setEnabled(!running);
    });
    // Made once and kept as a child of the view, so the menu action uses the same importer each
    // time.
    m_trackImport = new TrackImport(*m_state, this);
    QAction* trackAction = menu->addAction(kit::symbolIcon(QStringLiteral("plus")), kit::literalControlText(QStringLiteral("Tonspur importieren …")));
    connect(trackAction, &QAction::triggered, this, [this] { m_trackImport->chooseAndImport(this); });
    m_actions->setMenu(menu);
    // The navigation title (the stored title, or "Aufnahme") over the field being edited.
    auto* titleColumn = new QVBoxLayout;
    titleColumn->setSpacing(0);
    m_navigationTitle = new QLabel(bar);
    m_navigationTitle->setTextFormat(Qt::PlainText);
    m_navigationTitle->setAccessibleName(QStringLiteral("Navigationstitel"));
    // A long title wraps above the field.
    m_navigationTitle->setWordWrap(true);
    m_navigationTitle->setPalette(secondaryPalette(m_navigationTitle->palette()));
    QFont nf = m_navigationTitle->font();
    nf.setPointSizeF(nf.pointSizeF() * 0.85);
    m_navigationTitle->setFont(nf);
    titleColumn->addWidget(m_navigationTitle);
    titleColumn->addWidget(m_title);
    // The title takes the room up to its 420 before the flexible space gets any.
    row->addLayout(titleColumn, 1);
    row->addWidget(m_date);
    row->addStretch(0);
    row->addWidget(m_status);
    row->addWidget(m_actions);
    return bar;
}

QWidget* RecordingDetailView::makeColumn() {
    auto* column = new QWidget(this);
    column->setMinimumWidth(kSectionColumnMinimum);
    auto* v = new QVBoxLayout(column);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    auto* barRow = new QWidget(column);
    auto* h = new QHBoxLayout(barRow);
    h->setContentsMargins(20, 12, 20, 12);
    m_tabBar = new SectionTabBar(detailSections(), barRow);
    connect(m_tabBar, &SectionTabBar::activated, this, [this](const QString& name) { m_state->selectSection(name); });
    m_inspectorToggle = new QToolButton(barRow);
    m_inspectorToggle->setAutoRaise(true);
    connect(m_inspectorToggle, &QToolButton::clicked, this, [this] { m_state->toggleInspector(); });
    h->addWidget(m_tabBar, 1);
    h->addWidget(m_inspectorToggle, 0, Qt::AlignVCenter);
    v->addWidget(barRow);

    // The audio card's slot: the player comes with the audio section.
    m_audioCard = new QFrame(column);
    {
        // At this point m_audioCard is still the styled frame created just above, which makes the
        // cast valid; further down the member is pointed at another widget.
        auto* frame = static_cast<QFrame*>(m_audioCard);
        frame->setFrameShape(QFrame::StyledPanel);
        auto* cv = new QVBoxLayout(frame);
        cv->setContentsMargins(14, 10, 14, 10);
        m_audio = new audio::AudioCard(m_state->store(), frame);
        cv->addWidget(m_audio);
        // An edit or a restore gave the track another file, or a marker was added.
        connect(m_audio, &audio::AudioCard::recordsChanged, this, [this] {
            // Without a selected track the recording itself is meant. redrawAudio() looks into
            // m_replacedAudio before the state's audioPaths, so the new file wins even if the
            // state still holds an earlier path. The path is stored before reloadDetail(), so that
            // a redraw caused by the reload already finds it. If no path is found, an earlier
            // entry stays.
            const QUuid track = m_state->state().selectedTrackID.value_or(recordingID());
            if (const auto path = library::audioFilePath(m_state->store(), track)) m_replacedAudio.insert(track, *path);
            m_state->reloadDetail();
        });
        connect(m_audio, &audio::AudioCard::trackChosen, this, [this](const QUuid& id) { m_state->selectTrack(id); });
        // Asks for the deletion without carrying it out; the move to the trash hangs on the
        // confirm button of the alert in presentSurfaces().
        connect(m_audio, &audio::AudioCard::trashRequested, this, [this] { m_state->audio().requestTrackDeletion(); });
    }
    auto* cardRow = new QWidget(column);
    auto* ch = new QHBoxLayout(cardRow);
    ch->setContentsMargins(20, 0, 20, 12);
    ch->addWidget(m_audioCard);
    v->addWidget(cardRow);
    // From here on the member means the whole row including its margins. redraw() hides this row,
    // and with it the space around the card; hiding just the frame would leave a 12 pixel gap
    // above the sections.
    m_audioCard = cardRow;

    m_sections = new QStackedWidget(column);
    m_loading = new QWidget(m_sections);
    {
        auto* lv = new QVBoxLayout(m_loading);
        auto* l = label(QStringLiteral("Aufnahme wird geladen …"), m_loading, true);
        l->setAlignment(Qt::AlignCenter);
        lv->addWidget(l);
    }
    // The sections' pages are made when first shown (sectionPage), so that opening a recording
    // costs only what its first section shows.
    m_results = new DetailSections(*m_state, this);
    connect(&m_results->actions(), &SectionActions::transcriptSourceOpened, this, &RecordingDetailView::followTranscriptSource);
    // The loading page is in the stack from the start, so there is something to show before any
    // section page exists.
    m_sections->addWidget(m_loading);
    v->addWidget(m_sections, 1);
    return column;
}

// Turns a section's name into its page and makes the page if needed. A name that matches none of
// the listed sections ends at the summary, so the result is a page for any stored tab name.
QWidget* RecordingDetailView::sectionPage(const QString& tab) {
    QWidget* page = nullptr;
    if (tab == section::notes) page = notesPage();
    else if (tab == section::transcript) page = transcriptPage();
    else if (tab == section::chat) page = m_results->chat();
    else if (tab == section::tasks) page = m_results->tasks();
    else if (tab == section::versions) page = m_results->versions();
    else page = m_results->summary();
    // The page is the same object at every call, so it is added to the stack at its first showing
    // and merely returned afterwards.
    if (m_sections->indexOf(page) < 0) m_sections->addWidget(page);
    return page;
}

QWidget* RecordingDetailView::notesPage() {
    if (m_notesPage) return m_notesPage;
    m_notesPage = new QWidget(m_sections);
    auto* nv = new QVBoxLayout(m_notesPage);
    nv->setContentsMargins(16, 12, 16, 12);
    editor::MarkdownEditorTheme theme = editor::MarkdownEditorTheme::defaultTheme();
    // The theme measures in pixels: the body text at the system font's own size.
    theme.baseFontSize = QFontInfo(font()).pixelSize();
    m_notes = new editor::MarkdownSourceTextView(theme, editor::InputRuleProcessor(editor::defaultInputRules()), true, true, m_notesPage);
    m_notes->setAccessibleName(QStringLiteral("Notiz"));
    m_notesController = new editor::MarkdownEditorController(this);
    m_notesController->attach(m_notes);
    // The note as loaded (or as typed before): later loads come through notesLoaded.
    m_notes->setText(m_state->state().notesDraft);
    // Connected after the text has been set, so filling the editor cannot count as an edit of the
    // draft.
    connect(m_notes, &editor::MarkdownSourceTextView::textEdited, this, [this](const QString& t) { m_state->setNotesDraft(t); });
    nv->addWidget(m_notes);
    return m_notesPage;
}

QWidget* RecordingDetailView::transcriptPage() {
    if (m_transcript) return m_transcript;
    // The view works on the audio card's own controller, so text and player share one position.
    // This needs m_audio, which makeColumn() makes before any section page is asked for.
    m_transcript = new TranscriptView(&m_audio->controller(), m_sections);
    m_transcript->setSearchText(m_state->state().transcriptSearchText);
    // saveSegmentSpeaker returns a text when it fails. After a success the view is handed an empty
    // message, which takes the place of an earlier failure. The track's detail is read again in
    // both cases, so the view shows what the store holds.
    m_transcript->setSaveSegmentSpeaker([this](const records::TranscriptSegmentPayload& segment, const QUuid& id, const std::optional<QString>& name) {
        const auto failure = saveSegmentSpeaker(m_state->store(), id, segment, name);
        m_transcript->showMessage(failure.value_or(QString()));
        m_state->refreshTrackDetail(id);
    });
    // The same object under a second name: redraw() compares the shown page with m_transcriptPage,
    // which is null until this point and so matches no page before.
    m_transcriptPage = m_transcript;
    return m_transcriptPage;
}

QWidget* RecordingDetailView::makeInspector() {
    m_inspector = new QWidget(this);
    m_inspector->setMinimumWidth(kInspectorMinimum);
    m_inspector->setMaximumWidth(kInspectorMaximum);
    m_inspector->setAccessibleName(QStringLiteral("Optionen"));
    m_inspector->setAutoFillBackground(true);
    auto* v = new QVBoxLayout(m_inspector);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto* header = new QWidget(m_inspector);
    auto* h = new QHBoxLayout(header);
    h->setContentsMargins(16, 16, 16, 16);
    auto* title = heading(QStringLiteral("Optionen"), header);
    auto* close = new QToolButton(header);
    close->setAutoRaise(true);
    close->setIcon(kit::symbolIcon(QStringLiteral("xmark")));
    close->setToolTip(QStringLiteral("Seitenleiste ausblenden"));
    close->setAccessibleName(QStringLiteral("Seitenleiste ausblenden"));
    connect(close, &QToolButton::clicked, this, [this] { m_state->hideInspector(); });
    h->addWidget(title);
    h->addStretch(1);
    h->addWidget(close);
    v->addWidget(header);
    auto* line = new QFrame(m_inspector);
    line->setFrameShape(QFrame::HLine);
    v->addWidget(line);

    auto* scroll = new QScrollArea(m_inspector);
    scroll->setFrameShape(QFrame::NoFrame);
    // Gives the page stack the width of the viewport. With the horizontal bar switched off,
    // content at its own width could be cut off with no way to reach it.
    scroll->setWidgetResizable(true);
    // The cards wrap their texts to the panel's width; the panel scrolls only downwards.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_inspectorPages = new ShownPageStack;
    // The model choices the summary's and the chat's pages share.
    m_modelChoices = new ModelChoices(*m_state, this);
    // The pages are made when their section is first shown (inspectorPage).
    scroll->setWidget(m_inspectorPages);
    v->addWidget(scroll, 1);
    return m_inspector;
}

// Returns the inspector page of a section and makes it on first use. A name outside the six
// sections, and the empty text passed while a recording loads, share the empty key and with it one
// blank page.
QWidget* RecordingDetailView::inspectorPage(const QString& tab) {
    const QString key = tab == section::summary || tab == section::notes || tab == section::transcript || tab == section::chat ||
                                tab == section::tasks || tab == section::versions
                            ? tab
                            : QString();
    // value() gives a null pointer for a key without an entry, so a page that was already made is
    // found here and the code after it runs once per key.
    if (QWidget* made = m_inspectorPageOf.value(key)) return made;
    // Puts the given cards into a new page, adds the page to the stack and records it under the
    // key. Each card becomes the page's child and lives as long as the page. The key is captured
    // by reference, which holds because the lambda is used just within this call.
    const auto page = [this, &key](const QList<QWidget*>& items) {
        auto* w = new QWidget;
        auto* pv = new QVBoxLayout(w);
        // The cards reach close to the panel's edges, so that its narrowest width holds them.
        pv->setContentsMargins(12, 16, 12, 16);
        pv->setSpacing(16);
        for (QWidget* item : items) {
            item->setParent(w);
            pv->addWidget(item);
        }
        // Takes up the remaining height, so that the cards stay together at the top.
        pv->addStretch(1);
        m_inspectorPages->addWidget(w);
        m_inspectorPageOf.insert(key, w);
        return w;
    };
    if (key == section::summary) {
        // The summary inspector is placed on its page first and then receives the model picker and
        // the place card. Until this branch has run, m_placeCard is null, which redrawInspector()
        // checks for.
        QWidget* w = page({m_results->summaryInspector()});
        m_results->summaryInspector()->setModelPicker(new SummaryModelPicker(*m_state, *m_modelChoices));
        // The place editor takes the "Standort" card's slot.
        m_placeCard = new PlaceCard(*m_state, this);
        m_results->summaryInspector()->setPlaceCard(m_placeCard);
        return w;
    }
    if (key == section::notes) {
        auto* stats = new QFrame;
        stats->setFrameShape(QFrame::StyledPanel);
        auto* form = new QVBoxLayout(stats);
        form->setContentsMargins(13, 13, 13, 13);
        form->addWidget(heading(QStringLiteral("Notizstatistik"), stats));
        // These labels start without text; redrawInspector() fills them while the notes page is
        // the current one.
        m_noteCharacters = new QLabel(stats);
        m_noteWords = new QLabel(stats);
        m_noteReading = new QLabel(stats);
        form->addWidget(new kit::FormRow(QStringLiteral("Zeichen"), m_noteCharacters, stats));
        form->addWidget(new kit::FormRow(QStringLiteral("Wörter"), m_noteWords, stats));
        form->addWidget(new kit::FormRow(QStringLiteral("Lesezeit"), m_noteReading, stats));
        m_noteReading->setAccessibleName(QStringLiteral("Lesezeit"));
        return page({stats, m_results->notesExport()});
    }
    if (key == section::transcript) {
        m_transcriptInspector = new TranscriptInspector(*m_state, &m_audio->controller());
        // The re-transcription panel offers the speech models the program knows.
        if (m_runtime) m_transcriptInspector->setTranscriptionCatalogue(m_runtime->transcriptionModels().catalogue);
        return page({m_transcriptInspector});
    }
    if (key == section::chat) return page({new ChatModelCard(*m_state, *m_modelChoices)});
    if (key == section::tasks) return page({label(QStringLiteral("Aufgaben und Termine aus der Zusammenfassung."), nullptr, true)});
    if (key == section::versions) return page({m_results->versionInspector()});
    return page({});
}

void RecordingDetailView::redrawAudio() {
    if (!m_audio) return;
    const auto& s = m_state->state();
    const QUuid track = s.selectedTrackID.value_or(recordingID());
    // Pointers into the state's own containers, not copies. They hold while the state stays
    // unchanged, so they must not be kept beyond this method.
    const records::RecordingDetailPayload* trackDetail = s.loadedTrackDetails.contains(track) ? &*s.loadedTrackDetails.constFind(track) : nullptr;
    const records::RecordingDetailPayload* own = s.loadedDetail ? &*s.loadedDetail : nullptr;
    audio::AudioCardTrack shown;
    shown.id = track;
    // Either record is enough: if the recording's own detail says its audio was permanently
    // deleted, any track shown here counts as deleted too.
    shown.permanentlyDeleted = (trackDetail && trackDetail->audioPermanentlyDeleted.value_or(false)) ||
                               (own && own->audioPermanentlyDeleted.value_or(false));
    if (m_replacedAudio.contains(track)) shown.audioPath = m_replacedAudio.value(track);
    else if (s.audioPaths.contains(track)) shown.audioPath = s.audioPaths.value(track);
    // Markers and status fall back to the recording's detail while the shown track has none
    // loaded. The name and the source further down do not fall back this way.
    const records::RecordingDetailPayload* records = trackDetail ? trackDetail : own;
    if (records) {
        shown.markers = records->markers;
        shown.status = records->status;
    }
    // The session's list entries are read anew with every load, a track's cached detail is not:
    // the status line follows the entry.
    for (const records::RecordingPayload& t : s.sessionTracks)
        if (t.id == track) shown.status = t.status;
    // The track's own start counts, then the recording's; without either the start stays unset.
    shown.startedAt = trackDetail && trackDetail->started_at ? trackDetail->started_at : (own ? own->started_at : std::nullopt);
    // A track's name and origin come from its own detail (the recording's own: the loaded
    // detail) and its list entry; another track's entry never borrows the recording's detail.
    const auto recordsOf = [&](const QUuid& id) -> std::pair<const records::RecordingDetailPayload*, const records::RecordingPayload*> {
        // The track's loaded detail comes first. The recording's own detail answers for the
        // recording's id alone, and any other track without a loaded detail gives a null pointer
        // here.
        const records::RecordingDetailPayload* detail = s.loadedTrackDetails.contains(id) ? &*s.loadedTrackDetails.constFind(id)
                                               : id == recordingID()                ? own
                                                                                    : nullptr;
        const records::RecordingPayload* entry = nullptr;
        for (const records::RecordingPayload& t : s.sessionTracks)
            if (t.id == id) {
                entry = &t;
                break;
            }
        return {detail, entry};
    };
    const auto nameOf = [&](const QUuid& id) {
        const auto [detail, entry] = recordsOf(id);
        return trackDisplayName(detail, entry);
    };
    // The card carries the name of the session's first track, even while another track is
    // selected. The shown track's own name is used when there are no session tracks.
    shown.displayName = nameOf(s.sessionTracks.isEmpty() ? track : s.sessionTracks.first().id);
    // The list of tracks is filled from two tracks on; for a single track it stays empty, as there
    // is nothing to choose between.
    if (s.sessionTracks.size() >= 2)
        for (const records::RecordingPayload& t : s.sessionTracks) shown.sessionTracks.append({t.id, nameOf(t.id)});
    const auto [sourceDetail, sourceEntry] = recordsOf(track);
    const SourceLink link = audioSourceLink(sourceDetail, sourceEntry);
    if (link.kind != SourceLink::Kind::none) {
        shown.source = link.text;
        shown.sourceIsLink = link.kind == SourceLink::Kind::link;
    }
    m_audio->setForm(s.selectedTab == section::summary ? audio::AudioCardForm::compact : audio::AudioCardForm::full);
    m_audio->setTrack(shown);
}

void RecordingDetailView::redraw() {
    const auto& s = m_state->state();
    // Compared first, because setText() would move the cursor to the end. While a person types,
    // the draft already equals the field and the cursor stays where it is.
    if (m_title->text() != s.titleDraft) {
        const QSignalBlocker block(m_title);
        m_title->setText(s.titleDraft);
        // A title set from outside is read from its start, not scrolled to its end.
        if (!m_title->hasFocus()) m_title->setCursorPosition(0);
    }
    m_date->setText(dateLabel(s.dateDraft));
    m_navigationTitle->setText(m_state->navigationTitle());
    // The label always gets a text, empty when there is no status, and is then hidden, so no
    // earlier status remains in it.
    kit::setLabelValue(m_status, s.saveStatus.value_or(QString()), true);
    m_status->setVisible(s.saveStatus.has_value());
    m_tabBar->setSelectedSection(s.selectedTab);
    placeInspector();
    m_inspectorToggle->setIcon(kit::symbolIcon(s.isInspectorVisible ? QStringLiteral("sidebar.right") : QStringLiteral("sidebar.left")));
    const QString toggleText = s.isInspectorVisible ? QStringLiteral("Optionen ausblenden") : QStringLiteral("Optionen einblenden");
    m_inspectorToggle->setToolTip(toggleText);
    m_inspectorToggle->setAccessibleName(toggleText);
    // Player and track choice belong to the summary and the transcript; the other sections get the
    // full height.
    m_audioCard->setVisible(s.selectedTab == section::summary || s.selectedTab == section::transcript);
    redrawAudio();

    // The shown section's page, made on its first showing; then only it is drawn.
    QWidget* page = s.loadedDetail ? sectionPage(s.selectedTab) : m_loading;
    m_sections->setCurrentWidget(page);
    // Its inspector page too, before the sections draw their shown widgets.
    inspectorPage(s.loadedDetail ? s.selectedTab : QString());

    // Refreshing follows the page changes above, so the sections are drawn with the new pages in
    // place.
    m_results->refresh();
    // m_shownTab still names the section of the previous redraw here. The focus is therefore set
    // when the notes come into view and not at each later redraw, which would pull it away from
    // the title field, for example.
    if (page == m_notesPage && m_shownTab != section::notes) {
        // Focus once the section is on screen, so typing goes to the note without a click.
        QTimer::singleShot(0, this, [this] { m_notesController->focus(); });
    }
    if (page == m_transcriptPage) redrawTranscript();
    // Stored after the comparison above. It is empty while a recording loads, so the note also
    // gets the focus when loading ends with the notes already selected.
    m_shownTab = s.loadedDetail ? s.selectedTab : QString();
    redrawInspector();
    fitInspectorPickers();
    // Comes last, so that a sheet or an alert opens over a view that has already been redrawn.
    presentSurfaces();
}

void RecordingDetailView::followTranscriptSource(double seconds) {
    if (!m_audio) return;
    // Playback neither starts nor stops; a running sequence and segment end give way.
    m_audio->controller().seek(seconds);
    // The player has been moved in any case; scrolling makes sense just while the transcript page
    // exists and is the current one.
    if (!m_transcript || m_sections->currentWidget() != m_transcriptPage) return;
    // The section has just come on screen: its page takes its size first, so that the segment is
    // scrolled into the middle of the view the person sees.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    m_transcript->showPlayerPosition();
}

void RecordingDetailView::redrawTranscript() {
    const auto& s = m_state->state();
    TranscriptView::Inputs in;
    // Without a loaded detail the input keeps its default value. The view still gets its inputs
    // then, so the content of a track shown before does not stay behind.
    if (const records::RecordingDetailPayload* d = m_state->shownDetail()) in.detail = *d;
    in.recordingID = m_state->shownTrackID();
    in.detailRevision = s.detailRevision;
    in.audioPaths = s.audioPaths;
    in.speakerNames = m_state->speakerNamesDraft();
    in.selectedModel = s.selectedTranscriptModel;
    m_transcript->setInputs(in);
}

void RecordingDetailView::redrawInspector() {
    const auto& s = m_state->state();
    // While the recording loads, the inspector waits with it.
    QWidget* page = inspectorPage(s.loadedDetail ? s.selectedTab : QString());
    m_inspectorPages->setCurrentWidget(page);
    // Redrawn whichever page is current, once it exists, so that the place fields match the drafts
    // when the summary comes back into view.
    if (m_placeCard) m_placeCard->redraw();
    // The map gives a null pointer for a page that was not made yet. The current page is not null,
    // so a match also means that m_transcriptInspector exists.
    if (page == m_inspectorPageOf.value(section::transcript)) m_transcriptInspector->redraw();
    if (page == m_inspectorPageOf.value(section::notes)) {
        // Counted from the draft, so the figures include typing that has not been saved.
        m_noteCharacters->setText(kit::numberText(platform::text::graphemeCount(s.notesDraft)));
        m_noteWords->setText(kit::numberText(wordCount(s.notesDraft)));
        m_noteReading->setText(readingTimeLabel(s.notesDraft));
    }
}

// Opens whatever the state asks for. It runs at every redraw, so a request that still stands is
// presented again; the callbacks passed along clear the matching request in the state, and without
// them the surface would return with the next redraw.
void RecordingDetailView::presentSurfaces() {
    const auto& s = m_state->state();
    // The check on m_dateSheet is needed because the flag stays set while the sheet is open; each
    // redraw would otherwise add another one. The capture settings have the same check inside
    // their own method.
    if (s.isDateEditorPresented && !m_dateSheet) openDateEditor();
    if (s.isShowingCaptureSettings) openCaptureSettingsSheet();
    if (s.archiveNotice)
        m_archiveAlert->present(kit::informationAlert(QStringLiteral("Aufnahme-Archiv"), *s.archiveNotice),
                                [this] { m_state->archive().clearArchiveNotice(); });
    if (s.versionActionError)
        m_versionAlert->present(kit::informationAlert(QStringLiteral("Versionen"), *s.versionActionError),
                                [this] { m_state->versions().clearVersionActionError(); });
    // The deletion hangs on the confirm button's action, while the callback handed to present()
    // withdraws the question from the state.
    if (s.isConfirmingAudioDeletion)
        m_audioAlert->present(kit::destructiveConfirmation(
                                  QStringLiteral("Audio dauerhaft löschen?"),
                                  QStringLiteral("Nach erfolgreicher Verarbeitung werden Audio und alle Audio-Versionen entfernt. "
                                                 "Transkript und Zusammenfassung bleiben erhalten."),
                                  QStringLiteral("Audio unwiderruflich löschen"), [this] { m_state->audio().markAudioForDeletion(); }, {}),
                              [this] { m_state->audio().cancelAudioDeletion(); });
    if (s.isConfirmingTrackDeletion)
        m_trackAlert->present(
            kit::destructiveConfirmation(
                QStringLiteral("Audiospur in den Papierkorb verschieben?"),
                QStringLiteral("Die ausgewählte Audiospur mit Transkript und Markierungen wird als eigene Aufnahme in den Papierkorb "
                               "verschoben. Sie kann dort wiederhergestellt werden. Die Zusammenfassung der verbleibenden Spuren wird "
                               "als veraltet markiert."),
                QStringLiteral("In Papierkorb verschieben"), [this] { m_state->audio().moveTrackToTrash(); }, {}),
            [this] { m_state->audio().cancelTrackDeletion(); });
    // An error with an empty text is still an error: the alert appears and shows the fallback
    // wording.
    if (s.trackDeletionError)
        m_trackErrorAlert->present(kit::informationAlert(QStringLiteral("Audiospur konnte nicht verschoben werden"),
                                                    s.trackDeletionError->isEmpty() ? QStringLiteral("Unbekannter Fehler") : *s.trackDeletionError),
                              [this] { m_state->audio().clearTrackDeletionError(); });
    if (s.audioImportMessage)
        m_importAlert->present(kit::informationAlert(QStringLiteral("Tonspur"), *s.audioImportMessage),
                               [this] { m_state->audio().clearAudioImportMessage(); });
    // The prompt follows the sheet: it opens once the sheet has closed.
    if (s.showingCaptureSettingsReprocessPrompt && !m_captureSheet) {
        kit::AlertContent content;
        content.title = QStringLiteral("Aufnahmeeinstellungen gespeichert");
        content.message = reprocessPromptMessage(s.captureSettingsFlags);
        content.icon = QMessageBox::Question;
        // New transcription is tested first, since its button covers the summary as well. With
        // both flags set just that one is offered, with the summary flag alone the shorter work,
        // and with neither the alert has "Später" as its single button.
        if (s.captureSettingsFlags.retranscription)
            content.buttons.push_back({QStringLiteral("Neu transkribieren und zusammenfassen"), kit::AlertButton::Kind::Default,
                                       [this] { m_state->captureSettings().reprocess(m_state->shownTrackID()); }});
        else if (s.captureSettingsFlags.summary)
            content.buttons.push_back({QStringLiteral("Zusammenfassung neu erstellen"), kit::AlertButton::Kind::Default,
                                       [this] { m_state->captureSettings().regenerateSummaryAfterSettingsChange(); }});
        content.buttons.push_back({QStringLiteral("Später"), kit::AlertButton::Kind::Cancel, {}});
        m_promptAlert->present(content, [this] { m_state->captureSettings().dismissReprocessPrompt(); });
    }
}

void RecordingDetailView::openDateEditor() {
    auto* sheet = new kit::Sheet(this, QStringLiteral("Aufnahmedatum"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setFixedWidth(380);
    sheet->contentLayout()->setSpacing(16);
    // The state holds the draft in UTC, the sheet works in local time: converted here for showing
    // and back again in the update below.
    const QDateTime local = m_state->state().dateEditorDraft.toLocalTime();
    auto* calendar = new QCalendarWidget(sheet);
    calendar->setAccessibleName(QStringLiteral("Datum und Uhrzeit"));
    calendar->setSelectedDate(local.date());
    auto* time = new QTimeEdit(local.time(), sheet);
    time->setDisplayFormat(QStringLiteral("HH:mm"));
    time->setAccessibleName(QStringLiteral("Uhrzeit"));
    sheet->contentLayout()->addWidget(calendar);
    sheet->contentLayout()->addWidget(time);
    const auto update = [this, calendar, time] {
        // The time field shows hours and minutes, so the seconds are taken from the draft.
        // Example: with a local draft of 14:05:37, choosing 15 as the hour gives 15:05:37, not
        // 15:05:00. Milliseconds are dropped.
        QDateTime chosen(calendar->selectedDate(), QTime(time->time().hour(), time->time().minute(), m_state->state().dateEditorDraft.toLocalTime().time().second()));
        m_state->setDateEditorDraft(chosen.toUTC());
    };
    // Connected after both fields have their starting values, so opening the sheet does not change
    // the draft. With the sheet as context, the connections end together with it.
    connect(calendar, &QCalendarWidget::selectionChanged, sheet, update);
    connect(time, &QTimeEdit::timeChanged, sheet, update);
    sheet->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    QPushButton* done = sheet->addButton(QStringLiteral("Fertig"), QDialogButtonBox::AcceptRole);
    sheet->setDefaultButton(done);
    // Both fields have already written their values into the draft, so accepting just asks the
    // state to save it and rejecting to give it up.
    connect(sheet, &QDialog::accepted, this, [this] { m_state->saveDate(); });
    connect(sheet, &QDialog::rejected, this, [this] { m_state->cancelDateEditor(); });
    // Remembered before the sheet is presented, so that a redraw in between finds it and does not
    // open a second one.
    m_dateSheet = sheet;
    sheet->present();
}

void RecordingDetailView::openCaptureSettingsSheet() {
    const auto& s = m_state->state();
    if (m_captureSheet) {
        // Open already: a refused apply shows the store's message in it.
        m_captureSheet->setError(s.captureSettingsError);
        return;
    }
    shared::CaptureSettingsOptions options;
    options.kinds = m_state->store().recordingKinds(true);
    // Without a link the model statuses and the list of summary models stay empty, and the sheet
    // opens all the same.
    if (m_runtime) {
        options.modelStatuses = m_runtime->transcriptionModels().statuses;
        options.summaryModels = m_runtime->languageModels().models;
    }
    // The stored setting, or the built-in default when the key is absent. A stored empty text
    // counts as present and is passed on as it is.
    const auto setting = [](const char* key, const char* fallback) {
        return platform::Settings::shared().string(QString::fromLatin1(key)).value_or(QString::fromLatin1(fallback));
    };
    options.defaultSummaryModel = setting(keys::codexModel, kDefaultCodexModel);
    options.defaultSummaryReasoningEffort = setting(keys::codexReasoningEffort, kDefaultReasoningEffort);
    options.isRecording = false;
    auto* sheet = new shared::CaptureSettingsSheet(this, sheetValues(s.captureSettings), std::move(options),
                                                records::models::defaultTranscriptionModels(), {});
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // "Fertig" writes the values back and applies them; the sheet closes only when the store
    // took them.
    sheet->setApply([this](const shared::CaptureSettingsValues& values) {
        // The values have to be in the state before applying, because applyCaptureSettings()
        // receives none itself. Its result goes back to the sheet.
        m_state->captureSettings().setCaptureSettings(viewValues(values));
        return m_state->captureSettings().applyCaptureSettings();
    });
    // Runs for accepting and for cancelling. The pointer is cleared first, because
    // presentSurfaces() holds the reprocess prompt back while it is set. The state is told of the
    // closing before presentSurfaces() runs, since a request still standing would open a new sheet
    // there.
    connect(sheet, &QDialog::finished, this, [this] {
        m_captureSheet = nullptr;
        m_state->captureSettings().closeCaptureSettings();
        presentSurfaces();
    });
    // Set before the sheet is presented: a redraw that arrives while it is open then updates the
    // error in this sheet instead of creating another.
    m_captureSheet = sheet;
    sheet->setError(s.captureSettingsError);
    sheet->present();
}

void RecordingDetailView::exportArchive() {
    // The proposed name is derived from the recording's id, not from its title, so editing the
    // title does not change it.
    const QString path = m_chooseFile(this, true, sessionArchiveFileName(recordingID()));
    if (path.isEmpty()) return;
    m_state->archive().exportSessionArchive(path);
}

void RecordingDetailView::importArchive() {
    // Opening needs no proposed name. A cancelled choice returns before the state is touched.
    const QString path = m_chooseFile(this, false, QString());
    if (path.isEmpty()) return;
    m_state->archive().importSessionArchive(path);
}

}  // namespace ui::detail
