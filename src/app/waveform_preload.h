#pragma once
// The background preparation of waveforms: while the option is on, one task walks over every
// audio file of the library and has the waveform service compute and cache what is not ready,
// one file at a time, with a new pass every 30 seconds. A file is tried at most once per process
// for a given size and modification time (its preload fingerprint), whatever the outcome.
//
// The readiness scans read a cache file per audio file; they run on the work pool, so a large
// library never blocks the window. The progress of the file being prepared comes from the
// service's progress notices.
//
// Bound to the main thread.

#include "platform/async.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace platform::audio {
class WaveformService;
}

namespace app {

struct WaveformPreloadState {
    bool enabled = false;
    bool isRunning = false;
    int totalCount = 0;
    int completedCount = 0;
    int failedCount = 0;
    std::optional<QString> currentFile;
    double currentProgress = 0;
    bool operator==(const WaveformPreloadState&) const = default;
};

// "<SHA-256 of the path>-<size>-<time bits>-220", or "<standardized path>|missing".
QString waveformPreloadFingerprint(const QString& path);

class WaveformPreload : public QObject {
    Q_OBJECT
public:
    using AudioFiles = std::function<QStringList()>;
    WaveformPreload(AudioFiles files, platform::audio::WaveformService& service, QObject* parent = nullptr);
    ~WaveformPreload() override;

    const WaveformPreloadState& state() const { return m_state; }
    // The option as read at start-up (nothing is written).
    void setInitialEnabled(bool enabled) { m_state.enabled = enabled; }
    // Starts the task unless one is held or the option is off.
    void start();
    // Publishes and stores the option; on starts the task, off cancels it.
    void setEnabled(bool enabled);
    // The pause between passes (30 s; tests shorten it).
    void setPause(std::chrono::milliseconds pause) { m_pause = pause; }
    bool hasTask() const { return m_task != nullptr; }

    const QSet<QString>& attempted() const { return m_attempted; }
    const QSet<QString>& succeeded() const { return m_succeeded; }
    const QSet<QString>& failed() const { return m_failed; }
    int passes() const { return m_passes; }

Q_SIGNALS:
    void changed();

private:
    struct Task;
    QCoro::Task<void> run(std::shared_ptr<Task> task);
    template <class T>
    void set(T& field, const T& value);

    AudioFiles m_files;
    platform::audio::WaveformService& m_service;
    WaveformPreloadState m_state;
    std::shared_ptr<Task> m_task;
    std::chrono::milliseconds m_pause{30'000};
    QSet<QString> m_attempted;
    QSet<QString> m_succeeded;
    QSet<QString> m_failed;
    int m_passes = 0;
};

}  // namespace app
