// Finalisation and recovery over segment files made by our own writer, as a crash or a user
// may leave them: whole, missing, empty, cut off, damaged; and around them stale or blocked
// temporary files.

#include "capture/capture_draft.h"
#include "capture/finalization.h"
#include "capture/recording_controller.h"
#include "common/testing.h"
#include "platform/audio/aac_writer.h"
#include "platform/audio/audio_file.h"
#include "platform/paths.h"
#include "platform/uuid.h"
#include "store/library_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

using capture::RecordingController;

using namespace testing_support;

namespace {

constexpr int kRate = 44100;

enum class Kind { Audio, Missing, Empty, HeaderOnly, Damaged, CutOff };

struct Segment {
    Kind kind = Kind::Audio;
    double seconds = 0;
};
Segment audio(double seconds) { return {Kind::Audio, seconds}; }
Segment of(Kind kind) { return {kind, 1.5}; }

class Finalization : public ::testing::Test {
protected:
    void SetUp() override {
        platform::paths::overrideAppDataFolder(data.path());
        ASSERT_TRUE(platform::paths::ensureAppDataFolder());
        folder = store::recordingsDirectory();
    }

    // Writes one segment file the way the capture does; returns the frames of audio it holds.
    qint64 writeSegment(const QString& name, const Segment& s, int channels) {
        const QString path = folder + QLatin1Char('/') + name;
        if (s.kind == Kind::Missing) return 0;
        if (s.kind == Kind::Damaged) {
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write(QByteArray(8000, '\x5a'));
            return 0;
        }
        platform::audio::AacWriterOptions o;
        o.channels = channels;
        o.layout = platform::audio::AacWriterOptions::Layout::Fragmented;
        auto writer = platform::audio::AacWriter::create(path, o);
        EXPECT_TRUE(writer.ok());
        const qint64 frames = std::llround(s.seconds * kRate);
        std::vector<float> samples(static_cast<size_t>(frames * channels));
        for (qint64 i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                samples[i * channels + c] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 330 * i / kRate));
        if (s.kind == Kind::Empty) return 0;  // the writer dies before its first fragment
        EXPECT_TRUE((*writer)->write(samples.data(), frames));
        EXPECT_TRUE((*writer)->finish());
        const qint64 written = (*writer)->framesWritten();
        writer->reset();
        if (s.kind == Kind::HeaderOnly || s.kind == Kind::CutOff) {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            const QByteArray bytes = f.readAll();
            f.close();
            const qint64 firstFragment = bytes.indexOf("moof") - 4;
            QFile out(path);
            out.open(QIODevice::WriteOnly | QIODevice::Truncate);
            // Header only: the index and nothing after it. Cut off: the last fragment half written.
            out.write(s.kind == Kind::HeaderOnly ? bytes.left(firstFragment) : bytes.left(bytes.size() - 6000));
            return s.kind == Kind::HeaderOnly ? 0 : -1;  // cut off: some, but not all
        }
        return written;
    }

    struct Built {
        capture::CaptureDraft draft;
        QList<qint64> frames;  // per track, -1: unknown (cut off)
    };
    Built build(const QList<QList<Segment>>& tracks) {
        Built b;
        b.draft.sessionID = platform::uuid::make();
        b.draft.startedAt = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < tracks.size(); ++i) {
            capture::CaptureTrackDraft track{platform::uuid::make(), i == 0 ? QStringLiteral("Mikrofon") : QStringLiteral("Systemaudio"),
                                    i == 0, std::nullopt, {}};
            qint64 frames = 0;
            for (const Segment& s : tracks[i]) {
                track.segmentFilenames << capture::segmentFileName(b.draft.sessionID, i);
                const qint64 f = writeSegment(track.segmentFilenames.last(), s, i == 0 ? 1 : 2);
                frames = (frames < 0 || f < 0) ? -1 : frames + f;
            }
            b.draft.tracks << track;
            b.frames << frames;
        }
        return b;
    }
    QString trackPath(const QUuid& id) const { return folder + QLatin1Char('/') + capture::trackFileName(id); }
    QString finalizingPath(const QUuid& id) const { return folder + QStringLiteral("/.") + capture::trackFileName(id) + ".finalizing.m4a"; }
    QStringList filesNow() const { return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    TempFolder data;
    QString folder;
};

qint64 decodedFrames(const QString& path) {
    auto samples = platform::audio::decodePcm(path, 0, std::nullopt, kRate, true);
    return samples ? static_cast<qint64>(samples->size()) : -1;
}

}  // namespace

