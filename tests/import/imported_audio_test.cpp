#include "import/imported_audio.h"
#include "import_fixture.h"

#include "records/model_choice.h"

using namespace import_testing;

namespace {

const QString kInbox = QStringLiteral("00000000-0000-0000-0000-000000000002");
const QString kUnopened = QStringLiteral("00000000-0000-0000-0000-000000000003");

class ImportedAudioTest : public ImportTest {
protected:
    QString media(const QString& name, const QStringList& args) {
        const QString path = picked.file(name);
        EXPECT_TRUE(makeMedia(path, args));
        return path;
    }
    testing_support::TempFolder picked;
};

}  // namespace

TEST_F(ImportedAudioTest, RegistersAudioAndVideoWithTheImportSettings) {
    const QString audio = media(QStringLiteral("Interview.final.wav"), tone(3.0));
    const QString video = media(QStringLiteral("Vortrag.mp4"), picture(2.0) + tone(2.0, 44100) + QStringList{"-c:v", "mpeg4", "-c:a", "aac", "-shortest"});
    const struct {
        QString file;
        bool video;
        QString title;
        QString tags;
        double seconds;
    } cases[] = {
        {audio, false, QStringLiteral("Interview.final"), QStringLiteral("[]"), 3.0},
        {video, true, QStringLiteral("Vortrag"), QStringLiteral("[\"video\"]"), 2.0},
    };
    QList<records::TranscriptionModelSelectionPayload> expectedModels = records::models::defaultTranscriptionModels();
    for (auto& m : expectedModels) m.language = QStringLiteral("auto");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        const QByteArray pickedBytes = [&] {
            QFile f(c.file);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const auto payload = testing_support::run(c.video ? importing::registerExtractedAudio(*store, c.file)
                                                          : importing::registerImportedAudio(*store, c.file));
        const QDateTime after = QDateTime::currentDateTimeUtc();
        ASSERT_TRUE(payload.ok()) << payload.errorMessage().toStdString();
        const QUuid id = payload->id;
        EXPECT_EQ(queue->queued.last(), id);

        const store::RecordingEntity r = stored(id);
        const QString name = platform::uuid::toText(id) + QStringLiteral(".m4a");
        EXPECT_EQ(platform::uuid::toText(id), platform::uuid::toText(id).toUpper());
        EXPECT_EQ(r.audioFilename(), name);
        EXPECT_EQ(r.sessionID(), std::optional<QUuid>(id));
        EXPECT_EQ(r.title(), std::optional<QString>(c.title));
        EXPECT_EQ(r.source(), QStringLiteral("imported"));
        EXPECT_EQ(r.recordingKindRawValue(), std::optional<QString>(QStringLiteral("general")));
        EXPECT_EQ(r.status(), QStringLiteral("uploaded"));
        EXPECT_EQ(r.tagsJSON(), c.tags);
        EXPECT_EQ(store::LibraryStore::decodeUUIDArrayJSON(r.listIDsJSON().value_or(QString())),
                  std::optional<QList<QUuid>>({QUuid(kInbox), QUuid(kUnopened)}));
        EXPECT_EQ(store::LibraryStore::decodeTranscriptionModelsJSON(r.transcriptionModelsJSON().value_or(QString())),
                  std::optional(expectedModels));
        EXPECT_EQ(r.primaryTranscriptionModel(), records::models::resolvePrimaryModel(expectedModels, std::nullopt));
        EXPECT_FALSE(r.markerFilename().has_value());
        EXPECT_FALSE(r.sourceURL().has_value());
        EXPECT_FALSE(r.notes().has_value());
        EXPECT_FALSE(r.audioTrackLabel().has_value());

        // Start: the picked file's birth time where the file system keeps one, else the moment of import.
        const QDateTime birth = QFileInfo(c.file).birthTime();
        if (birth.isValid())
            EXPECT_EQ(r.startedAt().toMSecsSinceEpoch(), birth.toMSecsSinceEpoch());
        else
            EXPECT_TRUE(r.startedAt() >= before.addMSecs(-1) && r.startedAt() <= after) << r.startedAt().toString().toStdString();
        ASSERT_TRUE(r.endedAt().has_value());
        EXPECT_NEAR(r.startedAt().msecsTo(*r.endedAt()) / 1000.0, c.seconds, 0.05);

        ASSERT_TRUE(exists(name));
        EXPECT_EQ(r.audioSizeBytes(), std::optional<qint64>(QFileInfo(path(name)).size()));
        EXPECT_EQ(streams(path(name)).otherStreams, 0);
        QFile again(c.file);
        ASSERT_TRUE(again.open(QIODevice::ReadOnly));
        EXPECT_EQ(again.readAll(), pickedBytes) << "the picked file stays as it was";
    }
}

