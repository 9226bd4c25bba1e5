// The transcription service: engine choice by model id, progress as the processing job sees it,
// sentence segments of token timings, and model statuses.

#include "common/testing.h"
#include "platform/errors.h"
#include "transcription/model_install.h"
#include "transcription/transcription_service.h"
#include "transcription/verification.h"
#include "transcription/whisper_runtime.h"
#include "transcription_test_support.h"

#include <QDir>
#include <QMutex>
#include <gtest/gtest.h>
#include <cmath>

using transcription::ParakeetTokenTiming;

namespace svc = transcription;
using namespace transcription_testing;
using testing_support::run;

namespace {


// The two constants are the same for every token, so the cases differ only in text and times.
ParakeetTokenTiming token(const char* text, double start, double end) { return ParakeetTokenTiming{QString::fromUtf8(text), 0, start, end, 1.0f}; }

struct Expected {
    double start, end;
    const char* text;
};

void expectSegments(const QList<records::TranscriptSegmentPayload>& got, const QList<Expected>& want) {
    // The fatal check leaves this function when the counts differ; without it the loop would index
    // past the end of the shorter list.
    ASSERT_EQ(got.size(), want.size());
    for (qsizetype i = 0; i < got.size(); ++i) {
        EXPECT_DOUBLE_EQ(got[i].start, want[i].start) << i;
        // Every segment made by the splitter has an end, although the field is optional, so it is
        // read directly.
        EXPECT_DOUBLE_EQ(*got[i].end, want[i].end) << i;
        EXPECT_EQ(got[i].text, QString::fromUtf8(want[i].text)) << i;
        // The model id handed to the splitter is copied into each segment. All cases pass "m",
        // while the speaker stays unset.
        EXPECT_EQ(got[i].model, QStringLiteral("m"));
        EXPECT_FALSE(got[i].speaker.has_value());
    }
}

QString speech() { return QStringLiteral(QBC_TEST_SPEECH); }

}  // namespace

// The arguments are the tokens, the model id and the audio's duration, where 0 means that the
// duration is unknown and sets no limit. The character U+2581 at the start of a token marks a new
// word and becomes a space.
TEST(SplitSentences, Cases) {
    EXPECT_TRUE(svc::splitSentences({}, QStringLiteral("m"), 0).isEmpty());
    // Tokens that hold no visible text, here an empty one and a bare word mark, make no segment.
    EXPECT_TRUE(svc::splitSentences({token("", 0, 1), token("\u2581", 1, 2)}, QStringLiteral("m"), 0).isEmpty());

    // The full stop has no word mark, so it is joined to Welt without a space, and its end, 1.0,
    // becomes the end of the segment.
    expectSegments(svc::splitSentences({token("\u2581Hallo", 0, 0.4), token("\u2581Welt", 0.5, 0.9), token(".", 0.9, 1.0)}, QStringLiteral("m"), 0),
                   {{0, 1.0, "Hallo Welt."}});

    // Two sentences: the second starts at its first token.
    expectSegments(svc::splitSentences({token("\u2581Ja", 2, 2.5), token("!", 2.5, 2.6), token("\u2581Gut", 3, 3.4), token("?", 3.4, 3.5)},
                                       QStringLiteral("m"), 0),
                   {{2, 2.6, "Ja!"}, {3, 3.5, "Gut?"}});

    // Twelve seconds without a sentence end are cut before the token that is 5 s past the start.
    QList<ParakeetTokenTiming> words;
    // The tokens start at 0, 1, 2 and so on, and last half a second. The one at 5 is 5 seconds
    // past the start at 0 and opens the next segment, so the first ends with the token at 4, at
    // 4.5. The one at 10 does the same to the second.
    for (int i = 0; i < 12; ++i) words.append(token("\u2581w", i, i + 0.5));
    expectSegments(svc::splitSentences(words, QStringLiteral("m"), 0),
                   {{0, 4.5, "w w w w w"}, {5, 9.5, "w w w w w"}, {10, 11.5, "w w"}});

    // The end is held to a positive duration, and never before the start.
    expectSegments(svc::splitSentences({token("\u2581Ende", 3, 9), token("\u3002", 4, 9)}, QStringLiteral("m"), 5), {{3, 5, "Ende\u3002"}});
    // The same token as above without a known duration keeps its end at 9 instead of being cut to
    // 5.
    expectSegments(svc::splitSentences({token("\u2581Ende", 3, 9)}, QStringLiteral("m"), 0), {{3, 9, "Ende"}});
    // An end of 1 before the start of 4 is raised to the start, which gives a segment of no
    // length.
    expectSegments(svc::splitSentences({token("\u2581kaputt", 4, 1)}, QStringLiteral("m"), 0), {{4, 4, "kaputt"}});
    expectSegments(svc::splitSentences({token("\u2581negativ", -1, 2)}, QStringLiteral("m"), 0), {{0, 2, "negativ"}});
}

