/*
 * Holds the recogniser that processing uses: callers get the installed one through a single
 * accessor, or a static fallback that returns segments unchanged or throws.
 */
#include "processing/speaker_recognition.h"

#include <stdexcept>

namespace processing {
namespace {

class Fallback final : public SpeakerRecognition {
public:
    QCoro::Task<QList<records::TranscriptSegmentPayload>> diarize(QString, QList<records::TranscriptSegmentPayload> segments,
                                                         std::function<void(int)>, bool throwsOnFailure) override {
        // Thrown inside a coroutine, so the caller meets it at co_await and not at the call.
        if (throwsOnFailure) throw std::runtime_error("Die Sprechererkennung ist auf diesem Computer nicht verfügbar.");
        co_return segments;
    }
    void scheduleProfileAnalysis(store::LibraryStore&, const QUuid&) override {}
};

std::shared_ptr<SpeakerRecognition>& installed() {
    static std::shared_ptr<SpeakerRecognition> recognition;
    return recognition;
}

}  // namespace

SpeakerRecognition& speakerRecognition() {
    static Fallback fallback;
    auto& r = installed();
    // Decided on each call, so a later installation takes effect at the next one.
    return r ? *r : fallback;
}

void installSpeakerRecognition(std::shared_ptr<SpeakerRecognition> recognition) { installed() = std::move(recognition); }

}  // namespace processing
