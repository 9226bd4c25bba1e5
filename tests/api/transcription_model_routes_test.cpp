// The phone's speech-model routes on the real server and router, downloading from the fake hub.

#include "api/router.h"
#include "api/transcription_model_routes.h"
#include "platform/files.h"
#include "platform/uuid.h"
#include "processing/queue.h"
#include "server/server_fixture.h"
#include "store/library_store.h"
#include "transcription/model_downloads.h"
#include "transcription/transcription_test_support.h"
#include "transcription/verification.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace svc = transcription;
using namespace testing_support;
using namespace transcription_testing;

namespace {


// Each test drives the model routes over a raw HTTP connection to a running server, while the
// model files come from the in-process hub. Requests go out through call, statusOf picks one model
// out of the status list, and waitUntilIdle keeps events moving until a download has ended. By
// default the router gets no store; a test that needs recordings calls serveWithStore first and
// then startProcessing. Downloads are asynchronous, so a test slows the hub down before it asserts
// anything about a running one.
class ModelRoutes : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        ASSERT_TRUE(svc::prepareModelsFolder());
        // Model folders outlive a single test, so each catalogue model is removed first. Otherwise
        // a model installed by an earlier test would already count as installed here.
        for (const auto& option : svc::catalogueOptions()) svc::removeItemQuietly(svc::modelFolder(option.id));
        serveGeneratedModels(hub);
        router = std::make_unique<api::Router>(*server);
        // The routes go into the router's table before install() connects the router to the
        // server.
        api::registerTranscriptionModelRoutes(router->table());
        router->install();
    }
    void TearDown() override {
        ServerFixture::TearDown();
        router.reset();
        // Model sources are global to the process, and one test swaps in its own. Without this
        // reset the change would reach the tests that run later.
        transcription::resetModelSources();
    }

    // The exchange runs through onClientThread rather than directly in the test body. The port
    // member is read on each call, so requests reach the new server after serveWithStore has
    // changed it.
    RawResponse call(const QByteArray& method, const QString& target) {
        return onClientThread([&] { return RawClient(port).exchange(httpRequest(method, target.toUtf8(), {authorization()})); });
    }
    // Fetches the whole status list and returns the entry with this id. A missing entry fails the
    // test and yields an empty object, so a later check that a key is absent can't hide the
    // problem.
    QJsonObject statusOf(const QString& id) {
        const RawResponse r = call("GET", QStringLiteral("/api/v1/transcription-models/status"));
        EXPECT_EQ(r.status, 200);
        for (const auto& v : QJsonDocument::fromJson(r.body).array()) {
            if (v.toObject().value("id").toString() == id) return v.toObject();
        }
        ADD_FAILURE() << "no status for " << id.toStdString();
        return {};
    }
    // Returns false when the download is still running after 20 seconds. True only means that it
    // ended, not that it succeeded, so callers check the status afterwards.
    bool waitUntilIdle(const QString& id) {
        return pumpUntil([&] { return !router->modelDownloads().isDownloading(id); }, 20000);
    }
    // Splits the file into 6 pieces with a delay of 150 ms each, roughly 0.9 seconds in all. That
    // leaves time for several requests while the download runs. Call it before the POST that
    // starts the download.
    void slowDown(const QString& repo, const QString& rev, const QString& path) {
        FakeModelHub::File& f = hub.file(repo, rev, path);
        f.pieces = 6;
        f.pieceDelayMs = 150;
    }
    QString downloadPath() const { return QStringLiteral("/api/v1/transcription-models/") + kMulti + QStringLiteral("/download"); }

    // A server with a real store in place of the fixture's store-less one.
    void serveWithStore() {
        // The old router refers to the old server, so it goes first. The function returns void
        // because the ASSERT macros leave it with a plain return.
        router.reset();
        server->stop();
        auto container = store::openContainer();
        ASSERT_TRUE(container.ok());
        backendStore = std::make_unique<store::LibraryStore>(*container);
        server = std::make_unique<server::ApiServer>(&security, 0);
        router = std::make_unique<api::Router>(*server, backendStore.get());
        api::registerTranscriptionModelRoutes(router->table());
        router->install();
        server->start();
        ASSERT_TRUE(server->isRunning());
        // The new server was created with port 0, so the system picks a free port that is known
        // only once it is running.
        port = server->listeningPort();
    }
    // A recording whose processing job has started and not ended.
    QUuid startProcessing() {
        const QUuid id = QUuid::createUuid();
        const QString name = platform::uuid::toText(id) + QStringLiteral(".m4a");
        store::RecordingEntity r(id, std::nullopt, QDateTime::currentDateTimeUtc(), std::nullopt, name, std::nullopt, QStringLiteral("mac"),
                              std::nullopt);
        // The entity, its saved row and the audio file share one name, so the queue finds a
        // complete recording when the id is enqueued.
        EXPECT_TRUE(backendStore->context().insert(r));
        EXPECT_TRUE(backendStore->save().ok());
        EXPECT_TRUE(platform::files::writeAtomically(store::recordingsDirectory() + QLatin1Char('/') + name, "a").ok());
        auto* queue = new processing::Queue(*backendStore);
        // The job does nothing and never reports its end. The queue therefore stays running until
        // the test calls jobEnded with the returned id, with no timing involved.
        queue->setJob([](const QUuid&, const platform::TaskHandle&) {});
        queue->enqueue(id);
        EXPECT_TRUE(queue->isRunning());
        return id;
    }

    FakeModelHub hub;
    std::unique_ptr<store::LibraryStore> backendStore;  // outlives the server, which TearDown ends
    std::unique_ptr<api::Router> router;
};

