#pragma once
// The audio player card: the waveform of the file with the played part, the markers and the
// playhead (a click seeks), and below it play/pause, the position, a position slider, the
// duration, an optional marker button and an optional control of the host's. It plays through
// the host's AudioPlayerController and loads the waveform through the waveform service.
//
// Without a sound output the card says so in one line; the waveform and everything else keep
// working.

#include "platform/async.h"
#include "records/transcript.h"

#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

class QLabel;
class QProgressBar;
class QSlider;
class QToolButton;
class QHBoxLayout;

namespace platform::audio {
class WaveformService;
}

namespace ui::audio {

class AudioPlayerController;

// The waveform strip of the player: bars, markers and playhead; a press seeks.
class PlayerWaveformCanvas : public QWidget {
    Q_OBJECT
public:
    explicit PlayerWaveformCanvas(QWidget* parent = nullptr);
    void setContent(const QList<double>& samples, double span, double currentTime, const QList<double>& markers);
    QSize sizeHint() const override { return {400, 54}; }

Q_SIGNALS:
    void seekRequested(double seconds);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QList<double> m_samples;
    double m_span = 1;
    double m_currentTime = 0;
    QList<double> m_markers;
};

class AudioPlayerView : public QWidget {
    Q_OBJECT
public:
    AudioPlayerView(AudioPlayerController* controller, platform::audio::WaveformService* service,
                    QWidget* parent = nullptr);
    ~AudioPlayerView() override;

    // The file shown and played; a new one starts a new waveform load and drops the old one's.
    void setPath(const QString& path);
    QString path() const { return m_path; }
    void setMarkers(const QList<records::MarkerPayload>& markers);
    const QList<records::MarkerPayload>& markers() const { return m_markers; }
    // Without an action the marker button is absent.
    void setAddMarkerAction(std::function<void()> action);
    // A control of the host's at the end of the control row (it becomes a child of the view).
    void setTrailingControl(QWidget* control);

    const QList<double>& waveform() const { return m_waveform; }
    double waveformDuration() const { return m_waveformDuration; }
    bool isLoadingWaveform() const { return m_loading; }
    // The view's duration: the loaded player's, else the waveform's (not raised to 1 s).
    double duration() const;

private:
    QCoro::Task<void> loadWaveform(QString path, platform::CancellationToken token);
    void refresh();
    void seekTo(double seconds);

    QPointer<AudioPlayerController> m_controller;
    platform::audio::WaveformService* m_service;
    QString m_path;
    QList<records::MarkerPayload> m_markers;
    std::function<void()> m_addMarker;
    QList<double> m_waveform;
    double m_waveformDuration = 0;
    bool m_loading = false;
    std::unique_ptr<platform::CancellationSource> m_load;

    QWidget* m_loadingBlock = nullptr;
    QLabel* m_percent = nullptr;
    QProgressBar* m_loadProgress = nullptr;
    PlayerWaveformCanvas* m_canvas = nullptr;
    QToolButton* m_playButton = nullptr;
    QLabel* m_position = nullptr;
    QSlider* m_slider = nullptr;
    QLabel* m_duration = nullptr;
    QToolButton* m_markerButton = nullptr;
    QHBoxLayout* m_row = nullptr;
    QPointer<QWidget> m_trailing;
    QLabel* m_outputLine = nullptr;
};

}  // namespace ui::audio
