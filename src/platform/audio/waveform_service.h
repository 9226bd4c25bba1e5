#pragma once
// The one way the program obtains waveforms: at most one computation per audio file at a time,
// shared by every caller that asks for the same file while it runs, with its progress published
// and the finished computations counted per file. Paths are standardised (absolute, "." and
// ".." removed), so two spellings of one file share their computation.
//
// A caller that gives up (its token cancelled) gets an empty waveform at once; the shared
// computation itself is cancelled only when its last waiter has given up, so a view that moves
// on does not rob a background preparation waiting for the same file.
//
// Bound to the main thread.

#include "platform/async.h"
#include "platform/audio/waveform.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace platform::audio {

class WaveformService : public QObject {
    Q_OBJECT
public:
    using Compute = std::function<Waveform(const QString& path, const WaveformProgress& progress, CancellationToken token)>;

    // The process's service (computeWaveform on the work pool).
    static WaveformService& shared();
    explicit WaveformService(Compute compute = {}, QObject* parent = nullptr);
    ~WaveformService() override;

    static QString standardizedPath(const QString& path);

    QCoro::Task<Waveform> load(QString path, CancellationToken token = {});
    // The fraction of the running computation; none while none runs.
    std::optional<double> progress(const QString& path) const;
    // How many computations of the file have finished (also empty ones); 0 when none.
    int completionToken(const QString& path) const;
    bool isComputing(const QString& path) const;

Q_SIGNALS:
    void progressChanged(const QString& path);

private:
    struct Flight;
    QCoro::Task<void> run(QString key, std::shared_ptr<Flight> flight);

    Compute m_compute;
    QHash<QString, std::shared_ptr<Flight>> m_inFlight;
    QHash<QString, double> m_progress;
    QHash<QString, int> m_completions;
};

}  // namespace platform::audio
