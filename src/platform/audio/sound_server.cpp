#include "platform/audio/sound_server.h"

#include "platform/audio/realtime.h"
#include "platform/failures.h"
#include "platform/library_group.h"
#include "platform/logging.h"
#include "platform/paths.h"

#include <pulse/pulseaudio.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <optional>
#include <mutex>
#include <unistd.h>

namespace platform::audio {

namespace {

// Every libpulse function this file calls, opened at the first connection.
#define QBC_PULSE_FUNCTIONS(X)                                                                        \
    X(pa_channel_map_init_extend) X(pa_context_connect) X(pa_context_disconnect) X(pa_context_errno)  \
    X(pa_context_get_client_info_list) X(pa_context_get_server_info)                                  \
    X(pa_context_get_sink_info_by_index) X(pa_context_get_sink_info_by_name)                          \
    X(pa_context_get_sink_input_info_list) X(pa_context_get_state) X(pa_context_new_with_proplist)    \
    X(pa_context_set_state_callback) X(pa_context_set_subscribe_callback) X(pa_context_subscribe)     \
    X(pa_context_unref) X(pa_operation_cancel) X(pa_operation_get_state) X(pa_operation_unref)        \
    X(pa_proplist_free) X(pa_proplist_gets) X(pa_proplist_new) X(pa_proplist_sets)                    \
    X(pa_stream_connect_playback) X(pa_stream_connect_record) X(pa_stream_cork) X(pa_stream_disconnect) \
    X(pa_stream_drain) X(pa_stream_drop) X(pa_stream_get_state) X(pa_stream_get_time)                 \
    X(pa_stream_get_timing_info) X(pa_stream_new) X(pa_stream_peek) X(pa_stream_readable_size)       \
    X(pa_stream_set_monitor_stream) X(pa_stream_set_read_callback) X(pa_stream_set_state_callback)    \
    X(pa_stream_set_write_callback) X(pa_stream_unref) X(pa_stream_update_timing_info)               \
    X(pa_stream_writable_size) X(pa_stream_write) X(pa_strerror) X(pa_threaded_mainloop_free)         \
    X(pa_threaded_mainloop_get_api) X(pa_threaded_mainloop_lock) X(pa_threaded_mainloop_new)          \
    X(pa_threaded_mainloop_once_unlocked) X(pa_threaded_mainloop_set_name) X(pa_threaded_mainloop_signal) X(pa_threaded_mainloop_start)     \
    X(pa_threaded_mainloop_stop) X(pa_threaded_mainloop_unlock) X(pa_threaded_mainloop_wait)          \
    X(pa_usec_to_bytes)

struct PulseFunctions {
#define QBC_PULSE_SLOT(name) decltype(&::name) name = nullptr;
    QBC_PULSE_FUNCTIONS(QBC_PULSE_SLOT)
#undef QBC_PULSE_SLOT
};

void bindPulse(LibraryBinder& binder, PulseFunctions& f) {
#define QBC_PULSE_BIND(name) binder.bind(f.name, #name);
    QBC_PULSE_FUNCTIONS(QBC_PULSE_BIND)
#undef QBC_PULSE_BIND
}

LibraryGroup<PulseFunctions>& pulseLibrary() {
    static LibraryGroup<PulseFunctions> group({"libpulse.so.0"}, &bindPulse);
    return group;
}

// The table; only reached through a connection, which exists only once the table is complete.
const PulseFunctions& pa() { return *pulseLibrary().get(); }

}  // namespace

QString soundServerUnreachableText() {
    return QStringLiteral("Der Audiodienst (PulseAudio oder PipeWire) ist nicht erreichbar.");
}

namespace {

Error unreachable() { return fail(soundServerUnreachableText(), QStringLiteral("soundServerUnavailable")); }

// How long a drain waits without any data before it takes what came as all there is.
constexpr qint64 kDrainQuietMs = 300;

class Lock {
public:
    explicit Lock(pa_threaded_mainloop* loop) : m_loop(loop) { pa().pa_threaded_mainloop_lock(m_loop); }
    ~Lock() { pa().pa_threaded_mainloop_unlock(m_loop); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    pa_threaded_mainloop* m_loop;
};

QString property(const pa_proplist* list, const char* key) {
    const char* value = list ? pa().pa_proplist_gets(list, key) : nullptr;
    return value ? QString::fromUtf8(value) : QString();
}

}  // namespace

struct SoundServer::Internals {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    std::atomic<bool> failed{false};
    bool failureTold = false;  // under the loop lock
    struct Listener {
        std::function<void()> changed;
        std::function<void(QString)> failed;
    };
    std::map<int, Listener> listeners;  // under the loop lock
    int nextListener = 1;