class Service : public ::testing::Test {
protected:
    void SetUp() override { installGeneratedModels(); }
    // The sources are shared by the whole process. A test may have pointed them at a hub that
    // lives only in its body, and the next test must not inherit that address.
    void TearDown() override { transcription::resetModelSources(); }
};

TEST_F(Service, WhisperModelsReportPreparationEngineAndEnd) {
    Percents progress;
    // The id is an alias; the result and its segments carry the full id it stands for.
    auto r = run(svc::transcribe(speech(), QStringLiteral("meeting-turbo"), QStringLiteral("de"), progress.callback()));
    ASSERT_TRUE(r) << r.errorMessage().toStdString();
    EXPECT_EQ(r->model, kTurbo);
    ASSERT_FALSE(r->segments.isEmpty());
    EXPECT_EQ(r->segments.first().model, kTurbo);
    EXPECT_EQ(r->segments.first().text, QStringLiteral("w100 w200"));
    EXPECT_TRUE(r->segments.first().end.has_value());
    const auto values = progress.get();
    ASSERT_GE(values.size(), 4);
    // The model's preparation takes the range from 5 to 30, also when it is installed already, and
    // 35 is the first report of the engine.
    EXPECT_EQ(values.mid(0, 3), (QList<int>{5, 30, 35}));
    EXPECT_EQ(values.last(), 100);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));

    // No model id: the default Whisper model.
    auto byDefault = run(svc::transcribe(speech(), std::nullopt, std::nullopt));
    ASSERT_TRUE(byDefault);
    EXPECT_EQ(byDefault->model, kLarge);
    // An empty id counts as no id and also selects the default model.
    EXPECT_EQ(run(svc::transcribe(speech(), QString(), std::nullopt))->model, kLarge);
}

TEST_F(Service, ParakeetModelsNeverReportFiveWhenInstalled) {
    Percents progress;
    auto r = run(svc::transcribe(speech(), QStringLiteral("parakeet-pro:nvidia_parakeet-v3"), QStringLiteral("en"), progress.callback()));
    ASSERT_TRUE(r) << r.errorMessage().toStdString();
    EXPECT_EQ(r->model, kMulti);
    // The engine reports its start, and its end for audio longer than one encoder pass.
    const auto values = progress.get();
    ASSERT_GE(values.size(), 3);
    EXPECT_EQ(values.mid(0, 2), (QList<int>{40, 45}));
    EXPECT_EQ(values.last(), 100);
    // Leaves out the first value, 40, and the last, 100, which come from the service. Everything
    // between belongs to the engine and must stay within its 45 to 85.
    for (int v : values.mid(1, values.size() - 2)) EXPECT_TRUE(v >= 45 && v <= 85) << v;
    EXPECT_FALSE(r->text.isEmpty());
    ASSERT_FALSE(r->segments.isEmpty());
    for (const auto& s : r->segments) EXPECT_EQ(s.model, kMulti);
    // The Parakeet run released the Whisper engine.
    EXPECT_EQ(transcription::LocalWhisperRuntime::shared().activeModelID(), std::nullopt);
}