QJsonObject bodyOf(const RawResponse& r) { return QJsonDocument::fromJson(r.body).object(); }

}  // namespace

TEST_F(ModelRoutes, CatalogueInOrderWithEmptyLanguages) {
    // The query is there to show that it doesn't keep the route from matching.
    const RawResponse r = call("GET", QStringLiteral("/api/v1/transcription-models?x=1"));
    ASSERT_EQ(r.status, 200);
    const QJsonArray models = QJsonDocument::fromJson(r.body).array();
    // Fatal, because the loop below indexes the array by position.
    ASSERT_EQ(models.size(), 4);
    const auto options = svc::catalogueOptions();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(models[i].toObject().value("id").toString(), options[i].id);
        EXPECT_EQ(models[i].toObject().value("name").toString(), options[i].name);
        EXPECT_EQ(models[i].toObject().value("languages").toArray().size(), 0);
    }
}

TEST_F(ModelRoutes, DownloadRunsOnceAndShowsInTheStatus) {
    slowDown(kParakeetRepo, kParakeetRev, QStringLiteral("ggml-parakeet-test.bin"));
    const RawResponse started = call("POST", downloadPath());
    EXPECT_EQ(started.status, 202);
    // Compares the complete object, so an additional key in the answer would fail here too.
    EXPECT_EQ(bodyOf(started), (QJsonObject{{"accepted", true}}));

    const RawResponse again = call("POST", downloadPath());
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(bodyOf(again).value("error").toString(), QStringLiteral("model_download_in_progress"));
    // Deleting is refused just like a second start, so files can't disappear under a running
    // download.
    EXPECT_EQ(call("DELETE", downloadPath()).status, 409);

    const QJsonObject running = statusOf(kMulti);
    EXPECT_TRUE(running.value("isDownloading").toBool());
    EXPECT_TRUE(running.contains("downloadProgress"));
    EXPECT_EQ(running.value("installedBytes").toInteger(), 0);  // nothing is measured while a download runs

    ASSERT_TRUE(waitUntilIdle(kMulti));
    const QJsonObject done = statusOf(kMulti);
    EXPECT_FALSE(done.value("isDownloading").toBool());
    EXPECT_TRUE(done.value("isInstalled").toBool());
    EXPECT_FALSE(done.contains("downloadProgress"));
    EXPECT_FALSE(done.contains("downloadError"));
    EXPECT_GT(done.value("installedBytes").toInteger(), 0);
    // One storage request in total shows that the refused second POST didn't fetch the file again.
    EXPECT_EQ(hub.storageRequests(QStringLiteral("ggml-parakeet-test.bin")), 1);

    const RawResponse deleted = call("DELETE", downloadPath());
    EXPECT_EQ(deleted.status, 200);
    EXPECT_EQ(bodyOf(deleted), (QJsonObject{{"deleted", true}}));
    EXPECT_FALSE(statusOf(kMulti).value("hasFiles").toBool());
}

TEST_F(ModelRoutes, FailedDownloadLeavesItsError) {
    hub.file(kParakeetRepo, kParakeetRev, QStringLiteral("ggml-parakeet-test.bin")).status = 404;
    // The start is accepted although the file can't be had: the failure comes up only during the
    // download and is reported through the status.
    EXPECT_EQ(call("POST", downloadPath()).status, 202);
    ASSERT_TRUE(waitUntilIdle(kMulti));
    const QJsonObject failed = statusOf(kMulti);
    EXPECT_FALSE(failed.value("isDownloading").toBool());
    EXPECT_FALSE(failed.contains("downloadProgress"));
    EXPECT_EQ(failed.value("downloadError").toString(),
              QStringLiteral("Ripplevox-Datei konnte nicht geladen werden: ggml-parakeet-test.bin (HTTP 404)."));

    // A new start clears the error.
    hub.file(kParakeetRepo, kParakeetRev, QStringLiteral("ggml-parakeet-test.bin")).status = 200;
    // Slowed down so that the status is read while the second download still runs. This shows that
    // the start itself clears the error, not the later success.
    slowDown(kParakeetRepo, kParakeetRev, QStringLiteral("ggml-parakeet-test.bin"));
    EXPECT_EQ(call("POST", downloadPath()).status, 202);
    EXPECT_FALSE(statusOf(kMulti).contains("downloadError"));
    ASSERT_TRUE(waitUntilIdle(kMulti));
    EXPECT_TRUE(statusOf(kMulti).value("isInstalled").toBool());
}