TEST_F(Finalization, JoinsWhatSurvivedAndFailsOnlyWithTheMessagesOfRecovery) {
    struct Case {
        const char* what;
        QList<QList<Segment>> tracks;
        QList<bool> finished;  // per track: a track file and a result
        QString error;         // when finalisation fails
    };
    const QList<Case> cases{
        {"3 s and 2 s give 5 s", {{audio(3), audio(2)}, {audio(1)}}, {true, true}, {}},
        {"the middle of three is gone", {{audio(1), of(Kind::Missing), audio(2)}}, {true}, {}},
        {"a track without any segment file is left out", {{audio(1)}, {of(Kind::Missing), of(Kind::Missing)}}, {true, false}, {}},
        {"a segment without a fragment counts as missing", {{audio(1), of(Kind::Empty)}, {of(Kind::Empty)}}, {true, false}, {}},
        {"a header without audio counts as missing", {{of(Kind::HeaderOnly), audio(1)}}, {true}, {}},
        {"a last fragment cut in half keeps what came before", {{audio(2), of(Kind::CutOff)}}, {true}, {}},
        {"no segment file at all", {{of(Kind::Missing)}}, {}, capture::noTrackRecoveredText()},
        {"nothing but empty segments", {{of(Kind::Empty)}, {of(Kind::HeaderOnly)}}, {}, capture::noTrackRecoveredText()},
        {"damaged bytes only, even beside a good track", {{audio(1)}, {of(Kind::Damaged)}}, {}, capture::noPlayableAudioText()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Built b = build(c.tracks);
        const QStringList before = filesNow();
        const auto result = run(capture::finalizeTracks(b.draft, folder));
        if (!c.error.isEmpty()) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.errorMessage(), c.error);
        } else {
            ASSERT_TRUE(result.ok()) << result.errorMessage().toStdString();
            QList<QUuid> finished;
            for (const auto& t : result->tracks) finished << t.id;
            for (int i = 0; i < b.draft.tracks.size(); ++i) {
                const QUuid id = b.draft.tracks[i].id;
                EXPECT_EQ(finished.contains(id), c.finished[i]);
                EXPECT_EQ(result->withoutAudio.contains(id), !c.finished[i]);
                if (!c.finished[i]) continue;
                const qint64 joined = decodedFrames(trackPath(id));
                if (b.frames[i] >= 0) {
                    EXPECT_GE(joined, b.frames[i]);
                    EXPECT_LT(joined, b.frames[i] + 1024);
                } else {
                    EXPECT_GT(joined, 2 * kRate);
                    EXPECT_LT(joined, std::llround(3.5 * kRate));
                }
            }
        }
        // Finalisation only adds track files: every segment stays.
        for (const QString& name : before) EXPECT_TRUE(filesNow().contains(name)) << name.toStdString();
        for (const QString& name : filesNow()) EXPECT_FALSE(name.endsWith(".finalizing.m4a")) << name.toStdString();
    }
}

TEST_F(Finalization, TemporaryFilesLeftOrBlockedAndTrackFilesReplaced) {
    const Built b = build({{audio(1)}});
    const QUuid id = b.draft.tracks[0].id;

    // A stale temporary file from an attempt that was cut short goes first.
    QFile stale(finalizingPath(id));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("half an export");
    stale.close();
    // An older track file under the same name is replaced.
    QFile old(trackPath(id));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("older track file");
    old.close();
    auto result = run(capture::finalizeTracks(b.draft, folder));
    ASSERT_TRUE(result.ok()) << result.errorMessage().toStdString();
    EXPECT_FALSE(QFileInfo::exists(finalizingPath(id)));
    const qint64 first = decodedFrames(trackPath(id));
    EXPECT_GE(first, b.frames[0]);

    // A folder where the temporary file must go: the export fails, and the track file that was
    // there and every segment stay as they were.
    ASSERT_TRUE(QDir().mkpath(finalizingPath(id)));
    const QStringList before = filesNow();
    QFile track(trackPath(id));
    track.open(QIODevice::ReadOnly);
    const QByteArray trackBytes = track.readAll();
    track.close();
    result = run(capture::finalizeTracks(b.draft, folder));
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.errorMessage().startsWith("Die Audiodatei")) << result.errorMessage().toStdString();
    EXPECT_EQ(filesNow(), before);
    track.open(QIODevice::ReadOnly);
    EXPECT_EQ(track.readAll(), trackBytes);
}

