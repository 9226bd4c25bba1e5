#include "platform/audio/sound_server.h"

#include "platform/logging.h"
#include "platform/paths.h"

#include <pulse/pulseaudio.h>

#include <QByteArray>
#include <atomic>
#include <map>
#include <mutex>

namespace platform::audio {

QString soundServerUnreachableText() {
    return QStringLiteral("Der Audiodienst (PulseAudio oder PipeWire) ist nicht erreichbar.");
}

namespace {

Error unreachable() { return fail(soundServerUnreachableText(), QStringLiteral("soundServerUnavailable")); }

class Lock {
public:
    explicit Lock(pa_threaded_mainloop* loop) : m_loop(loop) { pa_threaded_mainloop_lock(m_loop); }
    ~Lock() { pa_threaded_mainloop_unlock(m_loop); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    pa_threaded_mainloop* m_loop;
};

QString property(const pa_proplist* list, const char* key) {
    const char* value = list ? pa_proplist_gets(list, key) : nullptr;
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

    bool good() const { return context && PA_CONTEXT_IS_GOOD(pa_context_get_state(context)); }
    QString reason() const {
        if (!good()) return soundServerUnreachableText();
        return QString::fromUtf8(pa_strerror(pa_context_errno(context)));
    }
    Error error() const { return good() ? fail(reason()) : unreachable(); }

    // Waits (lock held) until `op` is done; false when it was cancelled (the connection failed).
    bool wait(pa_operation* op) {
        if (!op) return false;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop);
        const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
        pa_operation_unref(op);
        return done;
    }

    static void onState(pa_context* c, void* self) {
        auto* d = static_cast<Internals*>(self);
        const pa_context_state_t state = pa_context_get_state(c);
        if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
            d->failed = true;
            if (!d->failureTold) {
                d->failureTold = true;
                qCInfo(lcAudio) << "sound server connection lost:" << pa_strerror(pa_context_errno(c));
                for (auto& [id, listener] : d->listeners) {
                    if (listener.failed) listener.failed(soundServerUnreachableText());
                }
            }
        }
        pa_threaded_mainloop_signal(d->loop, 0);
    }

    static void onEvent(pa_context*, pa_subscription_event_type_t, uint32_t, void* self) {
        auto* d = static_cast<Internals*>(self);
        for (auto& [id, listener] : d->listeners) {
            if (listener.changed) listener.changed();
        }
    }

    static void onSuccess(pa_context*, int, void* self) { pa_threaded_mainloop_signal(static_cast<Internals*>(self)->loop, 0); }
};

SoundServer::SoundServer() : d(std::make_unique<Internals>()) {}

SoundServer::~SoundServer() {
    if (d->loop && d->context) {
        {
            Lock lock(d->loop);
            pa_context_set_state_callback(d->context, nullptr, nullptr);
            pa_context_set_subscribe_callback(d->context, nullptr, nullptr);
            pa_context_disconnect(d->context);
        }
    }
    if (d->loop) pa_threaded_mainloop_stop(d->loop);
    if (d->context) pa_context_unref(d->context);
    if (d->loop) pa_threaded_mainloop_free(d->loop);
}

Expected<std::shared_ptr<SoundServer>> SoundServer::connect() {
    static std::mutex mutex;
    static std::weak_ptr<SoundServer> current;
    std::lock_guard guard(mutex);
    if (auto existing = current.lock(); existing && existing->isConnected()) return existing;

    std::shared_ptr<SoundServer> server(new SoundServer);
    Internals& d = *server->d;
    d.loop = pa_threaded_mainloop_new();
    if (!d.loop) return unreachable();
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, paths::kAppName);
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, paths::kAppId);
    d.context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(d.loop), paths::kAppName, props);
    pa_proplist_free(props);
    if (!d.context) return unreachable();
    pa_context_set_state_callback(d.context, &Internals::onState, &d);
    if (pa_threaded_mainloop_start(d.loop) < 0) return unreachable();
    {
        Lock lock(d.loop);
        // Never start a server of our own: only one that the desktop (or a test) runs counts.
        if (pa_context_connect(d.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return unreachable();
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(d.context);
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state)) return unreachable();
            pa_threaded_mainloop_wait(d.loop);
        }
        pa_context_set_subscribe_callback(d.context, &Internals::onEvent, &d);
        const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_CLIENT);
        if (!d.wait(pa_context_subscribe(d.context, mask, &Internals::onSuccess, &d))) return d.error();
    }
    current = server;
    return server;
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
        if (eol || !info) pa_threaded_mainloop_signal(c->d->loop, 0);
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
            pa_threaded_mainloop_signal(q->d->loop, 0);
        };
        if (!d->wait(pa_context_get_server_info(d->context, onServer, &q))) return d->error();
    }
    if (q.sink.isEmpty()) return std::optional<QString>();
    const QByteArray name = q.sink;
    auto monitors = collect(*d, &monitorOf, [&name](pa_context* c, pa_sink_info_cb_t cb, void* self) {
        return pa_context_get_sink_info_by_name(c, name.constData(), cb, self);
    });
    if (!monitors) return monitors.error();
    // Empty when the default names a sink that is gone.
    if (monitors->isEmpty() || monitors->first().isEmpty()) return std::optional<QString>();
    return std::optional<QString>(monitors->first());
}

