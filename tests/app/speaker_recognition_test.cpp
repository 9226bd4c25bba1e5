// The speaker recognition the program installs, as processing reaches it: diarization of a
// recording's audio into its segments, failures thrown only when asked, and speaker edits that
// schedule the profile analysis.

#include "app/speaker_recognition.h"
#include "common/testing.h"
#include "common/wav_writer.h"
#include "platform/audio/audio_file.h"
#include "platform/paths.h"
#include "processing/speaker_recognition.h"
#include "speakers/fake_speaker_engine.h"
#include "speakers/profile_tasks.h"

#include <QFile>
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

using records::TranscriptSegmentPayload;

namespace {

using testing_support::run;

// The message of the runtime_error the task ends with (empty when it ends normally).
QCoro::Task<QString> thrownMessage(QCoro::Task<QList<records::TranscriptSegmentPayload>> task) {
    // A failure inside the task surfaces at the co_await, so that has to stand within the try.
    // Exceptions of other types are not caught and reach the caller.
    try {
        co_await std::move(task);
    } catch (const std::runtime_error& e) {
        co_return QString::fromStdString(e.what());
    }
    co_return QString();
}

class InstalledSpeakerRecognition : public ::testing::Test {
protected:
    void SetUp() override {
        speakers::FakeSpeakerEngine::install();
        // The recognition is given the fixture's own tasks object, so it must not stay installed
        // longer than the fixture lives.
        app::installSpeakerRecognition(tasks);
        QFile f(QStringLiteral(QBC_SPEAKER_TEST_DATA "/fake-conversation.f32"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        // The file holds bare floats without a header. The division drops an incomplete value at
        // the end: 64003 bytes would give 16000 samples, and the copy below takes exactly 64000
        // bytes.
        std::vector<float> samples(static_cast<size_t>(bytes.size()) / sizeof(float));
        std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
        audio = folder.file(QStringLiteral("conversation.wav"));
        ASSERT_TRUE(testing_support::writeWav(audio, samples, 16000, 1));
    }
    // Runs before the fixture's members are destroyed, so the installed recognition is gone before
    // the tasks it was given.
    void TearDown() override {
        processing::installSpeakerRecognition(nullptr);
        speakers::installSpeakerEngineFactory({});
    }
    static records::TranscriptSegmentPayload segment(double start, double end) {
        records::TranscriptSegmentPayload s;
        s.start = start;
        s.end = end;
        s.text = QStringLiteral("x");
        // A label that diarization does not produce here: if it is still there afterwards, the
        // segment was not relabelled.
        s.speaker = QStringLiteral("alt");
        return s;
    }
    // Goes through the installed recognition, the way processing calls it. Note that the last two
    // parameters are in the opposite order there.
    QCoro::Task<QList<records::TranscriptSegmentPayload>> diarize(QString path, QList<records::TranscriptSegmentPayload> segments, bool throwsOnFailure,
                                                         std::function<void(int)> progress = {}) {
        return processing::speakerRecognition().diarize(std::move(path), std::move(segments), std::move(progress), throwsOnFailure);
    }

    speakers::ProfileTasks tasks;
    testing_support::TempFolder folder;
    QString audio;
};

TEST_F(InstalledSpeakerRecognition, LabelsTheSegmentsOfTheAudio) {
    // Voice A about 0–3.4 s, voice B about 4.2–7.6 s, voice A again from about 8.4 s.
    QList<int> progress;
    // Failures are not thrown here, but one would still show, because the segments would keep
    // their old label. Each segment lies wholly within one voice's stretch, for example 4.5 to 7.0
    // within voice B, and the third must get the first one's label back.
    const auto labelled = run(diarize(audio, {segment(0.5, 3.0), segment(4.5, 7.0), segment(9.0, 11.0)}, false, [&](int p) { progress.append(p); }));
    ASSERT_EQ(labelled.size(), 3);
    EXPECT_EQ(labelled[0].speaker, QStringLiteral("Speaker 1"));
    EXPECT_EQ(labelled[1].speaker, QStringLiteral("Speaker 2"));
    EXPECT_EQ(labelled[2].speaker, QStringLiteral("Speaker 1"));
    // Taking the last element needs a list that is not empty, hence the assertion before it.
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last(), 100);
}

TEST_F(InstalledSpeakerRecognition, FailuresAreThrownOnlyWhenAskedFor) {
    // Replaces the working engine from SetUp with one that reports its model as unavailable,
    // before the first call is made.
    speakers::FakeSpeakerEngine::install({speakers::modelUnavailable(), {}});
    const QList<records::TranscriptSegmentPayload> segments{segment(0.5, 3.0)};
    // The comparison is with the input itself, so the old labels must survive the failure too.
    EXPECT_EQ(run(diarize(audio, segments, false)), segments);
    EXPECT_EQ(run(thrownMessage(diarize(audio, segments, true))), QStringLiteral("Das lokale Sprechererkennungsmodell konnte nicht geladen werden."));
}

}  // namespace