TEST_F(Finalization, TheControllerKeepsDraftAndSegmentsAndRemovesTracksWithoutAudioWithTheRest) {
    Built b = build({{audio(1)}, {of(Kind::Missing)}});
    b.draft.paused = true;
    ASSERT_TRUE(capture::writeDraftFile(folder, b.draft));
    const QStringList before = filesNow();

    RecordingController controller;
    ASSERT_TRUE(controller.isRestoredDraft());
    const auto result = run(controller.stopRecording());
    ASSERT_TRUE(result) << controller.errorMessageText().toStdString();
    EXPECT_EQ(result->tracks.size(), 1);
    EXPECT_EQ(result->tracksWithoutAudio, QList<QUuid>{b.draft.tracks[1].id});
    EXPECT_TRUE(controller.isPaused());
    EXPECT_TRUE(controller.hasRecoverableCapture());
    for (const QString& name : before) EXPECT_TRUE(filesNow().contains(name)) << name.toStdString();

    // Finishing again finalises the same segments again.
    const auto again = run(controller.finishDraft());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->tracks.size(), 1);

    // Once the finished track is stored, the track that never had audio goes with it and the
    // controller is free for the next capture.
    controller.removeTracks(RecordingController::tracksToRemove(*again));
    EXPECT_FALSE(controller.draft());
    EXPECT_FALSE(controller.hasRecoverableCapture());
    EXPECT_FALSE(QFileInfo::exists(folder + "/.active-mac-capture.json"));
}

TEST_F(Finalization, AFailedFinishKeepsTheCaptureRecoverableWithTheReason) {
    Built b = build({{of(Kind::Damaged)}});
    ASSERT_TRUE(capture::writeDraftFile(folder, b.draft));
    const QStringList before = filesNow();
    RecordingController controller;
    EXPECT_FALSE(run(controller.finishDraft()));
    EXPECT_EQ(controller.errorMessageText(),
              "Die Aufnahme konnte nicht fertiggestellt werden. Die Teilaufnahmen bleiben zur Wiederherstellung erhalten. " +
                  capture::noPlayableAudioText());
    EXPECT_TRUE(controller.isPaused());
    EXPECT_TRUE(controller.hasRecoverableCapture());
    EXPECT_FALSE(controller.isStopping());
    EXPECT_EQ(filesNow(), before);
}

TEST_F(Finalization, ACaptureWithoutAnyAudioEndsWithOneSentenceAndLeavesNothing) {
    // What a capture can leave without a single sound: segments never written (the sound server
    // was away), written without one fragment (a crash at once), or holding only their header.
    const QList<QList<QList<Segment>>> cases{
        {{of(Kind::Missing)}},
        {{of(Kind::Missing), of(Kind::Empty)}, {of(Kind::HeaderOnly)}},
    };
    for (const auto& tracks : cases) {
        SCOPED_TRACE(tracks.size());
        Built b = build(tracks);
        b.draft.paused = true;
        ASSERT_TRUE(capture::writeDraftFile(folder, b.draft));
        RecordingController controller;
        ASSERT_TRUE(controller.isRestoredDraft());
        EXPECT_FALSE(run(controller.stopRecording()));
        EXPECT_EQ(controller.errorMessageText(), "In dieser Aufnahme wurde kein Ton aufgenommen, darum wurde nichts gespeichert.");
        EXPECT_FALSE(controller.draft());
        EXPECT_FALSE(controller.isPaused());
        EXPECT_FALSE(controller.hasRecoverableCapture());
        EXPECT_EQ(controller.elapsed(), 0);
        EXPECT_EQ(filesNow(), QStringList()) << "neither the draft nor a segment file stays";
        // Nothing waits any more: a new capture can start.
        RecordingController next;
        EXPECT_FALSE(next.draft());
    }
}

TEST_F(Finalization, SegmentsGoOnlyOnceTheDraftNoLongerNamesTheirTrack) {
    Built b = build({{audio(1)}, {audio(1)}});
    ASSERT_TRUE(capture::writeDraftFile(folder, b.draft));
    const auto segmentsOf = [&](int track) {
        QStringList paths;
        for (const QString& name : b.draft.tracks[track].segmentFilenames) paths << folder + QLatin1Char('/') + name;
        return paths;
    };
    RecordingController controller;
    const auto result = run(controller.stopRecording());
    ASSERT_TRUE(result);

    controller.removeTracks({b.draft.tracks[0].id});
    for (const QString& path : segmentsOf(0)) EXPECT_FALSE(QFileInfo::exists(path));
    const auto onDisk = capture::readDraftFile(folder);
    ASSERT_TRUE(onDisk);
    ASSERT_EQ(onDisk->tracks.size(), 1);
    EXPECT_EQ(onDisk->tracks[0].id, b.draft.tracks[1].id);

    // The draft file cannot go (a folder stands in its place): the last track's segments stay,
    // so no draft on disk can ever name a track whose segments are partly gone.
    ASSERT_TRUE(QFile::remove(folder + "/.active-mac-capture.json"));
    ASSERT_TRUE(QDir().mkpath(folder + "/.active-mac-capture.json"));
    controller.removeTracks({b.draft.tracks[1].id});
    EXPECT_FALSE(controller.draft());
    for (const QString& path : segmentsOf(1)) EXPECT_TRUE(QFileInfo::exists(path));
}
