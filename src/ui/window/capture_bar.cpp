/*
 * Lays out the recording buttons on one row and turns clicks into calls on the capture and import
 * desks. The buttons are all created once in the constructor; from then on refresh() alone decides
 * which are visible and enabled, reading the desk's bar state and the recorder's flags. It runs at
 * the end of construction and whenever the desk or the window state reports a change, while the
 * running time has its own lighter path through showElapsed(). The click handlers do not alter the
 * buttons themselves. The import button is built here too but has no parent, so its lifetime is
 * handled apart.
 */
#include "ui/window/capture_bar.h"

#include "capture/recording_controller.h"
#include "ui/kit/compacting_row.h"
#include "ui/kit/literal_text.h"
#include "ui/kit/pill_button.h"
#include "ui/kit/symbols.h"
#include "ui/window/style.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace ui {

namespace {

using kit::PillButton;

PillButton* pill(const QString& symbol, const QString& title, QWidget* parent, PillButton::Scheme scheme = PillButton::Scheme::neutral) {
    auto* b = new PillButton(symbol, title, parent, scheme);
    b->setFont(style::scaledFont(b->font(), 1.0, QFont::DemiBold));
    return b;
}

// The menu is a child of its button and goes with it. It starts out empty; the caller fills it,
// once for the import menu and at each opening for the sources.
PillButton* menuPill(const QString& title, const QString& symbol, const QString& help, QWidget* parent) {
    auto* b = pill(symbol, title, parent);
    b->setHelp(help);
    auto* menu = new QMenu(b);
    menu->setAccessibleName(title);
    b->setPillMenu(menu);
    return b;
}

// The order in which the row's buttons give their titles up to a narrow column: the settings
// first, then the sources, the capture's own buttons, and the start button last.
enum Rank { settingsRank = 0, sourcesRank = 1, runningRank = 2, finishRank = 3, startRank = 4 };

}  // namespace