TEST_F(ImportedAudioTest, AnHourOfAudioEndsExactlyAnHourAfterItsStart) {
    const QStringList silence{"-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t", "3600"};
    const QString copied = media(QStringLiteral("Stunde.m4a"), silence + QStringList{"-c:a", "aac", "-b:a", "16k"});
    const QString encoded = media(QStringLiteral("Stunde.wav"), silence + QStringList{"-c:a", "pcm_s16le"});
    for (const QString& file : {copied, encoded}) {
        SCOPED_TRACE(file.toStdString());
        const auto payload = testing_support::run(importing::registerImportedAudio(*store, file));
        ASSERT_TRUE(payload.ok()) << payload.errorMessage().toStdString();
        const auto r = store->recording(payload->id);
        ASSERT_TRUE(r && r->endedAt());
        EXPECT_EQ(r->startedAt().msecsTo(*r->endedAt()), 3'600'000);
    }
}

TEST_F(ImportedAudioTest, TheSameFileTwiceGivesTwoRecordings) {
    const QString audio = media(QStringLiteral("Notiz.mp3"), tone(1.0) + QStringList{"-c:a", "libmp3lame"});
    const auto first = testing_support::run(importing::registerImportedAudio(*store, audio));
    const auto second = testing_support::run(importing::registerImportedAudio(*store, audio));
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_NE(first->id, second->id);
    EXPECT_EQ(folderContents().size(), 2);
    EXPECT_EQ(store->allRecordings().size(), 2);
}

TEST_F(ImportedAudioTest, AFailureLeavesNeitherFileNorRecording) {
    const QString silent = media(QStringLiteral("Stumm.mp4"), picture(1.0) + QStringList{"-c:v", "mpeg4"});
    const QString audio = media(QStringLiteral("Ton.wav"), tone(1.0));
    const auto noSound = testing_support::run(importing::registerExtractedAudio(*store, silent));
    ASSERT_FALSE(noSound.ok());
    EXPECT_EQ(noSound.errorMessage(), QStringLiteral("Die Datei enthält keine Audiospur."));
    EXPECT_TRUE(folderContents().isEmpty());

    refuseRecordingWrites();
    const struct {
        bool video;
        QString message;
    } refusals[] = {
        {false, QStringLiteral("Die Audiodatei konnte nicht als Aufnahme registriert werden.")},
        {true, QStringLiteral("Die extrahierte Audiospur konnte nicht registriert werden.")},
    };
    for (const auto& c : refusals) {
        const auto refused = testing_support::run(c.video ? importing::registerExtractedAudio(*store, audio)
                                                          : importing::registerImportedAudio(*store, audio));
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.errorMessage(), c.message);
        EXPECT_EQ(refused.error().code, QStringLiteral("invalidUpload"));
        EXPECT_TRUE(folderContents().isEmpty()) << folderContents().join(QLatin1Char(' ')).toStdString();
    }
    allowRecordingWrites();
    // A later save of something else does not bring the refused recordings in.
    add();
    EXPECT_EQ(store->allRecordings().size(), 1);
    reopen();
    EXPECT_EQ(store->allRecordings().size(), 1);
    EXPECT_TRUE(queue->queued.isEmpty());
}

TEST(ImportedTitle, RemovesOnlyTheLastExtension) {
    const struct {
        const char* file;
        const char* title;
    } cases[] = {
        {"/a/Interview.final.wav", "Interview.final"},
        {"/a/Vortrag.mp4", "Vortrag"},
        {"/a/ohne Endung", "ohne Endung"},
        {"/a/.versteckt", ".versteckt"},
        {"/a/Punkt am Ende.", "Punkt am Ende"},
    };
    for (const auto& c : cases) EXPECT_EQ(importing::importedTitle(QString::fromUtf8(c.file)), QString::fromUtf8(c.title)) << c.file;
}
