/*
 * Draws the waveform card and keeps it in step with the playback controller and the waveform
 * service. The controller's changed(), the service's progress for the shown file and the view's
 * own content setters lead to refresh(), which reads the whole state again and pushes it into the
 * widgets. Input runs the other way: a press on the canvas or a move of the slider becomes a seek,
 * and the play button hands the path to the controller. setPath() cancels the running load and
 * starts a coroutine, which stores its samples only if neither the view nor its load has gone in
 * the meantime.
 */
#include "ui/audio/audio_player_view.h"

#include "platform/audio/waveform_service.h"
#include "ui/audio/audio_geometry.h"
#include "ui/audio/audio_player_controller.h"
#include "ui/kit/symbols.h"
#include "ui/kit/views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace ui::audio {

namespace {
QString loadingPlaceholderText() { return QStringLiteral("Waveform wird geladen …"); }
constexpr QLatin1StringView kPlayName{"Wiedergabe"};
constexpr QLatin1StringView kPauseName{"Pause"};
constexpr QLatin1StringView kMarkerHelp{"Markierung an aktueller Position setzen"};

// Sets both the monospace hint and a monospace family, so the width of a running time hardly
// changes from one digit to the next.
QLabel* timeLabel(QWidget* parent, const QString& name) {
    auto* label = new QLabel(parent);
    label->setAccessibleName(name);
    kit::setLabelValue(label, QStringLiteral("00:00"));
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    font.setStyleHint(QFont::Monospace);
    font.setFamily(QStringLiteral("monospace"));
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}
}  // namespace

// ---- Canvas -----------------------------------------------------------------------------------

PlayerWaveformCanvas::PlayerWaveformCanvas(QWidget* parent) : QWidget(parent) {
    setFixedHeight(54);
    setAccessibleName(QStringLiteral("Waveform"));
    setCursor(Qt::PointingHandCursor);
}

// Runs on every refresh, so also on each tick. update() only schedules a paint, and Qt merges
// several calls before the next pass of the event loop into one.
void PlayerWaveformCanvas::setContent(const QList<double>& samples, double span, double currentTime,
                                      const QList<double>& markers) {
    m_samples = samples;
    m_span = span;
    m_currentTime = currentTime;
    m_markers = markers;
    update();
}

