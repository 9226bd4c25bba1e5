#pragma once
// The desktop's sound server (PulseAudio, or PipeWire's PulseAudio service) as the capture sees
// it: one connection per process on a thread of its own, the playback streams and the clients
// that own them, and record streams of a device or of one playback stream.
//
// Every call below blocks until the server has answered and may come from any thread except
// the connection's own; callbacks run on the connection's thread and must not block or call
// back into this layer (hand the work to a thread of your own).
//
// libpulse is opened at the first connection, not linked: without it (or with one too old for
// a function used here) every connection fails with the German sentence of
// platform::failures::libraryText and the code "libraryUnavailable".

#include "platform/result.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace platform::audio {

// "Der Audiodienst (PulseAudio oder PipeWire) ist nicht erreichbar."
QString soundServerUnreachableText();

struct SoundClient {
    quint32 index = 0;
    qint64 processID = 0;   // "application.process.id"; 0 when the client does not tell
    QString identifier;     // "application.id", else "application.process.binary"
    QString name;           // "application.name"
};

// A playback stream (a sink input).
struct PlaybackStream {
    quint32 index = 0;
    std::optional<quint32> client;
    quint32 sink = 0;
};

class SoundServer {
public:
    // The process's connection: the one in use while it is healthy, else a new one. Fails with
    // soundServerUnreachableText() (code "soundServerUnavailable") when no server answers.
    static Expected<std::shared_ptr<SoundServer>> connect();
    // A connection of the caller's own, for record streams that must not lose audio: its thread
    // (named `threadName`) runs at the priority the sound server's own clients use where the
    // system allows it (real-time through the scheduler or rtkit, else a raised nice level,
    // else normal; the log says which), so that reading keeps pace whatever else the machine
    // does. Its callbacks must only copy and hand on.
    static Expected<std::shared_ptr<SoundServer>> connectForRecording(const QString& threadName);
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // False once the connection has failed (the server went away); it does not come back.
    bool isConnected() const;

    // The monitor source of the default sink (all that is played), or absent when there is no
    // default sink.
    Expected<std::optional<QString>> defaultSinkMonitor();
    // The monitor source of one sink.
    Expected<QString> sinkMonitor(quint32 sink);
    Expected<QList<SoundClient>> clients();
    Expected<QList<PlaybackStream>> playbackStreams();

    // `changed` runs whenever a playback stream or a client appears, changes or goes; `failed`
    // once when the connection fails. Both on the connection's thread. The returned number
    // removes them again (removeListener returns after any running call of them).
    int addListener(std::function<void()> changed, std::function<void(QString)> failed);
    void removeListener(int id);

    struct Internals;

private:
    friend class RecordStream;
    friend class OutputStream;
    SoundServer();
    static Expected<std::shared_ptr<SoundServer>> open(const QString& threadName, bool forRecording);
    std::unique_ptr<Internals> d;
};

// One record stream: 32-bit float samples at the asked rate and channel count, delivered in
// pieces of about `fragmentSeconds`.
class RecordStream {
public:
    enum class End {
        Failed,   // the stream or the whole connection failed
        Removed,  // the server ended it because what it records went away (a playback stream ended)
    };
    // `frames` frames of interleaved samples; `samples` is null for a stretch the server lost
    // (to be taken as silence).
    using DataCallback = std::function<void(const float* samples, qint64 frames)>;
    using EndCallback = std::function<void(End end, const QString& message)>;

    struct Source {
        QString device;                         // a source name; empty for the default source
        std::optional<quint32> playbackStream;  // record only this sink input (device: its sink's monitor)
    };

    // Returns once the stream records; fails with the server's reason.
    static Expected<std::unique_ptr<RecordStream>> open(std::shared_ptr<SoundServer> server, const Source& source,
                                                        int channels, int sampleRate, double fragmentSeconds,
                                                        const QString& name, DataCallback data, EndCallback end);
    // What a stream recorded, as the server and as this side count it.
    struct Account {
        qint64 serverFrames = 0;     // the frames the server put into the stream (its write index)
        qint64 deliveredFrames = 0;  // the frames handed to the data callback, lost stretches included
        qint64 lostFrames = 0;       // of those, stretches the server lost (handed on as null)
        double longestGapSeconds = 0;  // the longest time between two deliveries
        bool complete = false;       // everything the server recorded was delivered
    };
    // Stops recording (corks the stream) and waits, up to `timeoutSeconds`, until everything the
    // server recorded before has reached the data callback. The stream stays open; its data
    // callback may run during the wait.
    Account drain(double timeoutSeconds);

    // Disconnects; once it returns no callback of this stream runs any more.
    ~RecordStream();
    RecordStream(const RecordStream&) = delete;
    RecordStream& operator=(const RecordStream&) = delete;

    struct Internals;

private:
    RecordStream();
    std::shared_ptr<SoundServer> m_server;
    std::unique_ptr<Internals> d;
};

// One playback stream: interleaved 32-bit float samples at a fixed rate and channel count, played
// on the default output. The played position is what the server reports as played, so it stays
// sample-exact however far ahead the writer is.
class OutputStream {
public:
    // Runs once on the connection's thread when the stream or the connection fails.
    using FailedCallback = std::function<void(const QString& message)>;

    // Fails when there is no server, no output to play on, or the server refuses the stream.
    // The stream starts corked: nothing plays until setCorked(false).
    static Expected<std::unique_ptr<OutputStream>> open(std::shared_ptr<SoundServer> server, int channels,
                                                        int sampleRate, const QString& name, FailedCallback failed);
    ~OutputStream();
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    // Hands `frames` frames to the server, waiting while its buffer is full. Returns early (ok)
    // once interrupt() was called; fails when the stream failed.
    Status write(const float* interleaved, qint64 frames);
    // Waits until everything written has been played (or interrupt(), or a failure).
    Status drain();
    // Makes a waiting write() or drain() return; later ones return at once.
    void interrupt();

    Status setCorked(bool corked);
    // Frames played since the stream was opened, as the server reports them.
    Expected<qint64> playedFrames();
    int sampleRate() const;

    struct Internals;

private:
    OutputStream();
    std::shared_ptr<SoundServer> m_server;
    std::unique_ptr<Internals> d;
};

}  // namespace platform::audio