Expected<QString> SoundServer::sinkMonitor(quint32 sink) {
    auto monitors = collect(*d, &monitorOf, [sink](pa_context* c, pa_sink_info_cb_t cb, void* self) {
        return pa_context_get_sink_info_by_index(c, sink, cb, self);
    });
    if (!monitors) return monitors.error();
    if (monitors->isEmpty() || monitors->first().isEmpty()) return fail(QStringLiteral("Der Audioausgang %1 ist nicht mehr vorhanden.").arg(sink));
    return monitors->first();
}

Expected<QList<SoundClient>> SoundServer::clients() { return collect(*d, &clientOf, &pa_context_get_client_info_list); }

Expected<QList<PlaybackStream>> SoundServer::playbackStreams() {
    return collect(*d, &streamOf, &pa_context_get_sink_input_info_list);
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

    static void onState(pa_stream* s, void* self) {
        auto* d = static_cast<Internals*>(self);
        const pa_stream_state_t state = pa_stream_get_state(s);
        if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && !d->closing && !d->ended && d->end) {
            d->ended = true;
            const bool connected = d->server->good();
            // A stream the server kills while the connection stays is one whose source went
            // away (the recorded playback stream ended or moved), not a failure.
            const bool removed = connected && pa_context_errno(d->server->context) == PA_ERR_KILLED;
            d->end(removed ? End::Removed : End::Failed, d->server->reason());
        }
        pa_threaded_mainloop_signal(d->server->loop, 0);
    }

    static void onRead(pa_stream* s, size_t, void* self) {
        auto* d = static_cast<Internals*>(self);
        const size_t frameBytes = sizeof(float) * static_cast<size_t>(d->channels);
        while (pa_stream_readable_size(s) > 0) {
            const void* bytes = nullptr;
            size_t length = 0;
            if (pa_stream_peek(s, &bytes, &length) < 0 || length == 0) break;
            if (!d->closing && d->data) d->data(static_cast<const float*>(bytes), static_cast<qint64>(length / frameBytes));
            pa_stream_drop(s);
        }
    }
};

RecordStream::RecordStream() : d(std::make_unique<Internals>()) {}

RecordStream::~RecordStream() {
    if (!m_server || !d->stream) return;
    Lock lock(m_server->d->loop);
    d->closing = true;
    pa_stream_set_read_callback(d->stream, nullptr, nullptr);
    pa_stream_set_state_callback(d->stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(d->stream))) pa_stream_disconnect(d->stream);
    pa_stream_unref(d->stream);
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
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    d.stream = pa_stream_new(s.context, name.toUtf8().constData(), &spec, &map);
    if (!d.stream) return s.error();
    if (source.playbackStream && pa_stream_set_monitor_stream(d.stream, *source.playbackStream) < 0) return s.error();
    pa_stream_set_state_callback(d.stream, &Internals::onState, &d);
    pa_stream_set_read_callback(d.stream, &Internals::onRead, &d);

    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(fragmentSeconds * 1e6), &spec));
    const QByteArray device = source.device.toUtf8();
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(d.stream, device.isEmpty() ? nullptr : device.constData(), &attr, flags) < 0) return s.error();
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(d.stream);
        if (state == PA_STREAM_READY) break;
        if (!PA_STREAM_IS_GOOD(state)) return s.error();
        pa_threaded_mainloop_wait(s.loop);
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

    bool good() const { return stream && !ended && PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) && server->good(); }

    static void onState(pa_stream* s, void* self) {
        auto* d = static_cast<Internals*>(self);
        const pa_stream_state_t state = pa_stream_get_state(s);
        if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && !d->closing && !d->ended) {
            d->ended = true;
            if (d->failed) d->failed(d->server->reason());
        }
        pa_threaded_mainloop_signal(d->server->loop, 0);
    }
    static void onWritable(pa_stream*, size_t, void* self) {
        pa_threaded_mainloop_signal(static_cast<Internals*>(self)->server->loop, 0);
    }
    static void onDone(pa_stream*, int, void* self) {
        pa_threaded_mainloop_signal(static_cast<Internals*>(self)->server->loop, 0);
    }
    Error error() const { return ended ? fail(server->good() ? QStringLiteral("Die Wiedergabe wurde beendet.") : soundServerUnreachableText())
                                       : server->error(); }
};