TEST_F(ModelRoutes, UnknownModelsAndOtherActions) {
    for (const QByteArray& method : {QByteArray("POST"), QByteArray("GET"), QByteArray("DELETE")}) {
        // The model id is checked before the method, so even GET, which has no download route,
        // answers with the unknown model error.
        const RawResponse r = call(method, QStringLiteral("/api/v1/transcription-models/foo/download"));
        EXPECT_EQ(r.status, 404) << method.constData();
        EXPECT_EQ(bodyOf(r).value("error").toString(), QStringLiteral("unknown_transcription_model"));
    }
    // Older ids are not canonicalised here: the path names the catalogue id exactly.
    EXPECT_EQ(call("POST", QStringLiteral("/api/v1/transcription-models/parakeet/download")).status, 404);
    // A known model with another action or method goes on down the table.
    const RawResponse other = call("GET", downloadPath());
    EXPECT_EQ(other.status, 404);
    EXPECT_EQ(bodyOf(other).value("error").toString(), QStringLiteral("not_found"));
    EXPECT_EQ(call("POST", QStringLiteral("/api/v1/transcription-models/") + kMulti + QStringLiteral("/install")).status, 404);
}

TEST_F(ModelRoutes, StoppingTheServerCancelsDownloads) {
    slowDown(kParakeetRepo, kParakeetRev, QStringLiteral("ggml-parakeet-test.bin"));
    EXPECT_EQ(call("POST", downloadPath()).status, 202);
    // Stopping the server leaves the router in place, so this reference stays valid until
    // TearDown.
    const svc::ModelDownloads& downloads = router->modelDownloads();
    server->stop();
    // Checked directly after stop(), without pumping events. The cancellation error may arrive
    // later, which is why the next line waits for it.
    EXPECT_TRUE(downloads.isIdle());
    ASSERT_TRUE(pumpUntil([&] { return downloads.errors().contains(kMulti); }, 20000));
    EXPECT_EQ(downloads.errors().value(kMulti), QStringLiteral("Der Vorgang wurde abgebrochen."));
    EXPECT_FALSE(svc::isModelVerified(kMulti));
    EXPECT_TRUE(transcription_testing::stagingFolders().isEmpty());
}

TEST_F(ModelRoutes, NoDownloadStartsWhileARecordingIsTranscribed) {
    serveWithStore();
    const QUuid recording = startProcessing();
    const RawResponse refused = call("POST", downloadPath());
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(bodyOf(refused).value("error").toString(), QStringLiteral("transcription_in_progress"));
    EXPECT_FALSE(statusOf(kMulti).value("isDownloading").toBool());
    // The refusal comes before the hub is asked for anything, even a file listing.
    EXPECT_EQ(hub.listingRequests(), 0);

    // Ending the job by hand lifts the block, and the same request is then accepted.
    processing::Queue::of(*backendStore)->jobEnded(recording);
    EXPECT_EQ(call("POST", downloadPath()).status, 202);
    ASSERT_TRUE(waitUntilIdle(kMulti));
    EXPECT_TRUE(statusOf(kMulti).value("isInstalled").toBool());
}

// A model without a build for this speech engine says so plainly in its status and in the
// answer to its download, and nothing is fetched.
TEST_F(ModelRoutes, AModelWithoutABuildSaysSoInItsStatusAndDownload) {
    auto sources = transcription::modelSources();
    // Clearing the revision is what makes this one model unavailable; the other sources stay as
    // they were, as the check on kMulti below confirms.
    sources.parakeetGerman.revision.clear();
    transcription::installModelSources(sources);
    const QString unavailable = QStringLiteral("Das Modell „Parakeet v3 · Deutsch (Primeline-Fine-Tune)“ ist für diesen Computer noch nicht verfügbar.");
    const QString german = QString::fromLatin1(svc::kParakeetGerman);

    const QJsonObject status = statusOf(german);
    EXPECT_FALSE(status.value("isInstalled").toBool());
    EXPECT_EQ(status.value("downloadError").toString(), unavailable);
    EXPECT_FALSE(statusOf(kMulti).contains("downloadError"));

    const RawResponse refused = call("POST", QStringLiteral("/api/v1/transcription-models/") + german + QStringLiteral("/download"));
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(bodyOf(refused), (QJsonObject{{"error", "transcription_model_unavailable"}, {"message", unavailable}}));
    EXPECT_FALSE(router->modelDownloads().isDownloading(german));
    EXPECT_EQ(hub.listingRequests(), 0);
}