    bool good() const { return context && PA_CONTEXT_IS_GOOD(pa().pa_context_get_state(context)); }
    QString reason() const {
        if (!good()) return soundServerUnreachableText();
        return failures::soundServerText(pa().pa_context_errno(context));
    }
    Error error() const { return good() ? fail(reason()) : unreachable(); }

    // Waits (lock held) until `op` is done; false when it was cancelled (the connection failed).
    bool wait(pa_operation* op) {
        if (!op) return false;
        while (pa().pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa().pa_threaded_mainloop_wait(loop);
        const bool done = pa().pa_operation_get_state(op) == PA_OPERATION_DONE;
        pa().pa_operation_unref(op);
        return done;
    }

    static void onState(pa_context* c, void* self) {
        auto* d = static_cast<Internals*>(self);
        const pa_context_state_t state = pa().pa_context_get_state(c);
        if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
            d->failed = true;
            if (!d->failureTold) {
                d->failureTold = true;
                qCInfo(lcAudio) << "sound server connection lost:" << pa().pa_strerror(pa().pa_context_errno(c));
                for (auto& [id, listener] : d->listeners) {
                    if (listener.failed) listener.failed(soundServerUnreachableText());
                }
            }
        }
        pa().pa_threaded_mainloop_signal(d->loop, 0);
    }

    static void onEvent(pa_context*, pa_subscription_event_type_t, uint32_t, void* self) {
        auto* d = static_cast<Internals*>(self);
        for (auto& [id, listener] : d->listeners) {
            if (listener.changed) listener.changed();
        }
    }

