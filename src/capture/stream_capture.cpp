/*
 * Turns what the sound server records into an AAC file, either from one source written back to
 * back or from an application's streams mixed on a common time line. The server's callbacks only
 * push events into a bounded queue; one writer thread takes them out in batches, opens and closes
 * streams, mixes and writes. open() starts the streams and the thread, begin() names the file and
 * lets the queue be written, and stop() joins the thread, drains the streams and finishes the file
 * on the caller's thread. After a failure of a stream or of the file nothing more is written, but
 * what the file already holds is kept.
 */
#include "capture/stream_capture.h"

#include "platform/audio/aac_writer.h"
#include "platform/logging.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <pthread.h>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace capture::detail {

using platform::audio::AacWriter;
using platform::audio::AacWriterOptions;
using platform::audio::RecordStream;
using platform::audio::SoundServer;
using Clock = std::chrono::steady_clock;

namespace {

// A stream that has delivered within this time is running; a longer pause starts it anew on
// the time line.
constexpr double kRunningSeconds = 0.5;
// How far the time line stays behind the clock, so buffers of running streams are not late.
constexpr double kMixLatencySeconds = 0.3;
// How long a stop waits for the audio the server still holds (normally a fragment or two).
constexpr double kDrainSeconds = 2.0;

// The time line of the Following way: streams are laid on it by the time their buffers arrive,
// added where they overlap, and silence fills what no stream covered.
class TimelineMixer {
public:
    TimelineMixer(int channels, int rate) : m_channels(channels), m_rate(rate) {}

    bool started() const { return m_started; }

    // Lays one buffer on the time line. A null `samples` is a stretch without audio: it moves the
    // stream on and leaves silence unless another stream covers it.
    void add(int stream, const float* samples, qint64 frames, Clock::time_point arrival) {
        if (frames <= 0) return;
        if (!m_started) {
            m_started = true;
            // A buffer arrives when its last frame is recorded, so the line begins one buffer
            // earlier. At a rate of 48000, a first buffer of 480 frames puts the origin 10 ms
            // before its arrival.
            m_origin = arrival - seconds(static_cast<double>(frames) / m_rate);
        }
        auto [it, fresh] = m_streams.try_emplace(stream);
        Lane& lane = it->second;
        const bool running = !fresh && arrival - lane.lastArrival < seconds(kRunningSeconds);
        // Only a new or resumed stream is placed by the clock, and never before what is written. A
        // running one continues at its own cursor, so uneven arrival times cut no gaps or overlaps
        // into its sound.
        if (!running) lane.cursor = std::max(m_written, position(arrival) - frames);
        lane.lastArrival = arrival;
        // With 1000 frames written, a cursor at 900 and a buffer of 480, skip is 100: the first
        // 100 frames are lost and the other 380 go to offset 0.
        qint64 skip = std::max<qint64>(0, m_written - lane.cursor);  // already written: too late
        if (skip >= frames) {
            // The cursor moves on even when the whole buffer is too late; otherwise the stream's
            // next buffers would land too early on the line.
            lane.cursor += frames;
            return;
        }
        const qint64 offset = lane.cursor + skip - m_written;
        const qint64 count = frames - skip;
        const size_t need = m_base + static_cast<size_t>((offset + count) * m_channels);
        if (m_pending.size() < need) m_pending.resize(need, 0.0f);
        if (samples) {
            const float* from = samples + skip * m_channels;
            float* to = m_pending.data() + m_base + offset * m_channels;
            // Added without a limit, so the sum of loud streams can go beyond the range of a
            // single one.
            for (qint64 i = 0; i < count * m_channels; ++i) to[i] += from[i];
        }
        lane.cursor += frames;
    }

    // Frames that can be written now: up to the clock minus the latency, and not past a running
    // stream whose next buffer is still to come.
    qint64 ready(Clock::time_point now) const {
        if (!m_started) return 0;
        // Example at a rate of 48000, one second after the origin: 48000 less 14400 gives 33600. A
        // running stream whose cursor is at 30000 lowers that to 30000; with 28800 already
        // written, 1200 frames are ready.
        qint64 limit = position(now) - static_cast<qint64>(kMixLatencySeconds * m_rate);
        for (const auto& [id, lane] : m_streams) {
            // A stream quiet for half a second no longer holds the line back, so a paused player
            // cannot stop the others from being written.
            if (now - lane.lastArrival < seconds(kRunningSeconds)) limit = std::min(limit, lane.cursor);
        }
        return std::max<qint64>(0, limit - m_written);
    }