TEST_F(Service, UnknownModelsAndCancellation) {
    auto r = run(svc::transcribe(speech(), QStringLiteral("foo"), std::nullopt));
    // The message repeats the id as it was given, so an unknown id is refused and not replaced by
    // the default.
    EXPECT_EQ(r.errorMessage(), QStringLiteral("Unbekanntes lokales Transkriptionsmodell: foo"));
    platform::CancellationSource cancel;
    cancel.cancel();
    EXPECT_TRUE(platform::isCancellation(run(svc::transcribe(speech(), kLarge, std::nullopt, {}, cancel.token())).error()));
}

TEST_F(Service, MissingModelIsDownloadedFirst) {
    FakeModelHub hub;
    serveGeneratedModels(hub);
    // The setup has installed every model, so this one has to be deleted before a transcription
    // can trigger a download. The hub must already be serving at that point.
    ASSERT_TRUE(run(svc::deleteModel(kMulti)));
    Percents progress;
    auto r = run(svc::transcribe(speech(), kMulti, std::nullopt, progress.callback()));
    ASSERT_TRUE(r) << r.errorMessage().toStdString();
    const auto values = progress.get();
    EXPECT_EQ(values.first(), 5);
    EXPECT_TRUE(values.contains(30));  // the finished download
    EXPECT_EQ(values.last(), 100);
    EXPECT_TRUE(values.contains(40) && values.contains(45));
    // Reports before 40 belong to the download. If 40 were absent, indexOf would give -1 and mid
    // would return the whole list, so the 100 at its end would fail the check as well.
    for (int v : values.mid(0, values.indexOf(40))) EXPECT_TRUE(v >= 5 && v <= 30) << v;
    EXPECT_TRUE(svc::isModelVerified(kMulti));

    // A model that fails its download fails the transcription with the download's message.
    ASSERT_TRUE(run(svc::deleteModel(kLarge)));
    // file() returns a reference, so this changes the file already being served. The redirect
    // still works; only the request to the storage answers 404.
    hub.file(kWhisperRepo, kWhisperRev, QStringLiteral("ggml-test.bin")).status = 404;
    auto failed = run(svc::transcribe(speech(), kLarge, std::nullopt));
    EXPECT_EQ(failed.errorMessage(), QStringLiteral("Whisper-Modell-Datei konnte nicht geladen werden: ggml-test.bin"));
}

TEST_F(Service, ModelStatuses) {
    // Without its marker a model still has files but no longer counts as installed, which is the
    // state checked for the second entry below.
    svc::removeItemQuietly(svc::modelFolder(kTurbo) + QStringLiteral("/.quillbergcast-verified"));  // files without a marker
    const auto withSizes = run(svc::modelStatuses(true));
    ASSERT_EQ(withSizes.size(), 4);
    EXPECT_EQ(withSizes[0].model.id, kLarge);
    EXPECT_TRUE(withSizes[0].isInstalled);
    EXPECT_TRUE(withSizes[0].hasFiles);
    EXPECT_EQ(withSizes[0].installedBytes, readFile(QStringLiteral(QBC_TEST_WHISPER_MODEL)).size());  // the marker is not counted
    EXPECT_FALSE(withSizes[1].isInstalled);
    EXPECT_TRUE(withSizes[1].hasFiles);
    // Without the request for sizes the field stays 0, even for installed models, so 0 does not
    // mean that there are no files.
    for (const auto& s : run(svc::modelStatuses(false))) EXPECT_EQ(s.installedBytes, 0);

    ASSERT_TRUE(run(svc::deleteModel(kTurbo)));
    const auto after = run(svc::modelStatuses(true));
    EXPECT_FALSE(after[1].hasFiles);
    EXPECT_EQ(after[1].installedBytes, 0);
}
