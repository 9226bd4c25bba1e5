#pragma once
// The machinery under the microphone recorder and the system-audio capture: record streams of
// the sound server, read on a reading connection (the tracks' shared one, or the capture's own)
// whose thread runs at the sound clients' raised priority ("capture-reader"), fill a queue that only copies (the reading thread
// never waits for the disk), and one writer thread per capture ("capture-writer") encodes the
// queue into the segment file (fragmented AAC, so a crash loses at most the fragment being
// collected). The queue holds kQueueSeconds of audio, far more than the longest stall of the
// writer measured on a loaded machine; only beyond that is audio dropped, and counted. A stop
// first takes everything the sound server recorded, so the file ends where the server's
// recording ends.
//
// A capture opens its streams before its file exists: open() records into the queue at once,
// begin() makes the file and lets the writer write what waited. So a capture can record from
// the moment it is asked for while the capture draft that names its file is still being written.
//
// Two ways of turning streams into a track:
//   Single     one stream (the microphone, or the monitor of the default sink) written as it comes
//   Following  every playback stream of one application, followed as they come and go and
//              mixed on a time line that starts with the first buffer; stretches without any
//              stream become silence, so the track keeps time with the others.

#include "platform/audio/sound_server.h"
#include "platform/result.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace capture::detail {

inline constexpr int kSampleRate = 44100;
inline constexpr double kFragmentSeconds = 0.1;
inline constexpr double kQueueSeconds = 60.0;
// The code of a capture's failure to write its file (a full disk): what was written before stays.
inline constexpr const char* kWriteFailedCode = "writeFailed";

// One playback stream to record in the Following way, keyed by its sink-input index.
struct FollowedStream {
    quint32 key = 0;
    platform::audio::RecordStream::Source source;
};

// The connection the tracks of a capture record on: one for all of them, opened by the first
// that asks and kept while anything holds it and it is healthy, so that a track, or the next
// segment, starts without a connection of its own to set up.
platform::Expected<std::shared_ptr<platform::audio::SoundServer>> sharedRecordingConnection();
// That connection when it is open and healthy; never opens one.
std::shared_ptr<platform::audio::SoundServer> currentRecordingConnection();

// Threads of the captures' own for opening and stopping: a start never waits behind other
// blocking work of the program in the shared pool.
QThreadPool* capturePool();
template <class F>
auto runOnCaptureThread(F& fn) -> QCoro::Task<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    QFuture<R> future = QtConcurrent::run(capturePool(), fn);
    if constexpr (std::is_void_v<R>) co_await future;
    else co_return co_await future;
}

// Whether a capture opened ahead may make its file: true once the capture draft that names the
// file is written, false when it could not be (then the capture ends without a file). A default
// one lets the file be made at once.
using FileGate = std::shared_future<bool>;

struct StreamCaptureOptions {
    int channels = 2;
    // The connection to record on; without one the capture opens a reading connection of its own.
    std::shared_ptr<platform::audio::SoundServer> server;
    // Single: this source. Following: `follow` says which streams to record now; it is asked at
    // the start and again whenever the server's playback streams change (on the writer thread).
    std::optional<platform::audio::RecordStream::Source> single;
    std::function<platform::Expected<QList<FollowedStream>>(platform::audio::SoundServer&)> follow;
    // Create the file at the start (a recorder) rather than with the first buffer.
    bool createFileAtStart = false;
    QString streamName;
    // The track as the person knows it ("Mikrofon"): the messages about the file name it and its
    // folder, not the segment file.
    QString trackLabel;
};

// What the sound server recorded and what reached the file, for the log and the tests.
struct StreamCaptureAccount {
    qint64 serverFrames = 0;     // recorded by the server for the streams still open at the stop
    qint64 receivedFrames = 0;   // handed over by the sound server's thread (all streams)
    qint64 droppedFrames = 0;    // of those, what did not fit into the queue
    qint64 writtenFrames = 0;    // in the file, the silence that completes its last AAC frame included
    double longestWriterWaitSeconds = 0;  // the most audio that waited for the writer at one time
    double longestReadGapSeconds = 0;     // the longest time between two reads of one stream
    bool serverComplete = true;  // every open stream delivered all that its server recorded
};

// How a capture ended.
struct StreamCaptureOutcome {
    bool receivedSample = false;          // at least one buffer went into the file
    std::optional<QString> streamError;   // the stream or the connection failed
    std::optional<QString> writerError;   // the file could not be created or written
    bool fileKept = false;                // the file was finished, or kept up to its failure
    StreamCaptureAccount account;
};

class StreamCapture {
public:
    explicit StreamCapture(StreamCaptureOptions options);
    // Stops and finishes the file when still running.
    ~StreamCapture();
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

    // Called once, on the writer thread, when a stream or the connection fails.
    std::function<void(QString)> onStreamFailure;
    // Called once, on the writer thread, when the file cannot be created or written.
    std::function<void(QString)> onWriterFailure;

    // Blocking: connects, opens the first stream(s) and starts the writer thread, which keeps
    // what arrives until begin(). A missing connection fails with the code
    // "soundServerUnavailable" (or "libraryUnavailable"); after a failure nothing runs.
    platform::Status open();
    // Blocking: makes the file (at once when createFileAtStart, else with the first buffer) and
    // lets the writer write, from the first frame on. A file that cannot be created fails with
    // the code "fileUnavailable"; the capture then still has to be stopped.
    platform::Status begin(const QString& outputPath);
    // open() and begin(); after a failure nothing runs.
    platform::Status start(const QString& outputPath);
    // When the first streams began to record: the time of the file's first frame. Set by open().
    std::chrono::steady_clock::time_point openedAt() const;
    // Blocking: stops the streams, takes what the server still holds for them, writes what is
    // queued and finishes the file, on the disk when it returns. A file whose writer failed keeps
    // what it held up to its last whole fragment. Harmless when not started; after an open()
    // without begin() it writes nothing.
    StreamCaptureOutcome stop();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace capture::detail