    // Everything up to `end` (the stop), and whatever streams delivered beyond it.
    qint64 remaining(Clock::time_point end) const {
        if (!m_started) return 0;
        // No latency is taken off here, since no later buffer will come. With the stop at 10.0 s,
        // 9.7 s written and one stream reaching 10.02 s, 0.32 s remain.
        qint64 last = position(end);
        for (const auto& [id, lane] : m_streams) last = std::max(last, lane.cursor);
        return std::max<qint64>(0, last - m_written);
    }

    void take(qint64 frames, std::vector<float>& out) {
        const size_t n = static_cast<size_t>(frames * m_channels);
        // Filled with zeros first: where m_pending holds fewer frames than asked for, the rest of
        // `out` is the silence of the time line.
        out.assign(n, 0.0f);
        const size_t available = std::min(n, m_pending.size() - m_base);
        std::copy_n(m_pending.begin() + static_cast<std::ptrdiff_t>(m_base), available, out.begin());
        m_base += available;
        if (m_base == m_pending.size()) {
            m_pending.clear();
            m_base = 0;
        } else if (m_base > m_pending.size() / 2) {
            // The used front is erased only once it is more than half of the buffer, so the
            // samples are not moved at every call.
            m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(m_base));
            m_base = 0;
        }
        // Counts the silence too. When `frames` goes beyond m_pending, the buffer was emptied
        // above, so its start still stands for frame m_written.
        m_written += frames;
    }

    // Drops only the stream's cursor; what it already laid on the line stays in m_pending and is
    // still written.
    void forget(int stream) { m_streams.erase(stream); }

private:
    struct Lane {
        // The frame of the time line at which this stream's next buffer goes while it is running.
        qint64 cursor = 0;
        Clock::time_point lastArrival;
    };
    static Clock::duration seconds(double s) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
    }
    qint64 position(Clock::time_point t) const {
        return std::llround(std::chrono::duration<double>(t - m_origin).count() * m_rate);
    }

    int m_channels;
    int m_rate;
    bool m_started = false;
    Clock::time_point m_origin;
    qint64 m_written = 0;
    std::vector<float> m_pending;  // from m_base on: the frames from m_written on
    size_t m_base = 0;
    std::map<int, Lane> m_streams;
};

}  // namespace

namespace {
std::mutex connectionMutex;
// Weak, so that the connection lasts only as long as someone outside holds it.
std::weak_ptr<SoundServer> connection;
}  // namespace

// The lock is held while connecting, so two tracks starting together get one connection: the
// second waits and finds the first one's. A lost connection is replaced here, while its holders
// keep the old object.
platform::Expected<std::shared_ptr<SoundServer>> sharedRecordingConnection() {
    std::lock_guard guard(connectionMutex);
    if (auto existing = connection.lock(); existing && existing->isConnected()) return existing;
    auto opened = SoundServer::connectForRecording(QStringLiteral("capture-reader"));
    if (opened) connection = *opened;
    return opened;
}

// Never connects by itself and gives null without a live connection. It can still wait for the
// mutex while sharedRecordingConnection is connecting.
std::shared_ptr<SoundServer> currentRecordingConnection() {
    std::lock_guard guard(connectionMutex);
    auto existing = connection.lock();
    return existing && existing->isConnected() ? existing : nullptr;
}

// Made at the first call and never deleted, so no destructor waits for its threads when the
// program ends.
QThreadPool* capturePool() {
    // Three tracks start at once, and as many may still be stopping.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool();
        p->setMaxThreadCount(6);
        return p;
    }();
    return pool;
}

// The writer thread shares ownership of this object, but the stream and listener callbacks hold a
// plain pointer to it. Streams must therefore be closed and the listener removed before it goes.
struct StreamCapture::State {
    StreamCaptureOptions options;
    QString path;
    std::shared_ptr<SoundServer> server;

    // ---- Shared with the sound server's thread ------------------------------------------
    struct Event {
        // Ended is a stream that was removed, Failed a stream or the whole connection that broke,
        // and Rescan a change on the server that may concern the followed streams.
        enum class Kind { Data, Ended, Failed, Rescan } kind = Kind::Data;
        int stream = 0;
        std::vector<float> samples;  // empty with frames > 0: a stretch the server lost
        qint64 frames = 0;
        Clock::time_point arrival;
        QString message;
    };
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Event> events;
    // Frames of Data events waiting in the queue, all streams together; push adds and run
    // subtracts, both under the mutex.
    qint64 queuedFrames = 0;
    qint64 mostQueuedFrames = 0;
    qint64 receivedFrames = 0;
    qint64 droppedFrames = 0;
    bool rescanQueued = false;
    bool stopRequested = false;
    Clock::time_point stopTime;
    bool stopped = false;  // stop() has run: the file is complete and stays as it is
    bool released = false;  // begin() has run: the writer may write
    Clock::time_point openedAt;

