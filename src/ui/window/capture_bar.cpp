#include "ui/window/capture_bar.h"

#include "capture/recording_controller.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/literal_text.h"
#include "ui/kit/pill_button.h"
#include "ui/kit/sharing_row.h"
#include "ui/kit/symbols.h"
#include "ui/window/style.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace ui {

namespace {

// The capsule of the bar's buttons: the neutral one, or the prominent one of the start button.
void pill(QAbstractButton* b, const QString& symbol, bool prominent = false) {
    if (!symbol.isEmpty()) b->setIcon(kit::textIcon(symbol, b->palette()));
    b->setIconSize(QSize(16, 16));
    b->setMinimumHeight(44);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    b->setFont(style::scaledFont(b->font(), 1.0, QFont::DemiBold));
    const QString accent = style::accent(b->palette()).name();
    b->setStyleSheet(prominent ? QStringLiteral("QPushButton { border: none; border-radius: 22px; padding: 0 16px; color: white; background: %1; }"
                                                "QPushButton:disabled { background: palette(mid); }")
                                     .arg(accent)
                               : QStringLiteral("QPushButton, QToolButton { border: 1px solid palette(mid); border-radius: 22px; padding: 0 8px; "
                                                "background: palette(button); }"
                                                "QPushButton:hover, QToolButton:hover { background: palette(midlight); }"
                                                "QToolButton::menu-indicator { subcontrol-position: right center; right: 14px; }"));
}

QPushButton* button(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setAccessibleName(text);
    return b;
}

QToolButton* menuButton(const QString& text, const QString& symbol, const QString& help, QWidget* parent) {
    auto* b = new kit::PillButton(symbol, text, parent);
    b->setToolTip(help);
    b->setFont(style::scaledFont(b->font(), 1.0, QFont::DemiBold));
    auto* menu = new QMenu(b);
    menu->setAccessibleName(text);
    b->setPillMenu(menu);
    return b;
}

}  // namespace

