/*
 * Runs the processing queue on a real store and real audio files, with a job function that only
 * notes what it is given. Enqueuing checks the recording and its audio, then either lets it wait,
 * marks it failed or leaves it alone. Installing a job starts the first one waiting, and a job
 * counts as running until its end is reported, which starts the next. Each check reads the
 * recording from the store again, so it sees what the queue wrote there.
 */
#include "common/testing.h"
#include "processing/queue.h"
#include "store/library_store.h"
#include "store/processing_state.h"

#include "platform/files.h"
#include "platform/uuid.h"

#include <gtest/gtest.h>

using store::RecordingEntity;

namespace {

class ProcessingQueue : public ::testing::Test {
protected:
    void SetUp() override {
        auto c = store::openContainer();
        ASSERT_TRUE(c.ok());
        store = std::make_unique<store::LibraryStore>(*c);
        queue = new processing::Queue(*store);
    }
    // The audio name is built from the id, and the record names it even when no file is written,
    // which is how a lost file is set up. A null string for the models leaves that field unset,
    // while an empty one would be stored.
    QUuid add(bool withAudio = true, const QString& models = QString()) {
        const QUuid id = QUuid::createUuid();
        const QString name = platform::uuid::toText(id) + QStringLiteral(".m4a");
        RecordingEntity r(id, std::nullopt, QDateTime::currentDateTimeUtc(), std::nullopt, name, std::nullopt, QStringLiteral("mac"), std::nullopt);
        if (!models.isNull()) r.setTranscriptionModelsJSON(models);
        EXPECT_TRUE(store->context().insert(r));
        EXPECT_TRUE(store->save().ok());
        if (withAudio) {
            EXPECT_TRUE(platform::files::writeAtomically(store::recordingsDirectory() + QLatin1Char('/') + name, "a").ok());
        }
        return id;
    }
    RecordingEntity now(const QUuid& id) { return *store->recording(id); }
    std::unique_ptr<store::LibraryStore> store;
    processing::Queue* queue = nullptr;  // a child of the store
};

TEST_F(ProcessingQueue, RecordingsWaitInOrderUntilAJobIsInstalled) {
    // One of the two models of the second recording is disabled. When its job starts, the model
    // shown is therefore m2 and the total is 1, not 2.
    const QUuid first = add(), second = add(true, QStringLiteral("[{\"modelID\":\"m1\",\"enabled\":false},{\"modelID\":\"m2\",\"enabled\":true}]"));
    queue->enqueue(first);
    queue->enqueue(second);
    // Enqueuing a waiting recording again neither adds it twice nor moves it to the back.
    queue->enqueue(first);
    EXPECT_EQ(queue->queued(), (QList<QUuid>{first, second}));
    EXPECT_EQ(now(first).status(), QStringLiteral("queued"));
    EXPECT_EQ(now(first).processingPhase(), QStringLiteral("queued"));

    QList<QUuid> started;
    // The first job starts within this call, without an event loop, so the list can be checked
    // right after it.
    queue->setJob([&](const QUuid& id, const platform::TaskHandle&) { started << id; });
    EXPECT_EQ(started, QList<QUuid>{first});
    EXPECT_EQ(now(first).status(), QStringLiteral("processing"));
    EXPECT_EQ(now(first).processingPhase(), QStringLiteral("transcribing"));
    // Without a stored model choice a general label is shown instead of a model id.
    EXPECT_EQ(now(first).processingModel(), QStringLiteral("Transkription"));
    // The running job is not queued behind itself; one job at a time.
    queue->enqueue(first);
    EXPECT_EQ(queue->queued(), QList<QUuid>{second});
    EXPECT_EQ(started.size(), 1);
    // The job function returned long ago, but that does not end the job; only this call frees the
    // place, and it starts the next recording at once.
    queue->jobEnded(first);
    EXPECT_EQ(started, (QList<QUuid>{first, second}));
    EXPECT_EQ(now(second).processingModel(), QStringLiteral("m2"));
    EXPECT_EQ(now(second).processingTotal(), 1);
}

TEST_F(ProcessingQueue, ARecordingWithoutItsAudioFails) {
    const QUuid missing = add(false);
    queue->enqueue(missing);
    EXPECT_TRUE(queue->queued().isEmpty());
    const RecordingEntity r = now(missing);
    EXPECT_EQ(r.status(), QStringLiteral("failed"));
    EXPECT_EQ(r.errorMessage(), QStringLiteral("Die lokale Audiodatei ist nicht vorhanden."));
    // It never had a run: one is begun for the failure, which it then holds.
    const auto log = store::processingLog(r);
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log.first().message, QStringLiteral("Verarbeitungsversuch gestartet."));
    EXPECT_EQ(log.last().phase, QStringLiteral("failed"));
    EXPECT_EQ(log.last().severity, QStringLiteral("error"));
    EXPECT_TRUE(r.processingRunID().has_value());

    const QUuid removed = add();
    // The handle writes through to the store's record, so the change is there to be saved although
    // the handle is a temporary.
    store->recording(removed)->setAudioPermanentlyDeleted(true);
    ASSERT_TRUE(store->save().ok());
    queue->enqueue(removed);
    EXPECT_TRUE(queue->queued().isEmpty());
    // Audio marked as permanently deleted is not an error: the recording is passed over with its
    // status unchanged, although its file is still in the folder.
    EXPECT_EQ(now(removed).status(), QStringLiteral("uploaded"));
}

TEST_F(ProcessingQueue, TheLogKeepsItsNewest400Entries) {
    const QUuid id = add();
    RecordingEntity r = now(id);
    // Of the messages 0 to 404 the cap of 400 drops the first five, which leaves 5 to 404.
    for (int i = 0; i < 405; ++i) {
        records::ProcessingLogEntry e;
        e.id = QUuid::createUuid();
        e.timestamp = QDateTime::currentDateTimeUtc();
        e.phase = QStringLiteral("transcribing");
        e.message = QString::number(i);
        e.severity = QStringLiteral("info");
        store::appendProcessingLogEntry(r, e);
    }
    const auto log = store::processingLog(r);
    ASSERT_EQ(log.size(), 400);
    EXPECT_EQ(log.first().message, QStringLiteral("5"));
    EXPECT_EQ(log.last().message, QStringLiteral("404"));
}

}  // namespace