    static void onSuccess(pa_context*, int, void* self) { pa().pa_threaded_mainloop_signal(static_cast<Internals*>(self)->loop, 0); }
};

SoundServer::SoundServer() : d(std::make_unique<Internals>()) {}

SoundServer::~SoundServer() {
    if (d->loop && d->context) {
        {
            Lock lock(d->loop);
            pa().pa_context_set_state_callback(d->context, nullptr, nullptr);
            pa().pa_context_set_subscribe_callback(d->context, nullptr, nullptr);
            pa().pa_context_disconnect(d->context);
        }
    }
    if (d->loop) pa().pa_threaded_mainloop_stop(d->loop);
    if (d->context) pa().pa_context_unref(d->context);
    if (d->loop) pa().pa_threaded_mainloop_free(d->loop);
}

namespace {

Error libraryUnavailable(const QString& text) { return fail(text, QStringLiteral("libraryUnavailable")); }

// The id of the thread that runs `loop`, asked on that thread.
pid_t loopThreadId(pa_threaded_mainloop* loop) {
    struct Ask {
        std::mutex mutex;
        std::condition_variable answered;
        pid_t id = 0;
    };
    auto ask = std::make_shared<Ask>();
    auto* held = new std::shared_ptr<Ask>(ask);
    // The call itself adds an event to the running loop, so it needs the loop's lock like every
    // other call: without it the loop thread can run and free the event before the call has
    // finished setting it up, and the library aborts the process. The question is answered on the
    // loop thread once the lock is given back.
    {
        const Lock locked(loop);
        pa().pa_threaded_mainloop_once_unlocked(
            loop,
            [](pa_threaded_mainloop*, void* self) {
                auto* asked = static_cast<std::shared_ptr<Ask>*>(self);
                {
                    std::lock_guard lock((*asked)->mutex);
                    (*asked)->id = ::gettid();
                }
                (*asked)->answered.notify_all();
                delete asked;
            },
            held);
    }
    std::unique_lock lock(ask->mutex);
    ask->answered.wait_for(lock, std::chrono::seconds(5), [&] { return ask->id != 0; });
    return ask->id;
}

}  // namespace

Expected<std::shared_ptr<SoundServer>> SoundServer::open(const QString& threadName, bool forRecording) {
    QString missing;
    if (!pulseLibrary().get(&missing)) {
        static std::once_flag told;
        std::call_once(told, [&] { qCWarning(lcAudio).noquote() << "no sound server library:" << missing; });
        return libraryUnavailable(missing);
    }
    std::shared_ptr<SoundServer> server(new SoundServer);
    Internals& d = *server->d;
    d.loop = pa().pa_threaded_mainloop_new();
    if (!d.loop) return unreachable();
    pa().pa_threaded_mainloop_set_name(d.loop, threadName.toUtf8().constData());
    pa_proplist* props = pa().pa_proplist_new();
    pa().pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, paths::kAppName);
    pa().pa_proplist_sets(props, PA_PROP_APPLICATION_ID, paths::kAppId);
    d.context = pa().pa_context_new_with_proplist(pa().pa_threaded_mainloop_get_api(d.loop), paths::kAppName, props);
    pa().pa_proplist_free(props);
    if (!d.context) return unreachable();
    pa().pa_context_set_state_callback(d.context, &Internals::onState, &d);
    if (pa().pa_threaded_mainloop_start(d.loop) < 0) return unreachable();
    if (forRecording) {
        // Raised before the first stream, so the thread never reads at an ordinary priority.
        const pid_t thread = loopThreadId(d.loop);
        const QString how = thread ? raiseAudioThread(thread) : QStringLiteral("normal (thread unknown)");
        static std::mutex toldMutex;
        static QString told;
        std::lock_guard guard(toldMutex);
        if (how != told) {
            told = how;
            qCInfo(lcAudio).noquote() << "sound server reading threads run at" << how;
        }
    }
    {
        Lock lock(d.loop);
        // Never start a server of our own: only one that the desktop (or a test) runs counts.
        if (pa().pa_context_connect(d.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return unreachable();
        for (;;) {
            const pa_context_state_t state = pa().pa_context_get_state(d.context);
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state)) return unreachable();
            pa().pa_threaded_mainloop_wait(d.loop);
        }
        pa().pa_context_set_subscribe_callback(d.context, &Internals::onEvent, &d);
        const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_CLIENT);
        if (!d.wait(pa().pa_context_subscribe(d.context, mask, &Internals::onSuccess, &d))) return d.error();
    }
    return server;
}

Expected<std::shared_ptr<SoundServer>> SoundServer::connect() {
    static std::mutex mutex;
    static std::weak_ptr<SoundServer> current;
    std::lock_guard guard(mutex);
    if (auto existing = current.lock(); existing && existing->isConnected()) return existing;
    auto opened = open(QStringLiteral("sound server"), false);
    if (opened) current = *opened;
    return opened;
}

Expected<std::shared_ptr<SoundServer>> SoundServer::connectForRecording(const QString& threadName) {
    return open(threadName, true);
}

bool SoundServer::isConnected() const { return !d->failed.load(); }

