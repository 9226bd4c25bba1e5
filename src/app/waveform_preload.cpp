#include "app/waveform_preload.h"

#include "platform/audio/waveform.h"
#include "platform/audio/waveform_service.h"
#include "platform/files.h"
#include "platform/settings.h"

#include <QFileInfo>
#include <QPointer>

namespace app {

namespace {
QString optionKey() { return QStringLiteral("macBackend.waveforms.preloadWhenOpen"); }

struct FileScan {
    QString path;
    QString fingerprint;
    bool ready = false;
};

QList<FileScan> scan(const QStringList& paths) {
    QList<FileScan> out;
    out.reserve(paths.size());
    for (const QString& path : paths) out << FileScan{path, waveformPreloadFingerprint(path), platform::audio::waveformCacheIsValid(path)};
    return out;
}
}  // namespace

QString waveformPreloadFingerprint(const QString& path) {
    if (const auto attributes = platform::files::fileSizeAndModificationDate(path))
        return platform::files::fileFingerprint(path, platform::audio::kWaveformSampleCount, attributes->size,
                                                attributes->modificationTime);
    return platform::audio::WaveformService::standardizedPath(path) + QStringLiteral("|missing");
}

struct WaveformPreload::Task {
    platform::CancellationSource cancel;
};

WaveformPreload::WaveformPreload(AudioFiles files, platform::audio::WaveformService& service, QObject* parent)
    : QObject(parent), m_files(std::move(files)), m_service(service) {}

WaveformPreload::~WaveformPreload() {
    if (m_task) m_task->cancel.cancel();
}

template <class T>
void WaveformPreload::set(T& field, const T& value) {
    if (field == value) return;
    field = value;
    Q_EMIT changed();
}

void WaveformPreload::start() {
    if (m_task || !m_state.enabled) return;
    m_task = std::make_shared<Task>();
    auto running = run(m_task);
    Q_UNUSED(running);  // eager; it ends by itself once cancelled
}

void WaveformPreload::setEnabled(bool enabled) {
    if (enabled == m_state.enabled) return;
    set(m_state.enabled, enabled);
    platform::Settings::shared().setBoolean(optionKey(), enabled);
    if (enabled) {
        start();
        return;
    }
    if (m_task) m_task->cancel.cancel();
    m_task.reset();
    set(m_state.isRunning, false);
    set(m_state.currentFile, std::optional<QString>());
    set(m_state.currentProgress, 0.0);
}

QCoro::Task<void> WaveformPreload::run(std::shared_ptr<Task> task) {
    QPointer<WaveformPreload> self(this);
    const platform::CancellationToken token = task->cancel.token();
    const auto stopped = [&] { return !self || token.isCancelled() || !m_state.enabled; };
    while (!stopped()) {
        // The library's files come from the store (main thread); their readiness, a cache file
        // read per file, off it.
        const QStringList paths = m_files();
        auto work = [paths] { return scan(paths); };
        const QList<FileScan> files = co_await platform::runBlocking(work);
        if (!self) co_return;
        ++m_passes;
        set(m_state.totalCount, static_cast<int>(files.size()));
        set(m_state.currentFile, std::optional<QString>());
        set(m_state.currentProgress, 0.0);
        QStringList pending;
        int completed = 0;
        int failed = 0;
        for (const FileScan& file : files) {
            if (!file.ready && !m_attempted.contains(file.fingerprint)) pending << file.path;
            if (file.ready || m_succeeded.contains(file.fingerprint)) ++completed;
            if (m_failed.contains(file.fingerprint)) ++failed;
        }
        set(m_state.completedCount, completed);
        set(m_state.failedCount, failed);
        set(m_state.isRunning, !pending.isEmpty());

        for (const QString& path : pending) {
            if (stopped()) break;
            auto fingerprintWork = [path] { return waveformPreloadFingerprint(path); };
            const QString fingerprint = co_await platform::runBlocking(fingerprintWork);
            if (!self) co_return;
            m_attempted.insert(fingerprint);
            // The progress first: the new file never shows with the last one's progress.
            set(m_state.currentProgress, 0.0);
            set(m_state.currentFile, std::optional<QString>(QFileInfo(path).fileName()));
            const QString key = platform::audio::WaveformService::standardizedPath(path);
            const QMetaObject::Connection progress =
                connect(&m_service, &platform::audio::WaveformService::progressChanged, this, [this, key](const QString& changed) {
                    if (changed != key) return;
                    if (const auto fraction = m_service.progress(key)) set(m_state.currentProgress, *fraction);
                });
            // Our token: leaving gives up our share of the load; a view waiting for the same
            // file keeps it going.
            platform::audio::Waveform result = co_await m_service.load(path, token);
            disconnect(progress);
            if (!self) co_return;
            auto readyWork = [path] { return platform::audio::waveformCacheIsValid(path); };
            const bool ready = co_await platform::runBlocking(readyWork);
            if (!self) co_return;
            if (result.samples.isEmpty() && !ready && token.isCancelled()) {
                // Given up because the option went off: not a failure of the file, which the
                // next task tries again.
                m_attempted.remove(fingerprint);
            } else if (!result.samples.isEmpty() && ready) {
                m_succeeded.insert(fingerprint);
                set(m_state.completedCount, m_state.completedCount + 1);
            } else {
                m_failed.insert(fingerprint);
                set(m_state.failedCount, m_state.failedCount + 1);
            }
        }
        set(m_state.isRunning, false);
        set(m_state.currentFile, std::optional<QString>());
        set(m_state.currentProgress, 0.0);
        if (stopped()) break;
        co_await platform::sleepFor(m_pause, token);
        if (!self) co_return;
    }
    if (!self) co_return;
    set(m_state.isRunning, false);
    set(m_state.currentFile, std::optional<QString>());
    set(m_state.currentProgress, 0.0);
}

}  // namespace app