CaptureBar::CaptureBar(CaptureDesk& capture, ImportDesk& imports, QWidget* parent)
    : QWidget(parent), m_capture(capture), m_imports(imports) {
    setAccessibleName(QStringLiteral("Aufnahmeleiste"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);

    // ---- Idle row
    m_idleRow = new QWidget(this);
    auto* idle = new kit::SharingRowLayout(m_idleRow, 8);
    auto* settings = button(QStringLiteral("Aufnahmeeinstellungen"), m_idleRow);
    settings->setToolTip(QStringLiteral("Aufnahmeeinstellungen öffnen"));
    pill(settings, QStringLiteral("slider.horizontal.3"));
    // The symbol alone: beside "Aufnahme starten" the word does not fit the list column at the
    // window's smallest width (its name and help text still say it).
    settings->setText(QString());
    settings->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    settings->setFixedWidth(56);
    connect(settings, &QPushButton::clicked, this, [this] { m_capture.requestCaptureSettings(); });
    m_start = button(QStringLiteral("Aufnahme starten"), m_idleRow);
    pill(m_start, QString(), true);
    connect(m_start, &QPushButton::clicked, this, [this] {
        auto running = m_capture.startLocalRecording();
        Q_UNUSED(running);
    });
    idle->addWidget(settings, 0);
    idle->addWidget(m_start, 1);
    v->addWidget(m_idleRow);

    // ---- Running row
    // The running time and the buttons of the state; in a narrow column the buttons go on to
    // the next lines.
    m_runningRow = new QWidget(this);
    auto* run = new kit::FlowLayout(m_runningRow, 8);
    auto* time = new QWidget(m_runningRow);
    auto* timeRow = new QHBoxLayout(time);
    timeRow->setContentsMargins(0, 0, 0, 0);
    timeRow->setSpacing(8);
    m_recordIcon = new QLabel(time);
    m_elapsed = new QLabel(time);
    m_elapsed->setFont(style::scaledFont(font(), 1.3, QFont::DemiBold));
    m_elapsed->setTextFormat(Qt::PlainText);
    auto* runningSettings = new QPushButton(m_runningRow);
    runningSettings->setIcon(kit::textIcon(QStringLiteral("slider.horizontal.3"), palette()));
    runningSettings->setAccessibleName(QStringLiteral("Aufnahmeeinstellungen"));
    runningSettings->setToolTip(QStringLiteral("Aufnahmeeinstellungen"));
    connect(runningSettings, &QPushButton::clicked, this, [this] { m_capture.requestCaptureSettings(); });
    m_marker = button(QStringLiteral("Markierung"), m_runningRow);
    connect(m_marker, &QPushButton::clicked, this, [this] { m_capture.addMarker(); });
    m_pause = button(QStringLiteral("Pause"), m_runningRow);
    connect(m_pause, &QPushButton::clicked, this, [this] {
        auto running = m_capture.pause();
        Q_UNUSED(running);
    });
    m_restore = button(QStringLiteral("Wiederherstellen"), m_runningRow);
    m_restore->setDefault(true);
    connect(m_restore, &QPushButton::clicked, this, [this] {
        auto running = m_capture.restore();
        Q_UNUSED(running);
    });
    m_resume = button(QString::fromLatin1(kResumeTitle), m_runningRow);
    connect(m_resume, &QPushButton::clicked, this, [this] {
        auto running = m_capture.resume();
        Q_UNUSED(running);
    });
    m_finish = button(QStringLiteral("Beenden"), m_runningRow);
    m_finish->setDefault(true);
    connect(m_finish, &QPushButton::clicked, this, [this] {
        auto running = m_capture.finish();
        Q_UNUSED(running);
    });
    timeRow->addWidget(m_recordIcon);
    timeRow->addWidget(m_elapsed);
    run->addWidget(time);
    run->addWidget(runningSettings);
    run->addWidget(m_marker);
    run->addWidget(m_pause);
    run->addWidget(m_restore);
    run->addWidget(m_resume);
    run->addWidget(m_finish);
    v->addWidget(m_runningRow);

    // ---- Sources and import
    auto* sourcesRow = new kit::SharingRowLayout(nullptr, 8);
    m_sources = menuButton(QStringLiteral("Quellen"), QStringLiteral("waveform"), QStringLiteral("Aufnahmequellen auswählen"), this);
    connect(m_sources->menu(), &QMenu::aboutToShow, this, &CaptureBar::fillSourcesMenu);

    auto* import = menuButton(QStringLiteral("Importieren"), QStringLiteral("square.and.arrow.down"),
                              QStringLiteral("Audio, Video, YouTube-Link oder ZIP-Archiv importieren"), this);
    m_import = import;
    QMenu* importMenu = import->menu();
    connect(importMenu->addAction(kit::textIcon(QStringLiteral("waveform"), palette()), QStringLiteral("Audiodatei …")), &QAction::triggered, this,
            [this] { m_imports.requestFiles(ImportDesk::FileKind::audio); });
    connect(importMenu->addAction(kit::textIcon(QStringLiteral("video.badge.plus"), palette()), QStringLiteral("Video …")), &QAction::triggered,
            this, [this] { m_imports.requestFiles(ImportDesk::FileKind::video); });
    connect(importMenu->addAction(kit::textIcon(QStringLiteral("link"), palette()), QStringLiteral("YouTube-Link …")), &QAction::triggered, this,
            [this] { m_imports.requestYouTubeLink(); });
    connect(importMenu->addAction(kit::textIcon(QStringLiteral("doc.zipper"), palette()), QStringLiteral("ZIP-Archiv …")), &QAction::triggered,
            this, [this] { m_imports.requestFiles(ImportDesk::FileKind::sessionArchive); });
    sourcesRow->addWidget(m_sources, 1);
    sourcesRow->addWidget(import, 1);
    v->addLayout(sourcesRow);

    connect(&m_capture, &CaptureDesk::changed, this, &CaptureBar::refresh);
    connect(&m_capture.recorder(), &RecordingController::elapsedChanged, this, &CaptureBar::refresh);
    // The chosen application lives in the window's state.
    connect(&m_capture.dashboard(), &Dashboard::changed, this, &CaptureBar::refresh);
    refresh();
}

void CaptureBar::fillSourcesMenu() {
    // The three switches carry check marks rather than symbols, so that what is on can be seen.
    QMenu* menu = m_sources->menu();
    menu->clear();
    QAction* microphone = menu->addAction(QStringLiteral("Mikrofon"));
    microphone->setCheckable(true);
    microphone->setChecked(CaptureDesk::microphoneEnabled());
    connect(microphone, &QAction::triggered, this, [this](bool on) { m_capture.setMicrophoneEnabled(on); });
    QAction* system = menu->addAction(QStringLiteral("Systemaudio"));
    system->setCheckable(true);
    system->setChecked(CaptureDesk::systemAudioEnabled());
    connect(system, &QAction::triggered, this, [this](bool on) { m_capture.setSystemAudioEnabled(on); });
    QAction* application = menu->addAction(QStringLiteral("App-Audio"));
    application->setCheckable(true);
    application->setChecked(CaptureDesk::applicationAudioEnabled());
    connect(application, &QAction::triggered, this, [this](bool on) { m_capture.setApplicationAudioEnabled(on); });
    if (CaptureDesk::applicationAudioEnabled()) {
        QAction* choose = menu->addAction(kit::textIcon(QStringLiteral("chevron.right"), palette()), kit::literalControlText(m_capture.applicationEntryTitle()));
        connect(choose, &QAction::triggered, this, [this] {
            auto running = m_capture.loadCaptureApplications();
            Q_UNUSED(running);
        });
    }
    menu->addSeparator();
    menu->addAction(QStringLiteral("Jede Quelle wird als eigene Tonspur gespeichert."))->setEnabled(false);
}

void CaptureBar::refresh() {
    const RecordingController& recorder = m_capture.recorder();
    const CaptureDesk::BarState bar = m_capture.barState();
    const bool running = bar != CaptureDesk::BarState::idle;
    m_idleRow->setVisible(!running);
    m_runningRow->setVisible(running);

    m_start->setText(m_capture.startTitle());
    m_start->setEnabled(m_capture.startEnabled());

    const QColor colour = bar == CaptureDesk::BarState::recording ? style::red() : style::orange();
    m_recordIcon->setPixmap(kit::tintedPixmap(QStringLiteral("record.circle.fill"), colour, 18));
    m_elapsed->setText(formatCaptureElapsed(recorder.elapsed()));
    m_elapsed->setAccessibleName(QStringLiteral("Aufnahmedauer ") + m_elapsed->text());
    QPalette p = m_elapsed->palette();
    p.setColor(QPalette::WindowText, colour);
    m_elapsed->setPalette(p);

    const bool recording = bar == CaptureDesk::BarState::recording;
    const bool paused = bar == CaptureDesk::BarState::paused;
    m_marker->setVisible(recording);
    m_pause->setVisible(recording);
    m_pause->setEnabled(!recorder.isStopping());
    m_restore->setVisible((paused && recorder.isRestoredDraft()) || bar == CaptureDesk::BarState::recoverable);
    m_restore->setEnabled(!recorder.isStopping());
    m_resume->setVisible(paused);
    m_resume->setEnabled(!recorder.isStarting() && !recorder.isStopping());
    m_finish->setEnabled(!recorder.isStopping());

    m_sources->setEnabled(m_capture.sourcesMenuEnabled());
}

}  // namespace ui
