/*
 * Shows one audio track as a stack of three pages and maps the state of an AudioEditFlow onto
 * widgets, sheets and an alert. setTrack() and setForm() store what the host wants shown and end
 * in refresh(), which derives visibility, enabled actions and texts afresh from m_track, m_form
 * and the flow's state. A click on a menu action goes to the flow; its changed signal comes back
 * into refresh() and then presentSurfaces(). The card does not reload its track: it emits signals,
 * and the host answers with setTrack().
 */
#include "ui/audio/audio_card.h"

#include "platform/audio/waveform_service.h"
#include "records/recording_status.h"
#include "store/recording_columns.h"
#include "ui/audio/audio_edit_flow.h"
#include "ui/audio/audio_edit_sheet.h"
#include "ui/audio/audio_player_view.h"
#include "ui/audio/audio_versions_sheet.h"
#include "ui/kit/alert.h"
#include "ui/kit/menu_button.h"
#include "ui/kit/share_menu.h"
#include "ui/kit/symbols.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace ui::audio {

namespace {
// The row owns its layout and both labels, and the parent owns the row, so the caller has nothing
// to free.
QWidget* stateLabel(const QString& symbol, const QString& text, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(row);
    icon->setPixmap(kit::symbolIcon(symbol).pixmap(16, 16));
    // The state's picture carries its name, for screen readers and for finding the state.
    icon->setAccessibleName(text);
    h->addWidget(icon);
    auto* label = new QLabel(text, row);
    label->setForegroundRole(QPalette::PlaceholderText);
    h->addWidget(label, 1);
    return row;
}

// Scales the font the widget has at this moment, so 10 points become 8.5 and a second call would
// shrink it again. It needs a font sized in points, as pointSizeF() returns -1 for one sized in
// pixels.
void makeCaption(QWidget* w) {
    QFont f = w->font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    w->setFont(f);
}
}  // namespace

