#include "app/speaker_recognition.h"

#include "processing/speaker_edits.h"
#include "processing/rerecognition.h"
#include "processing/speaker_recognition.h"
#include "speakers/diarization.h"
#include "speakers/profile_analysis.h"
#include "speakers/profile_service.h"
#include "speakers/profile_tasks.h"
#include "speakers/profiler_settings.h"

#include <stdexcept>

namespace app {

namespace {

class SpeakerRecognition final : public processing::SpeakerRecognition {
public:
    explicit SpeakerRecognition(speakers::ProfileTasks& tasks) : m_tasks(tasks) {}

    QCoro::Task<QList<records::TranscriptSegmentPayload>> diarize(QString audioPath, QList<records::TranscriptSegmentPayload> segments,
                                                         std::function<void(int)> progress, bool throwsOnFailure) override {
        const int threads = speakers::speakerProfilerConfiguration().cpuThreads;
        platform::CancellationToken never;
        auto result = co_await speakers::diarize(audioPath, segments, progress, throwsOnFailure, never, threads);
        if (!result) throw std::runtime_error(result.error().message.toStdString());
        co_return *result;
    }

    void scheduleProfileAnalysis(store::LibraryStore& store, const QUuid& recordingID) override {
        speakers::scheduleSpeakerProfileAnalysis(store, recordingID, m_tasks);
    }

private:
    speakers::ProfileTasks& m_tasks;
};

}  // namespace

void installSpeakerRecognition(speakers::ProfileTasks& tasks) {
    // Made at the start, so that what killed profile writes of an earlier run left is removed now.
    (void)speakers::ProfileService::shared();
    processing::installSpeakerRecognition(std::make_shared<SpeakerRecognition>(tasks));
    processing::setSpeakerProfileAnalysisScheduler(
        [&tasks](store::LibraryStore& store, const QUuid& recordingID) { speakers::scheduleSpeakerProfileAnalysis(store, recordingID, tasks); });
    // A re-recognition waits until the voice-profile analysis of its recording has ended.
    processing::setProfileAnalysisRunning([&tasks](const QUuid& recordingID) { return tasks.contains(recordingID); });
}

}  // namespace app