OutputStream::OutputStream() : d(std::make_unique<Internals>()) {}

OutputStream::~OutputStream() {
    if (!m_server || !d->stream) return;
    Lock lock(m_server->d->loop);
    d->closing = true;
    pa_stream_set_write_callback(d->stream, nullptr, nullptr);
    pa_stream_set_state_callback(d->stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(d->stream))) pa_stream_disconnect(d->stream);
    pa_stream_unref(d->stream);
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
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    d.stream = pa_stream_new(s.context, name.toUtf8().constData(), &spec, &map);
    if (!d.stream) return s.error();
    pa_stream_set_state_callback(d.stream, &Internals::onState, &d);
    pa_stream_set_write_callback(d.stream, &Internals::onWritable, &d);

    // About a quarter of a second ahead: enough against a busy machine, little to throw away on
    // a seek.
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(250000, &spec));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                      PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                      PA_STREAM_NOT_MONOTONIC);
    if (pa_stream_connect_playback(d.stream, nullptr, &attr, flags, nullptr, nullptr) < 0) return s.error();
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(d.stream);
        if (state == PA_STREAM_READY) break;
        if (!PA_STREAM_IS_GOOD(state)) return s.error();
        pa_threaded_mainloop_wait(s.loop);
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
        const size_t room = pa_stream_writable_size(d->stream);
        if (room == static_cast<size_t>(-1)) return d->error();
        if (room < frameBytes) {
            pa_threaded_mainloop_wait(m_server->d->loop);
            continue;
        }
        const size_t n = std::min(left, room - room % frameBytes);
        if (pa_stream_write(d->stream, bytes, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) return d->error();
        bytes += n;
        left -= n;
    }
    return {};
}

Status OutputStream::drain() {
    Lock lock(m_server->d->loop);
    if (d->interrupted) return {};
    if (!d->good()) return d->error();
    pa_operation* op = pa_stream_drain(d->stream, &Internals::onDone, d.get());
    if (!op) return d->error();
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && !d->interrupted && d->good())
        pa_threaded_mainloop_wait(m_server->d->loop);
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    if (d->interrupted) return {};
    if (!done) return d->error();
    return {};
}

void OutputStream::interrupt() {
    Lock lock(m_server->d->loop);
    d->interrupted = true;
    pa_threaded_mainloop_signal(m_server->d->loop, 0);
}

Status OutputStream::setCorked(bool corked) {
    Lock lock(m_server->d->loop);
    if (!d->good()) return d->error();
    pa_operation* op = pa_stream_cork(d->stream, corked ? 1 : 0, &Internals::onDone, d.get());
    if (!op) return d->error();
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && d->good()) pa_threaded_mainloop_wait(m_server->d->loop);
    pa_operation_unref(op);
    if (!d->good()) return d->error();
    return {};
}

Expected<qint64> OutputStream::playedFrames() {
    Lock lock(m_server->d->loop);
    if (!d->good()) return d->error();
    pa_usec_t usec = 0;
    if (pa_stream_get_time(d->stream, &usec) < 0) return qint64(0);  // no timing yet: nothing played
    return static_cast<qint64>(static_cast<double>(usec) * d->rate / 1e6);
}

int OutputStream::sampleRate() const { return d->rate; }

}  // namespace platform::audio