namespace {

// Collects what one introspection call reports, item by item, until its end.
template <class Info, class Item>
struct Collect {
    SoundServer::Internals* d;
    Item (*convert)(const Info&);
    QList<Item> items;
    static void onItem(pa_context*, const Info* info, int eol, void* self) {
        auto* c = static_cast<Collect*>(self);
        if (eol || !info) pa().pa_threaded_mainloop_signal(c->d->loop, 0);
        else c->items << c->convert(*info);
    }
};

template <class Info, class Item, class Start>
Expected<QList<Item>> collect(SoundServer::Internals& d, Item (*convert)(const Info&), Start start) {
    Collect<Info, Item> c{&d, convert, {}};
    Lock lock(d.loop);
    if (!d.good()) return unreachable();
    if (!d.wait(start(d.context, &Collect<Info, Item>::onItem, &c)) && !d.good()) return unreachable();
    return c.items;
}

QString monitorOf(const pa_sink_info& info) {
    return info.monitor_source_name ? QString::fromUtf8(info.monitor_source_name) : QString();
}

SoundClient clientOf(const pa_client_info& info) {
    SoundClient client;
    client.index = info.index;
    client.processID = property(info.proplist, PA_PROP_APPLICATION_PROCESS_ID).toLongLong();
    client.identifier = property(info.proplist, PA_PROP_APPLICATION_ID);
    if (client.identifier.isEmpty()) client.identifier = property(info.proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
    client.name = property(info.proplist, PA_PROP_APPLICATION_NAME);
    return client;
}

PlaybackStream streamOf(const pa_sink_input_info& info) {
    PlaybackStream stream;
    stream.index = info.index;
    if (info.client != PA_INVALID_INDEX) stream.client = info.client;
    stream.sink = info.sink;
    return stream;
}

}  // namespace

Expected<std::optional<QString>> SoundServer::defaultSinkMonitor() {
    struct Query {
        Internals* d;
        QByteArray sink;
    } q{d.get(), {}};
    {
        Lock lock(d->loop);
        if (!d->good()) return unreachable();
        const auto onServer = [](pa_context*, const pa_server_info* info, void* self) {
            auto* q = static_cast<Query*>(self);
            if (info && info->default_sink_name) q->sink = info->default_sink_name;
            pa().pa_threaded_mainloop_signal(q->d->loop, 0);
        };
        if (!d->wait(pa().pa_context_get_server_info(d->context, onServer, &q))) return d->error();
    }
    if (q.sink.isEmpty()) return std::optional<QString>();
    const QByteArray name = q.sink;
    auto monitors = collect(*d, &monitorOf, [&name](pa_context* c, pa_sink_info_cb_t cb, void* self) {
        return pa().pa_context_get_sink_info_by_name(c, name.constData(), cb, self);
    });
    if (!monitors) return monitors.error();
    // Empty when the default names a sink that is gone.
    if (monitors->isEmpty() || monitors->first().isEmpty()) return std::optional<QString>();
    return std::optional<QString>(monitors->first());
}

Expected<QString> SoundServer::sinkMonitor(quint32 sink) {
    auto monitors = collect(*d, &monitorOf, [sink](pa_context* c, pa_sink_info_cb_t cb, void* self) {
        return pa().pa_context_get_sink_info_by_index(c, sink, cb, self);
    });
    if (!monitors) return monitors.error();
    if (monitors->isEmpty() || monitors->first().isEmpty()) return fail(QStringLiteral("Der Audioausgang %1 ist nicht mehr vorhanden.").arg(sink));
    return monitors->first();
}

Expected<QList<SoundClient>> SoundServer::clients() { return collect(*d, &clientOf, pa().pa_context_get_client_info_list); }

Expected<QList<PlaybackStream>> SoundServer::playbackStreams() {
    return collect(*d, &streamOf, pa().pa_context_get_sink_input_info_list);
}

int SoundServer::addListener(std::function<void()> changed, std::function<void(QString)> failed) {
    Lock lock(d->loop);
    const int id = d->nextListener++;
    d->listeners[id] = Internals::Listener{std::move(changed), std::move(failed)};
    return id;
}

void SoundServer::removeListener(int id) {
    Lock lock(d->loop);
    d->listeners.erase(id);
}

// ---- Record streams ---------------------------------------------------------------------------

struct RecordStream::Internals {
    SoundServer::Internals* server = nullptr;
    pa_stream* stream = nullptr;
    int channels = 1;
    DataCallback data;
    EndCallback end;
    bool ended = false;    // under the loop lock
    bool closing = false;  // under the loop lock
    // The account, under the loop lock.
    qint64 deliveredBytes = 0;
    qint64 lostBytes = 0;
    bool corked = false;
    std::optional<std::chrono::steady_clock::time_point> lastRead;
    std::chrono::steady_clock::duration longestGap{};

    static void onState(pa_stream* s, void* self) {
        auto* d = static_cast<Internals*>(self);
        const pa_stream_state_t state = pa().pa_stream_get_state(s);
        if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && !d->closing && !d->ended && d->end) {
            d->ended = true;
            const bool connected = d->server->good();
            // A stream the server kills while the connection stays is one whose source went
            // away (the recorded playback stream ended or moved), not a failure.
            const bool removed = connected && pa().pa_context_errno(d->server->context) == PA_ERR_KILLED;
            d->end(removed ? End::Removed : End::Failed, d->server->reason());
        }
        pa().pa_threaded_mainloop_signal(d->server->loop, 0);
    }

