#include "ui/audio/audio_card.h"

#include "platform/audio/waveform_service.h"
#include "ui/audio/audio_edit_flow.h"
#include "ui/audio/audio_edit_sheet.h"
#include "ui/audio/audio_player_view.h"
#include "ui/audio/audio_versions_sheet.h"
#include "ui/kit/alert.h"
#include "ui/kit/symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace ui::audio {

namespace {
QWidget* stateLabel(const QString& symbol, const QString& text, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setAccessibleName(text);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(row);
    icon->setPixmap(kit::symbolIcon(symbol).pixmap(16, 16));
    h->addWidget(icon);
    auto* label = new QLabel(text, row);
    label->setForegroundRole(QPalette::PlaceholderText);
    h->addWidget(label, 1);
    return row;
}
}  // namespace

AudioCard::AudioCard(LibraryStore& store, QWidget* parent, AudioPlayerController::PlayerFactory players,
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
    column->addWidget(m_pages);
    m_deleted = stateLabel(QStringLiteral("hand.raised.fill"), QStringLiteral("Audio wurde dauerhaft gelöscht"), m_pages);
    m_absent = stateLabel(QStringLiteral("icloud.and.arrow.down"), QStringLiteral("Audio lokal nicht vorhanden"), m_pages);
    m_present = new QWidget(m_pages);
    m_pages->addWidget(m_deleted);
    m_pages->addWidget(m_absent);
    m_pages->addWidget(m_present);

    auto* v = new QVBoxLayout(m_present);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    auto* header = new QHBoxLayout;
    auto* symbol = new QLabel(m_present);
    symbol->setPixmap(kit::symbolIcon(QStringLiteral("waveform")).pixmap(16, 16));
    header->addWidget(symbol);
    auto* title = new QLabel(QStringLiteral("Audiospur"), m_present);
    QFont bold = title->font();
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    header->addWidget(title);
    header->addStretch(1);
    m_activity = new QProgressBar(m_present);
    m_activity->setRange(0, 0);
    m_activity->setMaximumSize(40, 8);
    m_activity->setTextVisible(false);
    m_activity->setAccessibleName(QStringLiteral("Audio wird bearbeitet"));
    header->addWidget(m_activity);
    m_menuButton = new QToolButton(m_present);
    m_menuButton->setAutoRaise(true);
    m_menuButton->setIcon(kit::symbolIcon(QStringLiteral("ellipsis.circle")));
    m_menuButton->setToolTip(QStringLiteral("Audiospur bearbeiten oder Audiofassung wählen"));
    m_menuButton->setAccessibleName(QStringLiteral("Audiospur bearbeiten oder Audiofassung wählen"));
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(m_menuButton);
    m_editAction = menu->addAction(kit::symbolIcon(QStringLiteral("scissors")), QStringLiteral("Audio bearbeiten …"));
    m_versionsAction = menu->addAction(kit::symbolIcon(QStringLiteral("clock.arrow.circlepath")), QStringLiteral("Audiofassungen anzeigen …"));
    m_menuButton->setMenu(menu);
    connect(m_editAction, &QAction::triggered, this, [this] { m_flow->beginAudioEdit(m_track.id); });
    connect(m_versionsAction, &QAction::triggered, this, [this] { m_flow->showAudioVersions(m_track.id); });
    header->addWidget(m_menuButton);
    v->addLayout(header);

    m_player = new AudioPlayerView(m_controller.get(), &platform::audio::WaveformService::shared(), m_present);
    m_player->setAddMarkerAction([this] {
        m_flow->appendMarker(m_track.id, m_track.startedAt, m_track.markers);
        emit recordsChanged();
    });
    m_trackName = new QLabel(m_present);
    m_trackName->setForegroundRole(QPalette::PlaceholderText);
    m_trackName->setAccessibleName(QStringLiteral("Audiospur-Name"));
    m_player->setTrailingControl(m_trackName);
    v->addWidget(m_player);
    m_status = new QLabel(m_present);
    m_status->setAccessibleName(QStringLiteral("Bearbeitungsstatus"));
    m_status->setForegroundRole(QPalette::PlaceholderText);
    v->addWidget(m_status);

    connect(m_flow.get(), &AudioEditFlow::changed, this, [this] {
        refresh();
        presentSurfaces();
    });
    connect(m_flow.get(), &AudioEditFlow::audioReplaced, this, [this] { emit recordsChanged(); });
    refresh();
}

AudioCard::~AudioCard() {
    if (m_editSheet) m_editSheet->deleteLater();
    if (m_versionsSheet) m_versionsSheet->deleteLater();
}

void AudioCard::setTrack(const AudioCardTrack& track) {
    const bool otherFile = track.audioPath != m_track.audioPath || track.id != m_track.id;
    if (otherFile) m_controller->stop();
    m_track = track;
    if (m_track.audioPath) m_player->setPath(*m_track.audioPath);
    m_player->setMarkers(m_track.markers);
    refresh();
}

void AudioCard::refresh() {
    const auto& s = m_flow->state();
    if (m_track.permanentlyDeleted) m_pages->setCurrentWidget(m_deleted);
    else if (m_track.audioPath) m_pages->setCurrentWidget(m_present);
    else m_pages->setCurrentWidget(m_absent);
    const bool busy = s.isPreparingAudioEdit || s.isApplyingAudioEdit || s.isRestoringAudioVersion;
    m_activity->setVisible(busy);
    m_editAction->setEnabled(!busy && !m_track.id.isNull() && m_flow->canEditAudio(m_track.id));
    m_versionsAction->setEnabled(!s.isApplyingAudioEdit && !s.isRestoringAudioVersion);
    m_trackName->setText(m_track.displayName);
    m_status->setVisible(s.audioEditStatus.has_value());
    m_status->setText(s.audioEditStatus.value_or(QString()));
}

void AudioCard::presentSurfaces() {
    const auto& s = m_flow->state();
    if (s.audioEditRequest && !m_editSheet) {
        const AudioEditRequest request = *s.audioEditRequest;
        m_editSheet = new AudioEditSheet(
            window(), request, [this, request](platform::audio::AudioEditSelection selection) { m_flow->startAudioEdit(request, selection); },
            {}, m_previewPlayers);
        m_editSheet->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_editSheet, &QDialog::finished, this, [this] { m_flow->clearRequest(); });
        m_editSheet->present();
    }
    if (s.isShowingAudioVersions && !m_versionsSheet) {
        m_versionsSheet = new AudioVersionsSheet(window(), [this](QUuid id) { m_flow->restoreAudioVersion(id, m_track.id); });
        m_versionsSheet->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_versionsSheet, &QDialog::finished, this, [this] { m_flow->closeVersions(); });
        m_versionsSheet->present();
    }
    if (m_versionsSheet) {
        if (!s.isShowingAudioVersions) {
            m_versionsSheet->close();
        } else {
            m_versionsSheet->setVersions(s.audioVersions);
            m_versionsSheet->setRestoring(s.isRestoringAudioVersion);
        }
    }
    if (s.audioEditError && !m_alert->isOpen()) {
        m_alert->present(kit::informationAlert(audioEditAlertTitle(), *s.audioEditError), [this] { m_flow->clearError(); });
    }
}

}  // namespace ui::audio
