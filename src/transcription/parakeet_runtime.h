#pragma once
// The Parakeet engine (NeMo TDT in ggml, from whisper.cpp): the loaded model is kept for the next
// call with the same model; the file goes to the engine in pieces of two minutes joined on one
// time line, and the runtime returns the text, per-token timings and the audio duration.

#include "platform/async.h"
#include "platform/result.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <optional>

namespace transcription {

// One token as the engine timed it; seconds from the start of the file.
struct ParakeetTokenTiming {
    QString token;  // the engine's piece, with "▁" marking a word start
    qint64 tokenID = 0;
    double start = 0;
    double end = 0;
    float confidence = 0;
    bool operator==(const ParakeetTokenTiming&) const = default;
};

}  // namespace transcription

namespace transcription {
class ParakeetEngine;
}

namespace transcription {

class LocalParakeetRuntime : public QObject {
    Q_OBJECT
public:
    struct Output {
        QString text;  // the engine's transcript, special tokens and spacing untouched
        QList<ParakeetTokenTiming> timings;
        double duration = 0;
    };
    using PercentProgress = std::function<void(int)>;

    static LocalParakeetRuntime& shared();

    LocalParakeetRuntime();
    ~LocalParakeetRuntime() override;

    // Transcribes with the verified model in `modelFolder`; progress as percents from 45 to 85.
    // Cancellation stops the engine early and ends the call with the cancellation error.
    QCoro::Task<platform::Expected<Output>> transcribe(QString audioPath, QString modelID, QString modelFolder,
                                                       PercentProgress onProgress, platform::CancellationToken cancel = {});

    // Drops the loaded model, whatever it is; used when a model is removed.
    QCoro::Task<void> clearLoadedModel();

    std::optional<QString> activeModelID() const { return m_activeModelID; }
    bool hasLoadedModel() const { return static_cast<bool>(m_manager); }
    int engineLoads() const { return m_engineLoads; }

    // The progress percent for an engine fraction: 45 + truncate(min(v, 1) × 40), 45 for values
    // below 0 or not a number.
    static int percentForFraction(double fraction);

private:
    std::optional<QString> m_activeModelID;
    std::shared_ptr<transcription::ParakeetEngine> m_manager;
    QThreadPool m_executor;
    int m_engineLoads = 0;
};

}  // namespace transcription