    // ---- Writer thread only (and start/stop before and after it runs) ----------------------
    std::thread writer;
    std::map<int, std::unique_ptr<RecordStream>> streams;  // by our own stream number
    std::map<quint32, int> followed;                       // sink-input key -> stream number
    // Numbers start at 1 and are not used again. Stream 0 in an event means the connection itself,
    // and a late event of a closed stream cannot be taken for one of a newer stream.
    int nextStream = 1;
    int listener = 0;
    std::unique_ptr<AacWriter> file;
    std::optional<TimelineMixer> mixer;
    StreamCaptureOutcome outcome;
    bool streamFailureTold = false;
    bool writerFailureTold = false;
    std::function<void(QString)> onStreamFailure;
    std::function<void(QString)> onWriterFailure;

    // Called on the server's thread, so it must stay short. Only audio can be dropped for lack of
    // room; an end or a failure always gets in.
    void push(Event event) {
        {
            std::lock_guard lock(mutex);
            if (event.kind == Event::Kind::Data) {
                receivedFrames += event.frames;
                // The limit covers all streams together, and a buffer that does not fit is dropped
                // whole. receivedFrames has counted it already, so received less dropped is what
                // was queued.
                if (queuedFrames + event.frames > static_cast<qint64>(kQueueSeconds * kSampleRate)) {
                    droppedFrames += event.frames;
                    return;
                }
                queuedFrames += event.frames;
                mostQueuedFrames = std::max(mostQueuedFrames, queuedFrames);
            } else if (event.kind == Event::Kind::Rescan) {
                // One waiting Rescan is enough, because it lists everything anew. The writer
                // clears the flag when taking it out, before listing, so a change during the
                // listing queues another.
                if (rescanQueued) return;
                rescanQueued = true;
            }
            events.push_back(std::move(event));
        }
        wake.notify_one();
    }

    platform::Expected<std::unique_ptr<RecordStream>> openStream(int number, const RecordStream::Source& source) {
        const int channels = options.channels;
        // Both callbacks run on the server's thread: they only queue.
        auto data = [this, number, channels](const float* samples, qint64 frames) {
            Event e;
            e.kind = Event::Kind::Data;
            e.stream = number;
            e.frames = frames;
            // Stamped here and not when the writer takes the event: the mixer places streams by
            // this time, and a wait in the queue must not shift them.
            e.arrival = Clock::now();
            if (samples) e.samples.assign(samples, samples + frames * channels);
            push(std::move(e));
        };
        auto end = [this, number](RecordStream::End how, const QString& message) {
            Event e;
            e.kind = how == RecordStream::End::Removed ? Event::Kind::Ended : Event::Kind::Failed;
            e.stream = number;
            e.message = message;
            push(std::move(e));
        };
        return RecordStream::open(server, source, channels, kSampleRate, kFragmentSeconds, options.streamName, data, end);
    }

    platform::Status createFile() {
        AacWriterOptions o;
        o.channels = options.channels;
        o.sampleRate = kSampleRate;
        // Fragments let a file whose writing broke off end at its last whole fragment, which
        // stop() relies on when it keeps a failed file.
        o.layout = AacWriterOptions::Layout::Fragmented;
        if (!options.trackLabel.isEmpty()) {
            o.nameInMessages = QStringLiteral("der Spur „%1“ im Ordner „%2“").arg(options.trackLabel, QFileInfo(path).absoluteDir().dirName());
        }
        auto created = AacWriter::create(path, o);
        if (!created) return created.error();
        file = std::move(*created);
        return {};
    }

    // Keeps the first message and tells the callback once. While the capture runs this is the
    // writer thread, so the callback must not call stop() directly: the thread would join itself.
    void writerFailed(const QString& message) {
        if (!outcome.writerError) outcome.writerError = message;
        if (!writerFailureTold) {
            writerFailureTold = true;
            qCWarning(lcCapture).noquote() << "capture file failed:" << message;
            if (onWriterFailure) onWriterFailure(message);
        }
    }