    static void onRead(pa_stream* s, size_t, void* self) {
        auto* d = static_cast<Internals*>(self);
        if (!d->corked) {
            const auto now = std::chrono::steady_clock::now();
            if (d->lastRead) d->longestGap = std::max(d->longestGap, now - *d->lastRead);
            d->lastRead = now;
        }
        const size_t frameBytes = sizeof(float) * static_cast<size_t>(d->channels);
        while (pa().pa_stream_readable_size(s) > 0) {
            const void* bytes = nullptr;
            size_t length = 0;
            if (pa().pa_stream_peek(s, &bytes, &length) < 0 || length == 0) break;
            d->deliveredBytes += static_cast<qint64>(length);
            if (!bytes) d->lostBytes += static_cast<qint64>(length);
            if (!d->closing && d->data) d->data(static_cast<const float*>(bytes), static_cast<qint64>(length / frameBytes));
            pa().pa_stream_drop(s);
        }
    }

    static void onDone(pa_stream*, int, void* self) { pa().pa_threaded_mainloop_signal(static_cast<Internals*>(self)->server->loop, 0); }
};

RecordStream::Account RecordStream::drain(double timeoutSeconds) {
    Account account;
    if (!m_server || !d->stream) return account;
    SoundServer::Internals& s = *m_server->d;
    const qint64 frameBytes = static_cast<qint64>(sizeof(float)) * d->channels;
    Lock lock(s.loop);
    const auto good = [&] { return !d->ended && s.good() && PA_STREAM_IS_GOOD(pa().pa_stream_get_state(d->stream)); };
    std::optional<qint64> recorded;
    if (good()) {
        // Corked, the stream records nothing more: what the server holds for it is all there is.
        d->corked = true;
        s.wait(pa().pa_stream_cork(d->stream, 1, &Internals::onDone, d.get()));
        if (good() && s.wait(pa().pa_stream_update_timing_info(d->stream, &Internals::onDone, d.get()))) {
            const pa_timing_info* info = pa().pa_stream_get_timing_info(d->stream);
            if (info && !info->write_index_corrupt) recorded = info->write_index;
        }
        if (recorded) {
            // What is left comes within milliseconds; a server that counts differently from the
            // data it sends must not hold every stop up, so a stretch without any data ends the
            // wait too.
            QElapsedTimer clock;
            QElapsedTimer quiet;
            clock.start();
            quiet.start();
            qint64 seen = d->deliveredBytes;
            while (d->deliveredBytes < *recorded && good() && clock.elapsed() < static_cast<qint64>(timeoutSeconds * 1000) &&
                   quiet.elapsed() < kDrainQuietMs) {
                // The loop thread delivers meanwhile.
                pa().pa_threaded_mainloop_unlock(s.loop);
                QThread::msleep(2);
                pa().pa_threaded_mainloop_lock(s.loop);
                if (d->deliveredBytes != seen) {
                    seen = d->deliveredBytes;
                    quiet.restart();
                }
            }
        }
    }
    account.deliveredFrames = d->deliveredBytes / frameBytes;
    account.serverFrames = recorded ? *recorded / frameBytes : account.deliveredFrames;
    account.lostFrames = d->lostBytes / frameBytes;
    account.longestGapSeconds = std::chrono::duration<double>(d->longestGap).count();
    account.complete = recorded && d->deliveredBytes >= *recorded;
    return account;
}

RecordStream::RecordStream() : d(std::make_unique<Internals>()) {}

RecordStream::~RecordStream() {
    if (!m_server || !d->stream) return;
    Lock lock(m_server->d->loop);
    d->closing = true;
    pa().pa_stream_set_read_callback(d->stream, nullptr, nullptr);
    pa().pa_stream_set_state_callback(d->stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa().pa_stream_get_state(d->stream))) pa().pa_stream_disconnect(d->stream);
    pa().pa_stream_unref(d->stream);
    d->stream = nullptr;
}