// Members are initialised in the order of their declaration: m_controller has to stay ahead of
// m_flow there, because the flow is given its raw pointer. The same order destroys the flow before
// the controller.
AudioCard::AudioCard(store::LibraryStore& store, QWidget* parent, AudioPlayerController::PlayerFactory players,
                     AudioPlayerController::PlayerFactory previewPlayers)
    : QWidget(parent),
      m_store(store),
      m_previewPlayers(std::move(previewPlayers)),
      m_controller(std::make_unique<AudioPlayerController>(std::move(players))),
      m_flow(std::make_unique<AudioEditFlow>(store, m_controller.get(), &platform::audio::WaveformService::shared())),
      m_alert(std::make_unique<kit::AlertPresenter>(this)) {
    setAccessibleName(QStringLiteral("Audiospur"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    // Maximum keeps the pages from growing past their size hint; the stretch at the end of the
    // column takes the spare height instead, so the source row stays directly below the pages.
    m_pages->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    column->addWidget(m_pages);
    // Where the track came from, below the compact form in each of its states: pushed to the
    // trailing edge, at most two lines.
    m_sourceRow = new QWidget(this);
    {
        auto* h = new QHBoxLayout(m_sourceRow);
        h->setContentsMargins(0, 0, 0, 0);
        m_source = new QLabel(m_sourceRow);
        m_source->setAccessibleName(QStringLiteral("Quelle der Audiospur"));
        m_source->setWordWrap(true);
        m_source->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        makeCaption(m_source);
        // Measured after makeCaption(), so the limit follows the smaller font: a line spacing of
        // 14 pixels gives 2 * 14 + 2 = 30.
        m_source->setMaximumHeight(2 * m_source->fontMetrics().lineSpacing() + 2);
        // Links open with the desktop through the kit's hook, so tests open no browser.
        connect(m_source, &QLabel::linkActivated, this, [](const QString& link) {
            // Strict parsing turns a malformed address into an invalid QUrl instead of a repaired
            // guess.
            kit::ShareHooks::shared().openUrl(QUrl(link, QUrl::StrictMode));
        });
        // The label takes the width and aligns its text to the trailing edge, so a long address
        // wraps across the row instead of into a narrow column.
        h->addWidget(m_source, 1);
    }
    column->addWidget(m_sourceRow);
    column->addStretch(1);
    m_deleted = stateLabel(QStringLiteral("hand.raised.fill"), QStringLiteral("Audio wurde dauerhaft gelöscht"), m_pages);
    m_absent = stateLabel(QStringLiteral("icloud.and.arrow.down"), QStringLiteral("Audio lokal nicht vorhanden"), m_pages);
    m_present = new QWidget(m_pages);
    m_pages->addWidget(m_deleted);
    m_pages->addWidget(m_absent);
    m_pages->addWidget(m_present);

    auto* v = new QVBoxLayout(m_present);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    m_header = new QWidget(m_present);
    auto* header = new QHBoxLayout(m_header);
    header->setContentsMargins(0, 0, 0, 0);
    auto* symbol = new QLabel(m_header);
    symbol->setPixmap(kit::symbolIcon(QStringLiteral("waveform")).pixmap(16, 16));
    header->addWidget(symbol);
    auto* title = new QLabel(QStringLiteral("Audiospur"), m_header);
    QFont bold = title->font();
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    header->addWidget(title);
    header->addStretch(1);
    m_activity = new QProgressBar(m_header);
    // An empty range makes the bar a busy indicator, since the flow reports no percentage.
    m_activity->setRange(0, 0);
    m_activity->setMaximumSize(40, 8);
    m_activity->setTextVisible(false);
    m_activity->setAccessibleName(QStringLiteral("Audio wird bearbeitet"));
    header->addWidget(m_activity);
    m_menuButton = new kit::MenuButton(m_header);
    m_menuButton->setAutoRaise(true);
    m_menuButton->setIcon(kit::symbolIcon(QStringLiteral("ellipsis.circle")));
    m_menuButton->setToolTip(QStringLiteral("Audiospur bearbeiten oder Audiofassung wählen"));
    m_menuButton->setAccessibleName(QStringLiteral("Audiospur bearbeiten oder Audiofassung wählen"));
    auto* menu = new QMenu(m_menuButton);
    m_editAction = menu->addAction(kit::symbolIcon(QStringLiteral("scissors")), QStringLiteral("Audio bearbeiten …"));
    m_versionsAction = menu->addAction(kit::symbolIcon(QStringLiteral("clock.arrow.circlepath")), QStringLiteral("Audiofassungen anzeigen …"));
    m_menuButton->setMenu(menu);
    // The track id is read when the action fires, not when it is connected, so both menu actions
    // apply to the track shown at that time.
    connect(m_editAction, &QAction::triggered, this, [this] { m_flow->beginAudioEdit(m_track.id); });
    connect(m_versionsAction, &QAction::triggered, this, [this] { m_flow->showAudioVersions(m_track.id); });
    header->addWidget(m_menuButton);
    v->addWidget(m_header);

    m_player = new AudioPlayerView(m_controller.get(), &platform::audio::WaveformService::shared(), m_present);
    // The flow writes the list it is given plus one marker, so m_track.markers has to be current.
    // recordsChanged() lets the host reload and hand the longer list back through setTrack().
    m_player->setAddMarkerAction([this] {
        m_flow->appendMarker(m_track.id, m_track.startedAt, m_track.markers);
        Q_EMIT recordsChanged();
    });
    // The end of the control row: the track's name, or for a session of several tracks the
    // picker of its tracks and the trash button.
    auto* trailing = new QWidget(m_present);
    {
        auto* h = new QHBoxLayout(trailing);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(6);
        m_trackName = new QLabel(trailing);
        m_trackName->setForegroundRole(QPalette::PlaceholderText);
        m_trackName->setAccessibleName(QStringLiteral("Audiospur-Name"));
        makeCaption(m_trackName);
        h->addWidget(m_trackName);
        m_trackPicker = new QComboBox(trailing);
        m_trackPicker->setToolTip(QStringLiteral("Audiospur auswählen"));
        m_trackPicker->setAccessibleName(QStringLiteral("Audiospur auswählen"));
        m_trackPicker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        // Only a person's choice: the redraw sets the current entry under a signal blocker.
        connect(m_trackPicker, &QComboBox::activated, this, [this](int index) {
            const QUuid id = m_trackPicker->itemData(index).toUuid();
            // An index without data yields a null id, and picking the shown track again changes
            // nothing, so neither is reported. m_track stays as it is until the host calls
            // setTrack(); a refresh() before that puts the old entry back in the picker.
            if (!id.isNull() && id != m_track.id) Q_EMIT trackChosen(id);
        });
        h->addWidget(m_trackPicker);
        m_trashButton = new QToolButton(trailing);
        m_trashButton->setAutoRaise(true);
        m_trashButton->setIcon(kit::symbolIcon(QStringLiteral("trash")));
        m_trashButton->setToolTip(QStringLiteral("Ausgewählte Audiospur in den Papierkorb verschieben"));
        m_trashButton->setAccessibleName(QStringLiteral("Ausgewählte Audiospur in den Papierkorb verschieben"));
        connect(m_trashButton, &QToolButton::clicked, this, [this] { Q_EMIT trashRequested(); });
        h->addWidget(m_trashButton);
    }
    m_player->setTrailingControl(trailing);
    v->addWidget(m_player);
    m_status = new QLabel(m_present);
    m_status->setAccessibleName(QStringLiteral("Bearbeitungsstatus"));
    m_status->setForegroundRole(QPalette::PlaceholderText);
    m_status->setWordWrap(true);  // a narrow detail column wraps the line rather than widening
    v->addWidget(m_status);

    // Connected after the widgets are built, because refresh() uses them without null checks.
    connect(m_flow.get(), &AudioEditFlow::changed, this, [this] {
        refresh();
        presentSurfaces();
    });
    connect(m_flow.get(), &AudioEditFlow::audioReplaced, this, [this] { Q_EMIT recordsChanged(); });
    // With the default m_track this shows the page for absent audio and leaves the edit action
    // disabled, as the id is null.
    refresh();
}

AudioCard::~AudioCard() {
    // The sheets are created on window(), not on the card, so they are removed here. Each QPointer
    // is null once its sheet has deleted itself after closing.
    if (m_editSheet) m_editSheet->deleteLater();
    if (m_versionsSheet) m_versionsSheet->deleteLater();
}

void AudioCard::setTrack(const AudioCardTrack& track) {
    // A saved cut may keep the id and change the path, so both are compared. When just the
    // markers, names or status differ, playback goes on undisturbed.
    const bool otherFile = track.audioPath != m_track.audioPath || track.id != m_track.id;
    if (otherFile) m_controller->stop();
    m_track = track;
    // Without a path the player keeps its earlier one, out of sight, because refresh() then shows
    // one of the other pages.
    if (m_track.audioPath) m_player->setPath(*m_track.audioPath);
    m_player->setMarkers(m_track.markers);
    refresh();
}

void AudioCard::setForm(AudioCardForm form) {
    if (m_form == form) return;
    m_form = form;
    refresh();
}

// Can run at any time and as often as needed: it accumulates nothing and works from the current
// values alone.
void AudioCard::refresh() {
    const auto& s = m_flow->state();
    // Deletion is tested first, so a track marked as permanently deleted shows that page even if
    // it still has a path.
    if (m_track.permanentlyDeleted) m_pages->setCurrentWidget(m_deleted);
    else if (m_track.audioPath) m_pages->setCurrentWidget(m_present);
    else m_pages->setCurrentWidget(m_absent);
    const bool busy = s.isPreparingAudioEdit || s.isApplyingAudioEdit || s.isRestoringAudioVersion;
    m_activity->setVisible(busy);
    // The cheap tests come first, so canEditAudio() queries the store only when the flow is idle
    // and there is a track.
    m_editAction->setEnabled(!busy && !m_track.id.isNull() && m_flow->canEditAudio(m_track.id));
    // Preparing an edit does not block the versions, as it only reads the file; a running cut or
    // restore does.
    m_versionsAction->setEnabled(!s.isApplyingAudioEdit && !s.isRestoringAudioVersion);
    const bool full = m_form == AudioCardForm::full;
    m_header->setVisible(full);
    refreshTrailing();
    refreshSource();
    // The stored status as it is now (the host's copy of the track may be older than the run the
    // edit has just queued).
    QString trackStatus = m_track.status;
    // With a null id or no stored row, the host's status remains in use.
    if (!m_track.id.isNull())
        if (const auto stored = store::recordingColumns(m_store, m_track.id, {store::RecordingEntity::A::id, store::RecordingEntity::A::status}))
            trackStatus = stored->status();
    // While work runs, the flow's text is shown unfiltered. Afterwards the track's status decides:
    // the note about a saved cut disappears once the status is completed and changes its wording
    // when it is failed.
    const std::optional<QString> line = busy ? s.audioEditStatus : audioEditStatusLine(s.audioEditStatus, trackStatus);
    m_status->setVisible(full && line.has_value());
    m_status->setText(line.value_or(QString()));
}

void AudioCard::refreshTrailing() {
    // No track or a single one shows the name; from two on, the picker and the trash button
    // replace it.
    const bool picker = m_track.sessionTracks.size() >= 2;
    m_trackName->setVisible(!picker);
    m_trackPicker->setVisible(picker);
    m_trashButton->setVisible(picker);
    m_trackName->setText(m_track.displayName);
    if (!picker) return;
    const QSignalBlocker block(m_trackPicker);
    // Entries are compared by position, id and name, and the list is rebuilt only on a difference,
    // because refresh() runs on every change of the flow. If the second of two tracks is renamed,
    // the loop stops at i = 1 and the picker is refilled.
    bool same = m_trackPicker->count() == m_track.sessionTracks.size();
    for (int i = 0; same && i < m_trackPicker->count(); ++i)
        same = m_trackPicker->itemData(i).toUuid() == m_track.sessionTracks[i].first &&
               m_trackPicker->itemText(i) == m_track.sessionTracks[i].second;
    if (!same) {
        m_trackPicker->clear();
        for (const auto& [id, name] : m_track.sessionTracks) m_trackPicker->addItem(name, id);
    }
    // A shown track that is not (or no longer) listed selects no entry.
    m_trackPicker->setCurrentIndex(m_trackPicker->findData(m_track.id));
}

void AudioCard::refreshSource() {
    const bool shown = m_form == AudioCardForm::compact && m_track.source && !m_track.source->isEmpty();
    m_sourceRow->setVisible(shown);
    if (!shown) {
        // Clearing keeps the text and link of an earlier track from lingering in the hidden label.
        m_source->clear();
        return;
    }
    const QString& text = *m_track.source;
    // The label is reused for both kinds of source, so each branch sets format, interaction and
    // text together.
    if (m_track.sourceIsLink) {
        m_source->setTextFormat(Qt::RichText);
        m_source->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        // Escaping keeps a quote in the address from ending the href attribute. Passing both
        // values to one arg() call matters too: in a chained call, the %2 in an address containing
        // %2F would be taken for the second placeholder.
        m_source->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(text.toHtmlEscaped(), text.toHtmlEscaped()));
    } else {
        // Plain text shows markup characters in the source literally.
        m_source->setTextFormat(Qt::PlainText);
        m_source->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        m_source->setText(text);
    }
    // The accessible name is a fixed title, so the description carries the source itself,
    // including what the height limit cuts off.
    m_source->setAccessibleDescription(text);
}

// Brings the open sheets and the alert in line with the flow's state. It runs after every change,
// so each surface is guarded against being opened twice.
void AudioCard::presentSurfaces() {
    const auto& s = m_flow->state();
    if (s.audioEditRequest && !m_editSheet) {
        // The callback keeps its own copy, so the cut uses the request this sheet was opened with
        // even after clearRequest() has emptied the state.
        const AudioEditRequest request = *s.audioEditRequest;
        m_editSheet = new AudioEditSheet(
            window(), request, [this, request](platform::audio::AudioEditSelection selection) { m_flow->startAudioEdit(request, selection); },
            {}, m_previewPlayers);
        m_editSheet->setAttribute(Qt::WA_DeleteOnClose);
        // If the request stayed set after the sheet was gone, the next change would open a new
        // sheet for it.
        connect(m_editSheet, &QDialog::finished, this, [this] { m_flow->clearRequest(); });
        m_editSheet->present();
    }
    if (s.isShowingAudioVersions && !m_versionsSheet) {
        m_versionsSheet = new AudioVersionsSheet(window(), [this](QUuid id) { m_flow->restoreAudioVersion(id, m_track.id); });
        m_versionsSheet->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_versionsSheet, &QDialog::finished, this, [this] { m_flow->closeVersions(); });
        m_versionsSheet->present();
    }
    // Also reached for a sheet created just above, which gets its first list here. A successful
    // restore resets isShowingAudioVersions, and that closes the sheet.
    if (m_versionsSheet) {
        if (!s.isShowingAudioVersions) {
            m_versionsSheet->close();
        } else {
            m_versionsSheet->setVersions(s.audioVersions);
            m_versionsSheet->setRestoring(s.isRestoringAudioVersion);
        }
    }
    // The error stays in the state until the callback clears it; left set, it would be presented
    // again at the next change with no alert open.
    if (s.audioEditError && !m_alert->isOpen()) {
        m_alert->present(kit::informationAlert(audioEditAlertTitle(), *s.audioEditError), [this] { m_flow->clearError(); });
    }
}

}  // namespace ui::audio
