#pragma once
// Writes float PCM as AAC-LC in an M4A file (FFmpeg's own "aac" encoder and its "ipod" muxer).
//
// Two layouts:
//   Faststart   a plain M4A with its index in front, written when finish() is called; the file
//               is usable only after that.
//   Fragmented  one self-contained fragment per second of audio, each written to disk as soon
//               as it is complete (the index goes out with the first one; the file is empty
//               until then). A process that dies while writing leaves a file that decodes up to
//               the last finished fragment; this is the layout of files that must survive a
//               crash (capture segments). finish() completes the last frame with silence, so
//               the file holds framesWritten() frames, a multiple of 1024.
//
// Input is interleaved float samples at the writer's sample rate (readers of other files
// resample with PcmReader first); samples beyond full scale are clipped to it and NaN is written
// as silence. The bit rate is per channel.

#include "platform/result.h"

#include <QString>
#include <memory>

namespace platform::audio {

struct AacWriterOptions {
    enum class Layout { Faststart, Fragmented };
    int channels = 2;  // 1 or 2
    int sampleRate = 44100;
    int bitRatePerChannel = 64000;
    Layout layout = Layout::Faststart;
    // Length of one fragment of the fragmented layout.
    double fragmentSeconds = 1.0;
    // Permissions of the new file.
    int fileMode = 0600;
    // What the messages call the file, after "Die Audiodatei" ("der Spur „Mikrofon“"); its own
    // name when empty. A file of the program's own (a segment, a temporary file) is named by what
    // it holds for the person.
    QString nameInMessages;
};

class AacWriter {
public:
    // Creates (or truncates) the file at `path` and writes its header. A symbolic link at the
    // path is refused, never followed.
    static Expected<std::unique_ptr<AacWriter>> create(const QString& path, const AacWriterOptions& options);

    // Without finish() or discard() the file is closed as it stands: a fragmented file keeps
    // every finished fragment, a faststart file is unusable.
    ~AacWriter();
    AacWriter(const AacWriter&) = delete;
    AacWriter& operator=(const AacWriter&) = delete;

    // Appends `frames` frames (one sample per channel each). After a failure every further call
    // fails with the same message.
    Status write(const float* interleaved, qint64 frames);
    Status writeSilence(qint64 frames);
    // Encodes what is buffered, writes the index and closes the file. A fragmented file is then on
    // the disk (fsync), not only handed to the system.
    Status finish();
    // Closes the file and removes it.
    void discard();
    // After a failure (a full disk): closes a fragmented file at the end of its last fragment that
    // reached the file whole, so it decodes to the audio before the failure; nothing after it
    // stays. A faststart file is unusable and is removed.
    void keepWritten();

    // Frames handed to write(); after keepWritten() about those in the file's whole fragments (the
    // encoder's priming counted).
    qint64 framesWritten() const;

private:
    struct State;
    explicit AacWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}  // namespace platform::audio