Expected<std::unique_ptr<RecordStream>> RecordStream::open(std::shared_ptr<SoundServer> server, const Source& source,
                                                           int channels, int sampleRate, double fragmentSeconds,
                                                           const QString& name, DataCallback data, EndCallback end) {
    if (!server) return unreachable();
    std::unique_ptr<RecordStream> result(new RecordStream);
    result->m_server = server;
    Internals& d = *result->d;
    SoundServer::Internals& s = *server->d;
    d.server = &s;
    d.channels = channels;
    d.data = std::move(data);

    Lock lock(s.loop);
    if (!s.good()) return unreachable();
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_FLOAT32LE;
    spec.rate = static_cast<uint32_t>(sampleRate);
    spec.channels = static_cast<uint8_t>(channels);
    pa_channel_map map;
    pa().pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    d.stream = pa().pa_stream_new(s.context, name.toUtf8().constData(), &spec, &map);
    if (!d.stream) return s.error();
    if (source.playbackStream && pa().pa_stream_set_monitor_stream(d.stream, *source.playbackStream) < 0) return s.error();
    pa().pa_stream_set_state_callback(d.stream, &Internals::onState, &d);
    pa().pa_stream_set_read_callback(d.stream, &Internals::onRead, &d);

    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa().pa_usec_to_bytes(static_cast<pa_usec_t>(fragmentSeconds * 1e6), &spec));
    const QByteArray device = source.device.toUtf8();
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
    if (pa().pa_stream_connect_record(d.stream, device.isEmpty() ? nullptr : device.constData(), &attr, flags) < 0) return s.error();
    for (;;) {
        const pa_stream_state_t state = pa().pa_stream_get_state(d.stream);
        if (state == PA_STREAM_READY) break;
        if (!PA_STREAM_IS_GOOD(state)) return s.error();
        pa().pa_threaded_mainloop_wait(s.loop);
    }
    // Only a stream that records can end; a failure before this point is open's own.
    d.end = std::move(end);
    return result;
}

// ---- Playback streams --------------------------------------------------------------------------

struct OutputStream::Internals {
    SoundServer::Internals* server = nullptr;
    pa_stream* stream = nullptr;
    int channels = 1;
    int rate = 44100;
    FailedCallback failed;
    bool ended = false;        // under the loop lock
    bool closing = false;      // under the loop lock
    bool interrupted = false;  // under the loop lock

    bool good() const { return stream && !ended && PA_STREAM_IS_GOOD(pa().pa_stream_get_state(stream)) && server->good(); }

    static void onState(pa_stream* s, void* self) {
        auto* d = static_cast<Internals*>(self);
        const pa_stream_state_t state = pa().pa_stream_get_state(s);
        if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && !d->closing && !d->ended) {
            d->ended = true;
            if (d->failed) d->failed(d->server->reason());
        }
        pa().pa_threaded_mainloop_signal(d->server->loop, 0);
    }
    static void onWritable(pa_stream*, size_t, void* self) {
        pa().pa_threaded_mainloop_signal(static_cast<Internals*>(self)->server->loop, 0);
    }
    static void onDone(pa_stream*, int, void* self) {
        pa().pa_threaded_mainloop_signal(static_cast<Internals*>(self)->server->loop, 0);
    }
    Error error() const { return ended ? fail(server->good() ? QStringLiteral("Die Wiedergabe wurde beendet.") : soundServerUnreachableText())
                                       : server->error(); }
};

OutputStream::OutputStream() : d(std::make_unique<Internals>()) {}

OutputStream::~OutputStream() {
    if (!m_server || !d->stream) return;
    Lock lock(m_server->d->loop);
    d->closing = true;
    pa().pa_stream_set_write_callback(d->stream, nullptr, nullptr);
    pa().pa_stream_set_state_callback(d->stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa().pa_stream_get_state(d->stream))) pa().pa_stream_disconnect(d->stream);
    pa().pa_stream_unref(d->stream);
    d->stream = nullptr;
}

