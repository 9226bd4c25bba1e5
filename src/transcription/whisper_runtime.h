#pragma once
// The Whisper engine (whisper.cpp) behind one admission gate: callers transcribe one at a time in
// arrival order, the engine of the last model stays loaded, and long audio is transcribed in
// pieces of 300 seconds with one-second margins joined on one time line.

#include "platform/async.h"
#include "platform/result.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <optional>

namespace transcription {

// One piece of long audio; seconds from the start of the file.
struct WhisperAudioChunk {
    qint64 index = 0;
    double coreStart = 0;
    double coreEnd = 0;
    double exportStart = 0;
    double exportEnd = 0;
    bool operator==(const WhisperAudioChunk&) const = default;
};

// One transcribed segment; seconds from the start of the audio file, text never empty.
struct WhisperSegmentValue {
    double start = 0;
    double end = 0;
    QString text;
    bool operator==(const WhisperSegmentValue&) const = default;
};

}  // namespace transcription

namespace transcription {
class WhisperEngine;
}

namespace transcription {

class LocalWhisperRuntime : public QObject {
    Q_OBJECT
public:
    struct Output {
        QString text;
        QList<WhisperSegmentValue> segments;
    };
    using PercentProgress = std::function<void(int)>;

    // The process's one instance, created on first use (main thread).
    static LocalWhisperRuntime& shared();

    LocalWhisperRuntime();
    ~LocalWhisperRuntime() override;

    // Transcribes `audioPath` with the verified model in `modelFolder`. Progress goes to
    // `onProgress` as whole percents from 35 to 80, possibly from the engine's threads.
    // `segmentLongAudio` cuts the audio into pieces (the transcription service always asks for
    // that); otherwise the whole file goes to the engine at once.
    QCoro::Task<platform::Expected<Output>> transcribe(QString audioPath, QString modelID, QString modelRoot, QString modelFolder,
                                                       std::optional<QString> language, PercentProgress onProgress,
                                                       bool segmentLongAudio, platform::CancellationToken cancel = {});

    // With no id, or the loaded model's id: unloads the engine. Waits for a running transcription.
    QCoro::Task<void> unloadModel(std::optional<QString> ifActive = std::nullopt);

    // The admission gate: FIFO, one holder at a time; waiting cannot be interrupted.
    QCoro::Task<void> acquire();
    void release();

    // The piece plan for `duration` seconds: cores of 300 seconds, exports one second wider on
    // each side inside the file. Empty for a duration that is not a finite number above 0.
    static QList<WhisperAudioChunk> makeAudioChunks(double duration);
    // The same plan with cores of `coreSeconds` (the Parakeet runtime uses it too).
    static QList<WhisperAudioChunk> planPieces(double duration, double coreSeconds);

    // What is loaded, for status and tests.
    std::optional<QString> activeModelID() const { return m_activeModelID; }
    int engineLoads() const { return m_engineLoads; }

private:
    std::optional<QString> m_activeModelID;
    std::optional<QString> m_activeModelFolder;
    std::shared_ptr<transcription::WhisperEngine> m_kit;
    bool m_isBusy = false;
    QList<std::shared_ptr<QPromise<void>>> m_waiters;
    QThreadPool m_executor;
    int m_engineLoads = 0;
};

// Removes the engine's special tokens ("<|de|>", "<|0.00|>", …), collapses white space inside
// lines, drops empty lines and trims the result.
QString removeSpecialTokens(const QString& text);

// The decoding thread count both engines use.
int engineThreadCount();
// Routes the engines' own log output to our logging category (once per process).
void installEngineLogging();

}  // namespace transcription