CaptureBar::CaptureBar(CaptureDesk& capture, ImportDesk& imports, QWidget* parent)
    : QWidget(parent), m_capture(capture), m_imports(imports) {
    setAccessibleName(QStringLiteral("Aufnahmeleiste"));
    auto* row = new kit::CompactingRowLayout(this, 6);

    // The capture settings: before "Aufnahme starten" while idle, after the running time while a
    // capture runs.
    const auto settingsPill = [this] {
        auto* b = pill(QStringLiteral("slider.horizontal.3"), QStringLiteral("Aufnahmeeinstellungen"), this);
        b->setHelp(QStringLiteral("Aufnahmeeinstellungen öffnen"));
        connect(b, &QToolButton::clicked, this, [this] { m_capture.requestCaptureSettings(); });
        return b;
    };
    // Two equal buttons, because the settings stand at a different place in each mode and the
    // row's order is fixed. refresh() shows exactly one of them at a time.
    m_idleSettings = settingsPill();
    m_runningSettings = settingsPill();

    m_start = pill(QString(), QStringLiteral("Aufnahme starten"), this, PillButton::Scheme::prominent);
    m_start->setCompactSymbol(QStringLiteral("record.circle"));
    // The returned value is not examined, here and in the handlers like it: what the bar shows
    // follows from the desk's changed signal, which leads to refresh().
    connect(m_start, &QToolButton::clicked, this, [this] {
        auto running = m_capture.startLocalRecording();
        Q_UNUSED(running);
    });

    // The running time, then the buttons of the capture's state.
    m_time = new QWidget(this);
    // The icon and the time share one container, so refresh() can show or hide them together and
    // the row treats them as a single entry.
    auto* timeRow = new QHBoxLayout(m_time);
    timeRow->setContentsMargins(0, 0, 0, 0);
    timeRow->setSpacing(6);
    m_recordIcon = new QLabel(m_time);
    m_elapsed = new QLabel(m_time);
    m_elapsed->setFont(style::scaledFont(font(), 1.3, QFont::DemiBold));
    m_elapsed->setTextFormat(Qt::PlainText);
    timeRow->addWidget(m_recordIcon);
    timeRow->addWidget(m_elapsed);
    m_marker = pill(QStringLiteral("bookmark"), QStringLiteral("Markierung"), this);
    connect(m_marker, &QToolButton::clicked, this, [this] { m_capture.addMarker(); });
    m_pause = pill(QStringLiteral("pause.fill"), QStringLiteral("Pause"), this);
    connect(m_pause, &QToolButton::clicked, this, [this] {
        auto running = m_capture.pause();
        Q_UNUSED(running);
    });
    // Both this button and the finish button are prominent, and they can stand side by side, for a
    // restored draft that is paused as well as for a recoverable capture.
    m_restore = pill(QStringLiteral("arrow.uturn.backward"), QStringLiteral("Wiederherstellen"), this, PillButton::Scheme::prominent);
    connect(m_restore, &QToolButton::clicked, this, [this] {
        auto running = m_capture.restore();
        Q_UNUSED(running);
    });
    m_resume = pill(QStringLiteral("play.fill"), QString::fromLatin1(kResumeTitle), this);
    connect(m_resume, &QToolButton::clicked, this, [this] {
        auto running = m_capture.resume();
        Q_UNUSED(running);
    });
    m_finish = pill(QStringLiteral("stop.fill"), QStringLiteral("Beenden"), this, PillButton::Scheme::prominent);
    connect(m_finish, &QToolButton::clicked, this, [this] {
        auto running = m_capture.finish();
        Q_UNUSED(running);
    });

    m_sources = menuPill(QStringLiteral("Quellen"), QStringLiteral("waveform"), QStringLiteral("Aufnahmequellen auswählen"), this);
    // Filling the menu as it opens means that the check marks are read fresh and need no upkeep in
    // refresh().
    connect(m_sources->menu(), &QMenu::aboutToShow, this, &CaptureBar::fillSourcesMenu);

    row->addWidget(m_idleSettings, 0, settingsRank);
    row->addWidget(m_start, 1, startRank);
    // The time is no button with a title to give up, so it gets -1, outside the ranks above.
    row->addWidget(m_time, 1, -1);
    row->addWidget(m_runningSettings, 0, settingsRank);
    row->addWidget(m_marker, 0, runningRank);
    row->addWidget(m_pause, 0, runningRank);
    row->addWidget(m_restore, 0, finishRank);
    row->addWidget(m_resume, 0, runningRank);
    row->addWidget(m_finish, 0, finishRank);
    row->addWidget(m_sources, 0, sourcesRank);

    // The import menu; the column places it (until then it belongs to no window).
    m_import = menuPill(QStringLiteral("Importieren"), QStringLiteral("square.and.arrow.down"),
                        QStringLiteral("Audio, Video, YouTube-Link oder ZIP-Archiv importieren"), nullptr);
    // The handlers below have the bar as their context object, so they are disconnected if the bar
    // goes before the button, which may by then live in another widget.
    QMenu* importMenu = m_import->menu();
    connect(importMenu->addAction(kit::textIcon(QStringLiteral("waveform"), palette()), QStringLiteral("Audiodatei …")), &QAction::triggered, this,
            [this] { m_imports.requestFiles(ImportDesk::FileKind::audio); });
    connect(importMenu->addAction(kit::textIcon(QStringLiteral("video.badge.plus"), palette()), QStringLiteral("Video …")), &QAction::triggered,
            this, [this] { m_imports.requestFiles(ImportDesk::FileKind::video); });
    connect(importMenu->addAction(kit::textIcon(QStringLiteral("link"), palette()), QStringLiteral("YouTube-Link …")), &QAction::triggered, this,
            [this] { m_imports.requestYouTubeLink(); });
    connect(importMenu->addAction(kit::textIcon(QStringLiteral("doc.zipper"), palette()), QStringLiteral("ZIP-Archiv …")), &QAction::triggered,
            this, [this] { m_imports.requestFiles(ImportDesk::FileKind::sessionArchive); });

    // Connected after all the buttons exist, since refresh() uses them without null checks. The
    // call at the end draws the first state, for which no signal comes.
    connect(&m_capture, &CaptureDesk::changed, this, &CaptureBar::refresh);
    // The running time changes four times a second and its text once: only the text is shown anew.
    connect(&m_capture.recorder(), &capture::RecordingController::elapsedChanged, this, &CaptureBar::showElapsed);
    // The chosen application lives in the window's state.
    connect(&m_capture.windowState(), &MainWindowState::changed, this, &CaptureBar::refresh);
    refresh();
}

// Null once the button has been destroyed by whichever widget took it over; the QPointer notices
// that.
QToolButton* CaptureBar::importButton() const { return m_import.data(); }

CaptureBar::~CaptureBar() {
    // Deletes the button if nobody placed it. With a parent it belongs to that parent, and
    // deleting it here would take it out of a layout still in use; if the parent is already gone,
    // the pointer is null.
    if (m_import && !m_import->parent()) delete m_import.data();
}