Expected<std::unique_ptr<OutputStream>> OutputStream::open(std::shared_ptr<SoundServer> server, int channels,
                                                           int sampleRate, const QString& name, FailedCallback failed) {
    if (!server) return unreachable();
    std::unique_ptr<OutputStream> result(new OutputStream);
    result->m_server = server;
    Internals& d = *result->d;
    SoundServer::Internals& s = *server->d;
    d.server = &s;
    d.channels = channels;
    d.rate = sampleRate;

    Lock lock(s.loop);
    if (!s.good()) return unreachable();
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_FLOAT32LE;
    spec.rate = static_cast<uint32_t>(sampleRate);
    spec.channels = static_cast<uint8_t>(channels);
    pa_channel_map map;
    pa().pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    d.stream = pa().pa_stream_new(s.context, name.toUtf8().constData(), &spec, &map);
    if (!d.stream) return s.error();
    pa().pa_stream_set_state_callback(d.stream, &Internals::onState, &d);
    pa().pa_stream_set_write_callback(d.stream, &Internals::onWritable, &d);

    // About a quarter of a second ahead: enough against a busy machine, little to throw away on
    // a seek.
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa().pa_usec_to_bytes(250000, &spec));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                      PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                      PA_STREAM_NOT_MONOTONIC);
    if (pa().pa_stream_connect_playback(d.stream, nullptr, &attr, flags, nullptr, nullptr) < 0) return s.error();
    for (;;) {
        const pa_stream_state_t state = pa().pa_stream_get_state(d.stream);
        if (state == PA_STREAM_READY) break;
        if (!PA_STREAM_IS_GOOD(state)) return s.error();
        pa().pa_threaded_mainloop_wait(s.loop);
    }
    d.failed = std::move(failed);
    return result;
}

Status OutputStream::write(const float* interleaved, qint64 frames) {
    Lock lock(m_server->d->loop);
    const size_t frameBytes = sizeof(float) * static_cast<size_t>(d->channels);
    const auto* bytes = reinterpret_cast<const char*>(interleaved);
    size_t left = static_cast<size_t>(frames) * frameBytes;
    while (left > 0) {
        if (d->interrupted) return {};
        if (!d->good()) return d->error();
        const size_t room = pa().pa_stream_writable_size(d->stream);
        if (room == static_cast<size_t>(-1)) return d->error();
        if (room < frameBytes) {
            pa().pa_threaded_mainloop_wait(m_server->d->loop);
            continue;
        }
        const size_t n = std::min(left, room - room % frameBytes);
        if (pa().pa_stream_write(d->stream, bytes, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) return d->error();
        bytes += n;
        left -= n;
    }
    return {};
}

Status OutputStream::drain() {
    Lock lock(m_server->d->loop);
    if (d->interrupted) return {};
    if (!d->good()) return d->error();
    pa_operation* op = pa().pa_stream_drain(d->stream, &Internals::onDone, d.get());
    if (!op) return d->error();
    while (pa().pa_operation_get_state(op) == PA_OPERATION_RUNNING && !d->interrupted && d->good())
        pa().pa_threaded_mainloop_wait(m_server->d->loop);
    const bool done = pa().pa_operation_get_state(op) == PA_OPERATION_DONE;
    if (!done) pa().pa_operation_cancel(op);
    pa().pa_operation_unref(op);
    if (d->interrupted) return {};
    if (!done) return d->error();
    return {};
}

void OutputStream::interrupt() {
    Lock lock(m_server->d->loop);
    d->interrupted = true;
    pa().pa_threaded_mainloop_signal(m_server->d->loop, 0);
}

Status OutputStream::setCorked(bool corked) {
    Lock lock(m_server->d->loop);
    if (!d->good()) return d->error();
    pa_operation* op = pa().pa_stream_cork(d->stream, corked ? 1 : 0, &Internals::onDone, d.get());
    if (!op) return d->error();
    while (pa().pa_operation_get_state(op) == PA_OPERATION_RUNNING && d->good()) pa().pa_threaded_mainloop_wait(m_server->d->loop);
    pa().pa_operation_unref(op);
    if (!d->good()) return d->error();
    return {};
}

Expected<qint64> OutputStream::playedFrames() {
    Lock lock(m_server->d->loop);
    if (!d->good()) return d->error();
    pa_usec_t usec = 0;
    if (pa().pa_stream_get_time(d->stream, &usec) < 0) return qint64(0);  // no timing yet: nothing played
    return static_cast<qint64>(static_cast<double>(usec) * d->rate / 1e6);
}

int OutputStream::sampleRate() const { return d->rate; }

}  // namespace platform::audio