void PlayerWaveformCanvas::paintEvent(QPaintEvent*) {
    // Without samples the strip stays blank: markers and playhead are left out too.
    if (m_samples.isEmpty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double h = height();
    // Playhead and markers go through playerX() with the same span and width, so a marker at the
    // current time lies exactly under the playhead.
    const double playhead = playerX(m_currentTime, m_span, w);
    QColor accent = palette().color(QPalette::Highlight);
    QColor secondary = palette().color(QPalette::WindowText);
    secondary.setAlphaF(0.38f);
    painter.setPen(Qt::NoPen);
    for (const QRectF& bar : playerBars(m_samples, w, h)) {
        QPainterPath path;
        path.addRoundedRect(bar, bar.width() / 2, bar.width() / 2);
        // The left edge decides the colour of a whole bar; no bar is split. With the playhead at x
        // = 101, a bar from 100 to 103 is already fully in the accent colour.
        painter.fillPath(path, bar.left() <= playhead ? accent : secondary);
    }
    painter.setPen(QPen(QColor(255, 149, 0), 1.5));
    for (double marker : m_markers) {
        const double x = playerX(marker, m_span, w);
        painter.drawLine(QPointF(x, 0), QPointF(x, h));
    }
    QColor primary = palette().color(QPalette::WindowText);
    primary.setAlphaF(0.8f);
    painter.setPen(QPen(primary, 1));
    painter.drawLine(QPointF(playhead, 0), QPointF(playhead, h));
}

void PlayerWaveformCanvas::mousePressEvent(QMouseEvent* event) {
    const double x = event->position().x();
    // Scales the press linearly to seconds: x = 100 in a strip 400 wide with a span of 60 gives 15
    // s. The lower bound of 1 keeps a width of 0 from dividing by zero.
    Q_EMIT seekRequested(x * m_span / std::max(1.0, static_cast<double>(width())));
}

// ---- View -------------------------------------------------------------------------------------

AudioPlayerView::AudioPlayerView(AudioPlayerController* controller, platform::audio::WaveformService* service,
                                 QWidget* parent)
    : QWidget(parent), m_controller(controller), m_service(service) {
    setAccessibleName(QStringLiteral("Audioplayer"));
    // As high as its strip and its row, however much room the host has.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    m_loadingBlock = new QWidget(this);
    m_loadingBlock->setFixedHeight(54);
    auto* loadingColumn = new QVBoxLayout(m_loadingBlock);
    loadingColumn->setContentsMargins(0, 0, 0, 0);
    loadingColumn->setSpacing(5);
    auto* loadingRow = new QHBoxLayout;
    loadingRow->setSpacing(8);
    auto* loadingText = new QLabel(loadingPlaceholderText(), m_loadingBlock);
    loadingText->setAccessibleName(loadingPlaceholderText());
    m_percent = timeLabel(m_loadingBlock, QStringLiteral("Fortschritt der Waveform"));
    loadingRow->addWidget(loadingText);
    loadingRow->addWidget(m_percent);
    loadingRow->addStretch(1);
    loadingColumn->addStretch(1);
    loadingColumn->addLayout(loadingRow);
    m_loadProgress = new QProgressBar(m_loadingBlock);
    m_loadProgress->setRange(0, 1000);
    m_loadProgress->setTextVisible(false);
    m_loadProgress->setMaximumHeight(6);
    m_loadProgress->setAccessibleName(QStringLiteral("Waveform-Fortschritt"));
    loadingColumn->addWidget(m_loadProgress);
    loadingColumn->addStretch(1);
    column->addWidget(m_loadingBlock);

    m_canvas = new PlayerWaveformCanvas(this);
    column->addWidget(m_canvas);
    connect(m_canvas, &PlayerWaveformCanvas::seekRequested, this, &AudioPlayerView::seekTo);

    m_row = new QHBoxLayout;
    m_row->setSpacing(12);
    m_playButton = new QToolButton(this);
    m_playButton->setFixedSize(30, 30);
    m_playButton->setIconSize(QSize(16, 16));
    m_playButton->setAutoRaise(false);
    m_row->addWidget(m_playButton);
    connect(m_playButton, &QToolButton::clicked, this, [this] {
        // An empty path means no file has been set, so the click does nothing.
        if (m_controller && !m_path.isEmpty()) m_controller->togglePlayback(m_path);
    });
    m_position = timeLabel(this, QStringLiteral("Position"));
    m_row->addWidget(m_position);
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setAccessibleName(QStringLiteral("Wiedergabeposition"));
    m_slider->setRange(0, 1000);
    m_row->addWidget(m_slider, 1);
    // Only a person's move seeks: the tick sets the value ten times a second, and a seek ends a
    // running speaker sequence.
    connect(m_slider, &QSlider::sliderMoved, this, [this](int value) { seekTo(value / 1000.0); });
    // Covers the moves that are no drag, such as arrow keys, page steps and clicks in the groove.
    // Drags also arrive here as SliderMove and are skipped, because sliderMoved has already
    // sought. Qt emits this signal before value() is updated, so the new place must be read from
    // sliderPosition(). Slider units are milliseconds: 12500 seeks to 12.5 s.
    connect(m_slider, &QSlider::actionTriggered, this, [this](int action) {
        if (action == QAbstractSlider::SliderMove || action == QAbstractSlider::SliderNoAction) return;
        seekTo(m_slider->sliderPosition() / 1000.0);
    });
    m_duration = timeLabel(this, QStringLiteral("Dauer"));
    m_row->addWidget(m_duration);
    m_markerButton = new QToolButton(this);
    m_markerButton->setAutoRaise(true);
    m_markerButton->setIcon(kit::symbolIcon(QStringLiteral("bookmark")));
    m_markerButton->setToolTip(kMarkerHelp);
    m_markerButton->setAccessibleName(kMarkerHelp);
    m_markerButton->hide();
    connect(m_markerButton, &QToolButton::clicked, this, [this] {
        if (m_addMarker) m_addMarker();
    });
    m_row->addWidget(m_markerButton);
    column->addLayout(m_row);

    m_outputLine = new QLabel(this);
    m_outputLine->setAccessibleName(QStringLiteral("Audioausgabe"));
    m_outputLine->setForegroundRole(QPalette::PlaceholderText);
    m_outputLine->setWordWrap(true);
    m_outputLine->hide();
    column->addWidget(m_outputLine);

    if (m_controller) connect(m_controller, &AudioPlayerController::changed, this, &AudioPlayerView::refresh);
    if (m_service) {
        // The service reports progress for whatever file it works on, under the standardized path.
        // m_path is kept as the host gave it, so it has to be standardized before the comparison.
        connect(m_service, &platform::audio::WaveformService::progressChanged, this, [this](const QString& path) {
            if (!m_path.isEmpty() && path == platform::audio::WaveformService::standardizedPath(m_path)) refresh();
        });
    }
    // Must come last: refresh() uses the widgets created above without checking them for null.
    refresh();
}

AudioPlayerView::~AudioPlayerView() {
    // The coroutine may still be waiting for the service; its token tells it that the result is no
    // longer wanted.
    if (m_load) m_load->cancel();
}

void AudioPlayerView::setPath(const QString& path) {
    // The same path is ignored while its load runs or once samples are there. If the load ended
    // without samples, setting the same path again tries once more.
    if (path == m_path && (m_loading || !m_waveform.isEmpty())) return;
    m_path = path;
    if (m_load) m_load->cancel();
    // Each load gets a source of its own, so cancelling the old one cannot touch the token of the
    // new one.
    m_load = std::make_unique<platform::CancellationSource>();
    m_loading = true;
    m_waveform.clear();
    m_waveformDuration = 0;
    refresh();
    // A QCoro task starts at once and runs up to its first suspension. A result that is ready
    // immediately is therefore stored within this call, which is why the state is reset before it
    // and not after.
    if (m_service && !path.isEmpty()) loadWaveform(path, m_load->token());
    else m_loading = false;
}

// Path and token are taken by value because the coroutine outlives the call; references to the
// caller's arguments could dangle after the first co_await.
QCoro::Task<void> AudioPlayerView::loadWaveform(QString path, platform::CancellationToken token) {
    QPointer<AudioPlayerView> self(this);
    platform::audio::Waveform result = co_await m_service->load(path, token);
    // The view can be destroyed during the wait, so self is checked before any member is used. A
    // cancelled load must leave m_loading alone as well: if B replaces A, the flag already belongs
    // to B's load when A returns.
    if (!self || token.isCancelled()) co_return;
    m_waveform = result.samples;
    m_waveformDuration = result.duration;
    m_loading = false;
    refresh();
}

void AudioPlayerView::setMarkers(const QList<records::MarkerPayload>& markers) {
    m_markers = markers;
    refresh();
}

void AudioPlayerView::setAddMarkerAction(std::function<void()> action) {
    m_addMarker = std::move(action);
    // An empty function hides the button again.
    m_markerButton->setVisible(static_cast<bool>(m_addMarker));
}

void AudioPlayerView::setTrailingControl(QWidget* control) {
    // The view owns the control, and replacing it or passing null disposes of the previous one.
    // deleteLater() keeps that one alive until the event loop runs, so a handler of its own may
    // ask for the replacement.
    if (m_trailing) m_trailing->deleteLater();
    m_trailing = control;
    if (control) {
        control->setParent(this);
        control->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        m_row->addWidget(control);
    }
}

double AudioPlayerView::duration() const {
    // As soon as the controller has a player, its duration counts, even if it is 0; the waveform's
    // serves only until then.
    if (m_controller && m_controller->player()) return m_controller->player()->duration();
    return m_waveformDuration;
}

void AudioPlayerView::seekTo(double seconds) {
    if (m_controller) m_controller->seek(seconds);
}

// Derives every widget from the current state and keeps nothing between calls, so it may run at
// any time and as often as needed.
void AudioPlayerView::refresh() {
    const bool showLoading = m_waveform.isEmpty() && m_loading;
    m_loadingBlock->setVisible(showLoading);
    // The canvas and the loading block take turns and have the same fixed height, so the card does
    // not jump when the waveform arrives.
    m_canvas->setVisible(!showLoading);
    if (showLoading) {
        const double fraction = m_service && !m_path.isEmpty() ? m_service->progress(m_path).value_or(0) : 0;
        kit::setLabelValue(m_percent, percentText(fraction));
        // The bar counts in thousandths: a fraction of 0.4567 becomes 457. Values outside 0 to 1
        // are clamped.
        m_loadProgress->setValue(static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * 1000)));
    }
    const double shown = duration();
    // The span is the scale for canvas and slider, while the duration label shows the value as it
    // came.
    const double span = playerSpan(shown);
    const double current = m_controller ? m_controller->currentTime() : 0;
    QList<double> markers;
    for (const records::MarkerPayload& marker : m_markers) markers << marker.relativeSeconds;
    m_canvas->setContent(m_waveform, span, current, markers);

    const bool playing = m_controller && m_controller->isPlaying();
    m_playButton->setIcon(kit::symbolIcon(playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill")));
    m_playButton->setAccessibleName(playing ? kPauseName : kPlayName);
    m_playButton->setToolTip(playing ? kPauseName : kPlayName);
    kit::setLabelValue(m_position, formatPlayerTime(current));
    kit::setLabelValue(m_duration, formatPlayerTime(shown));
    {
        // Both calls below can change the slider's value; with its signals blocked, none of that
        // reaches the seek handlers.
        const QSignalBlocker blocker(m_slider);
        // The range has to be set before the value, since setValue() clamps to it: 30000 under an
        // old maximum of 1000 would end up as 1000.
        m_slider->setRange(0, static_cast<int>(std::lround(span * 1000)));
        // While the handle is held down, the tick must not pull it away from the pointer.
        if (!m_slider->isSliderDown()) m_slider->setValue(static_cast<int>(std::lround(std::max(0.0, current) * 1000)));
    }
    const QString problem = m_controller ? m_controller->outputProblem() : QString();
    m_outputLine->setVisible(!problem.isEmpty());
    m_outputLine->setText(problem);
}

}  // namespace ui::audio