void CaptureBar::fillSourcesMenu() {
    // The three switches carry check marks rather than symbols, so that what is on can be seen.
    QMenu* menu = m_sources->menu();
    // Clearing deletes the menu's own actions together with their connections, so repeated
    // openings do not add up entries or handlers.
    menu->clear();
    QAction* microphone = menu->addAction(QStringLiteral("Mikrofon"));
    microphone->setCheckable(true);
    microphone->setChecked(CaptureDesk::microphoneEnabled());
    // The action has already toggled when triggered arrives, so the argument is the new state and
    // can be passed on as it is.
    connect(microphone, &QAction::triggered, this, [this](bool on) { m_capture.setMicrophoneEnabled(on); });
    QAction* system = menu->addAction(QStringLiteral("Systemaudio"));
    system->setCheckable(true);
    system->setChecked(CaptureDesk::systemAudioEnabled());
    connect(system, &QAction::triggered, this, [this](bool on) { m_capture.setSystemAudioEnabled(on); });
    QAction* application = menu->addAction(QStringLiteral("App-Audio"));
    application->setCheckable(true);
    application->setChecked(CaptureDesk::applicationAudioEnabled());
    connect(application, &QAction::triggered, this, [this](bool on) { m_capture.setApplicationAudioEnabled(on); });
    // The entry for choosing an application is added while App-Audio is on. As the menu is built
    // on opening, switching App-Audio on brings the entry up the next time the menu opens.
    if (CaptureDesk::applicationAudioEnabled()) {
        QAction* choose = menu->addAction(kit::textIcon(QStringLiteral("chevron.right"), palette()), kit::literalControlText(m_capture.applicationEntryTitle()));
        connect(choose, &QAction::triggered, this, [this] {
            auto running = m_capture.loadCaptureApplications();
            Q_UNUSED(running);
        });
    }
    menu->addSeparator();
    // A note rather than a command, hence disabled.
    menu->addAction(QStringLiteral("Jede Quelle wird als eigene Tonspur gespeichert."))->setEnabled(false);
}

void CaptureBar::showElapsed() {
    const QString text = formatCaptureElapsed(m_capture.recorder().elapsed());
    // The label itself serves as the memory of the last text shown. Text and accessible name are
    // set together below, so an equal text means both are current.
    if (text == m_elapsed->text()) return;
    m_elapsed->setText(text);
    m_elapsed->setAccessibleName(QStringLiteral("Aufnahmedauer ") + text);
}

// Sets every button from the present state, with no regard to what was shown before, so it may be
// called at any time and any number of times.
void CaptureBar::refresh() {
    const capture::RecordingController& recorder = m_capture.recorder();
    const CaptureDesk::BarState bar = m_capture.barState();
    // Running here means anything but idle, so a paused or recoverable capture counts as well.
    const bool running = bar != CaptureDesk::BarState::idle;
    m_idleSettings->setVisible(!running);
    m_start->setVisible(!running);
    m_time->setVisible(running);
    m_runningSettings->setVisible(running);

    // Title and enabled state are kept up even while the button is hidden, so it is right the
    // moment the bar returns to idle.
    m_start->setTitle(m_capture.startTitle());
    m_start->setEnabled(m_capture.startEnabled());

    // Red stands for recording alone; paused and recoverable are orange. Idle gets orange too,
    // which is not seen because m_time is hidden then.
    const QColor colour = bar == CaptureDesk::BarState::recording ? style::red() : style::orange();
    m_recordIcon->setPixmap(kit::tintedPixmap(QStringLiteral("record.circle.fill"), colour, 18));
    showElapsed();
    QPalette p = m_elapsed->palette();
    p.setColor(QPalette::WindowText, colour);
    m_elapsed->setPalette(p);

    const bool recording = bar == CaptureDesk::BarState::recording;
    const bool paused = bar == CaptureDesk::BarState::paused;
    // Besides the finish button, which shows in all states but idle, recording shows the marker
    // and pause, paused shows resume, and recoverable shows restore.
    m_marker->setVisible(recording);
    m_pause->setVisible(recording);
    m_pause->setEnabled(!recorder.isStopping());
    // A paused capture offers restore next to resume if it is a restored draft; an ordinary pause
    // offers resume alone. A recoverable capture offers restore without resume.
    m_restore->setVisible((paused && recorder.isRestoredDraft()) || bar == CaptureDesk::BarState::recoverable);
    m_restore->setEnabled(!recorder.isStopping());
    m_resume->setVisible(paused);
    // Resume is held back during a start as well as a stop, whereas pause, restore and finish wait
    // for a stop only.
    m_resume->setEnabled(!recorder.isStarting() && !recorder.isStopping());
    m_finish->setVisible(running);
    m_finish->setEnabled(!recorder.isStopping());

    // The sources button stays visible in all states, and the desk decides when its menu may be
    // used.
    m_sources->setEnabled(m_capture.sourcesMenuEnabled());
}

}  // namespace ui