    void streamFailed(const QString& message) {
        outcome.streamError = message;  // a later failure replaces an earlier one
        if (!streamFailureTold) {
            streamFailureTold = true;
            qCWarning(lcCapture).noquote() << "capture stream failed:" << message;
            if (onStreamFailure) onStreamFailure(message);
        }
    }

    // Both errors are final for the capture. The queue is still emptied afterwards, but its audio
    // is discarded.
    bool failed() const { return outcome.streamError || outcome.writerError; }

    // Writes frames to the file, creating it with the first ones.
    void write(const float* samples, qint64 frames) {
        if (failed() || frames <= 0) return;
        // Without createFileAtStart, a capture that never delivers a frame leaves no file behind.
        if (!file) {
            if (auto created = createFile(); !created) {
                writerFailed(created.errorMessage());
                return;
            }
        }
        const auto written = samples ? file->write(samples, frames) : file->writeSilence(frames);
        if (!written) {
            writerFailed(written.errorMessage());
            return;
        }
        // Silence counts as well, so this says that frames were written, not that something could
        // be heard.
        outcome.receivedSample = true;
    }

    void closeStream(int number) {
        streams.erase(number);  // not on the server's thread: this is the writer thread
        // The map is keyed by the server's key, hence the search by number. With the entry gone, a
        // later rescan may open that key again.
        for (auto it = followed.begin(); it != followed.end(); ++it) {
            if (it->second == number) {
                followed.erase(it);
                break;
            }
        }
        if (mixer) mixer->forget(number);
    }

    // Opens streams the application has gained; streams it lost end by themselves.
    void rescan() {
        if (!options.follow || failed()) return;
        auto wanted = options.follow(*server);
        if (!wanted) {
            // A listing that fails on a live connection is passed over, and the next Rescan tries
            // again; only a lost connection ends the capture.
            if (!server->isConnected()) streamFailed(wanted.errorMessage());
            return;
        }
        openFollowed(*wanted);
    }

    void openFollowed(const QList<FollowedStream>& wanted) {
        for (const FollowedStream& f : wanted) {
            // Makes repeated listings harmless: a stream that is already open is neither opened
            // twice nor interrupted.
            if (followed.contains(f.key)) continue;
            const int number = nextStream++;
            auto opened = openStream(number, f.source);
            if (!opened) {
                // The stream may have ended between the listing and the opening.
                if (!server->isConnected()) streamFailed(opened.errorMessage());
                continue;
            }
            streams[number] = std::move(*opened);
            followed[f.key] = number;
        }
    }

    // Runs on the writer thread, and in stop() for the audio left over once that thread has ended.
    void handle(Event& e) {
        switch (e.kind) {
        case Event::Kind::Data: {
            if (failed()) return;
            const float* samples = e.samples.empty() ? nullptr : e.samples.data();
            if (mixer) mixer->add(e.stream, samples, e.frames, e.arrival);
            else write(samples, e.frames);
            return;
        }
        case Event::Kind::Ended:
            closeStream(e.stream);
            // An application may end one stream and open another, so this is no failure in the
            // Following way; the new listing picks up a successor.
            if (options.follow) rescan();
            else streamFailed(e.message);  // the one source of a Single capture went away
            return;
        case Event::Kind::Failed:
            // For a failed connection the number is 0 and nothing is closed here; streams still
            // open are closed by stop().
            closeStream(e.stream);
            streamFailed(e.message);
            return;
        case Event::Kind::Rescan:
            rescan();
            return;
        }
    }

    void flushMixer(qint64 frames) {
        if (!mixer || frames <= 0 || failed()) return;
        std::vector<float> out;
        mixer->take(frames, out);
        write(out.data(), frames);
    }

    platform::Status openFirst(State* self) {
        // The listener comes before the first listing, so a stream that appears in between queues
        // a Rescan instead of being missed.
        listener = server->addListener(
            [self] {
                Event e;
                e.kind = Event::Kind::Rescan;
                self->push(std::move(e));
            },
            [self](QString message) {
                Event e;
                e.kind = Event::Kind::Failed;
                e.message = std::move(message);
                self->push(std::move(e));
            });
        if (options.follow) {
            mixer.emplace(options.channels, kSampleRate);
            auto wanted = options.follow(*server);
            if (!wanted) return wanted.error();
            openFollowed(*wanted);
            // openFollowed returns nothing, so a connection lost while opening shows only here.
            // Finding no stream at all is no failure: the capture then starts with silence and
            // waits for one.
            if (outcome.streamError) return platform::fail(*outcome.streamError);
        } else if (options.single) {
            const int number = nextStream++;
            auto opened = openStream(number, *options.single);
            if (!opened) return opened.error();
            streams[number] = std::move(*opened);
        }
        return {};
    }

    void run() {
        std::vector<Event> batch;
        for (;;) {
            bool stopping = false;
            {
                std::unique_lock lock(mutex);
                // Until the file may be written, what arrives waits in the queue.
                wake.wait(lock, [this] { return released || stopRequested; });
                // Stopped before begin() allowed a file: the queue is left as it is, and stop()
                // throws it away.
                if (!released) return;
                const auto hasWork = [this] { return !events.empty() || stopRequested; };
                // The time line moves with the clock even when no stream delivers, so the mixer
                // needs a regular pass to write silence. A single source has work only when an
                // event comes.
                if (mixer) wake.wait_for(lock, std::chrono::milliseconds(100), hasWork);
                else wake.wait(lock, hasWork);
                // Everything is moved out under the lock and handled after it, so the server's
                // thread never waits for encoding or the disk.
                while (!events.empty()) {
                    Event& front = events.front();
                    if (front.kind == Event::Kind::Data) queuedFrames -= front.frames;
                    if (front.kind == Event::Kind::Rescan) rescanQueued = false;
                    batch.push_back(std::move(front));
                    events.pop_front();
                }
                // Read under the same lock that emptied the queue, so all that was queued before
                // the stop is handled before the loop ends.
                stopping = stopRequested;
            }
            for (Event& e : batch) handle(e);
            batch.clear();
            // Only after the whole batch, so that buffers of different streams for the same moment
            // are added together before that moment is written.
            if (mixer) flushMixer(mixer->ready(Clock::now()));
            if (stopping) break;
        }
    }
};

StreamCapture::StreamCapture(StreamCaptureOptions options) : m_state(std::make_shared<State>()) {
    m_state->options = std::move(options);
}

StreamCapture::~StreamCapture() { stop(); }

// The failure callbacks must be set before this call, as they are copied here. Audio gathers in
// the queue from now on, and if begin() comes later than the queue's limit allows, the newest
// buffers are dropped.
platform::Status StreamCapture::open() {
    State& s = *m_state;
    if (s.options.server) {
        s.server = s.options.server;
    } else {
        // A connection of its own, which sharedRecordingConnection does not hand to others.
        auto server = SoundServer::connectForRecording(QStringLiteral("capture-reader"));
        if (!server) return server.error();
        s.server = std::move(*server);
    }
    s.onStreamFailure = onStreamFailure;
    s.onWriterFailure = onWriterFailure;
    const platform::Status opened = s.openFirst(m_state.get());
    if (!opened) {
        // Nothing runs: the listener goes and the streams close.
        if (s.listener) s.server->removeListener(s.listener);
        s.listener = 0;
        s.streams.clear();
        s.followed.clear();
        // Without a server, begin() refuses and stop() returns an empty outcome, as for a capture
        // that was never opened.
        s.server.reset();
        s.outcome = {};
        return opened;
    }
    // The server records a stream from its creation on, which the open has just confirmed.
    s.openedAt = Clock::now();
    s.writer = std::thread([state = m_state] { state->run(); });
    ::pthread_setname_np(s.writer.native_handle(), "capture-writer");
    return {};
}

// Allows the writer to write, beginning with what has been queued since open(). When it fails, the
// streams and the thread still run, and the caller has to stop the capture.
platform::Status StreamCapture::begin(const QString& outputPath) {
    State& s = *m_state;
    if (!s.server) return platform::fail(QStringLiteral("capture not open"));
    s.path = outputPath;
    if (s.options.createFileAtStart) {
        // Reports an unusable path to the caller right away; otherwise it would show with the
        // first frames, through onWriterFailure. The writer does not touch `file` yet, as it still
        // waits for `released`.
        if (auto created = s.createFile(); !created) return platform::fail(created.errorMessage(), QStringLiteral("fileUnavailable"));
    }
    {
        std::lock_guard lock(s.mutex);
        // Set after the path and the file, under the mutex, so the writer sees both complete once
        // it wakes.
        s.released = true;
    }
    s.wake.notify_one();
    return {};
}

platform::Status StreamCapture::start(const QString& outputPath) {
    if (auto opened = open(); !opened) return opened;
    if (auto begun = begin(outputPath); !begun) {
        stop();
        return begun;
    }
    return {};
}

std::chrono::steady_clock::time_point StreamCapture::openedAt() const { return m_state->openedAt; }

// Gives the outcome once; a further call, such as the destructor's, returns an empty one. It
// blocks while the writer finishes its batch and the streams drain.
StreamCaptureOutcome StreamCapture::stop() {
    State& s = *m_state;
    if (s.stopped) return {};
    s.stopped = true;
    if (!s.server) return {};  // never started, or its start failed
    if (s.server && s.listener) {
        s.server->removeListener(s.listener);
        s.listener = 0;
    }
    bool released = false;
    if (s.writer.joinable()) {
        {
            std::lock_guard lock(s.mutex);
            s.stopRequested = true;
            // Taken before the draining, so the time it takes adds no silence to the end of a
            // mixed track.
            s.stopTime = Clock::now();
            released = s.released;
        }
        s.wake.notify_one();
        // From here on this thread alone uses the streams, the mixer and the file, so the steps
        // below need no lock for them.
        s.writer.join();
    }
    // Each stream stops recording and hands over what the server still holds for it; then no
    // stream delivers any more. What they queued is written below.
    StreamCaptureAccount& account = s.outcome.account;
    for (auto& [number, stream] : s.streams) {
        // Streams drain one after another, so three of them can take up to 6 s. Those closed
        // during the capture are no longer in the map, and serverFrames does not include them.
        const RecordStream::Account drained = stream->drain(kDrainSeconds);
        account.serverFrames += drained.serverFrames;
        account.serverComplete = account.serverComplete && drained.complete;
        account.longestReadGapSeconds = std::max(account.longestReadGapSeconds, drained.longestGapSeconds);
    }
    // Must come before the queue is read below without the lock, since closing the streams ends
    // their callbacks.
    s.streams.clear();
    s.followed.clear();
    if (!released) s.events.clear();  // never to be written: its file was not allowed
    // Ended and Rescan are passed over, because handling them could open new streams in a capture
    // that is closing.
    for (State::Event& e : s.events) {
        if (e.kind == State::Event::Kind::Data) s.handle(e);
        else if (e.kind == State::Event::Kind::Failed) s.streamFailed(e.message);
    }
    s.events.clear();
    s.queuedFrames = 0;
    if (s.mixer && released) s.flushMixer(s.mixer->remaining(s.stopTime));
    // A stream that failed ended before the stop: what the server recorded after is not known.
    if (s.outcome.streamError) account.serverComplete = false;
    account.receivedFrames = s.receivedFrames;
    account.droppedFrames = s.droppedFrames;
    // The fullest queue expressed as seconds of audio. Streams add up: two that each had one
    // second waiting give 2 s.
    account.longestWriterWaitSeconds = static_cast<double>(s.mostQueuedFrames) / kSampleRate;
    if (s.file) {
        // Two separate conditions and not an else: a finish() that fails sets writerError, and the
        // file must then be kept as written too.
        if (!s.outcome.writerError) {
            if (auto finished = s.file->finish(); !finished) s.writerFailed(finished.errorMessage());
        }
        // What reached the disk before a failure (a full disk) is the recording up to then.
        if (s.outcome.writerError) s.file->keepWritten();
        s.outcome.fileKept = true;
        account.writtenFrames = s.file->framesWritten();
        s.file.reset();
    }
    const QString summary = QStringLiteral("capture \"%1\": %2 frames from the sound server, %3 received, %4 in the file; "
                                           "longest wait for the writer %5 s, longest gap in reading %6 s%7")
                                .arg(s.options.streamName)
                                .arg(account.serverFrames)
                                .arg(account.receivedFrames)
                                .arg(account.writtenFrames)
                                .arg(account.longestWriterWaitSeconds, 0, 'f', 2)
                                .arg(account.longestReadGapSeconds, 0, 'f', 2)
                                .arg(s.outcome.writerError    ? QStringLiteral(" (writing failed: the file ends at its last whole fragment)")
                                     : s.outcome.streamError  ? QStringLiteral(" (the stream failed before the stop)")
                                     : account.serverComplete ? QString()
                                                              : QStringLiteral(" (the server's last part did not arrive)"));
    if (account.droppedFrames > 0) {
        qCWarning(lcCapture).noquote() << "capture could not keep up; frames dropped:" << account.droppedFrames << "-" << summary;
    } else {
        qCInfo(lcCapture).noquote() << "frames dropped: 0 -" << summary;
    }
    // Gives up this capture's hold on the connection, which stays open as long as someone else
    // shares it.
    s.server.reset();
    return std::exchange(s.outcome, StreamCaptureOutcome{});
}

}  // namespace capture::detail
