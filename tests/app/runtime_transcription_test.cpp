// The runtime object's management of speech models for the screens: statuses, one download per
// model, published progress and errors.

#include "app/runtime.h"
#include "backup/protection/backup_schedule.h"
#include "backup/protection/backups.h"
#include "backup/protection/locations.h"
#include "common/testing.h"
#include "platform/settings.h"
#include "server/api_server.h"
#include "server/raw_client.h"
#include "server/security.h"
#include "store/library_store.h"
#include "store/entities.h"
#include "transcription/transcription_test_support.h"
#include "transcription/verification.h"

#include <QFile>
#include <gtest/gtest.h>

namespace svc = transcription;
using namespace transcription_testing;
using testing_support::run;

namespace {


// Drives a newly made runtime against a fake model hub on this machine, with its settings in a
// temporary folder. SetUp puts port, settings, empty model folders and hub in place before the
// runtime is made, and returns only after its first refresh, so a test starts with loaded
// statuses. The tests shape the hub's answer for one file, start downloads or deletions through
// the runtime or over HTTP, and read the result from the runtime's status, download, progress and
// error collections.
class RuntimeSpeechModels : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("QBC_API_PORT", QByteArray::number(testing_support::reservedLoopbackPort()));
        platform::Settings::useFile(m_root.file(QStringLiteral("settings.ini")));
        ASSERT_TRUE(svc::prepareModelsFolder());
        // Clears what an earlier test may have installed, so that each catalogue model starts
        // without files.
        for (const auto& option : svc::catalogueOptions()) svc::removeItemQuietly(svc::modelFolder(option.id));
        serveGeneratedModels(m_hub);
        auto container = store::openContainer(backup::storePath());
        ASSERT_TRUE(container.ok()) << container.errorMessage().toStdString();
        m_runtime = app::Runtime::make(*container);
        // The wait begins after make has returned and so relies on refreshed arriving later
        // through the event loop. A signal sent from inside make would be missed, and exec would
        // not return.
        QEventLoop loop;
        QObject::connect(m_runtime.get(), &app::Runtime::refreshed, &loop, &QEventLoop::quit);
        loop.exec();
    }
    void TearDown() override {
        // The runtime goes first, while the port variable and the hub's model sources it was made
        // with are still in place.
        m_runtime.reset();
        backup::stopIncrementalBackups();
        qunsetenv("QBC_API_PORT");
        transcription::resetModelSources();
    }
    const transcription::LocalTranscriptionModelStatus& statusOf(const QString& id) {
        for (const auto& s : m_runtime->transcriptionModelStatuses()) {
            if (s.model.id == id) return s;
        }
        // The function returns a reference, so the fallback must outlive the call. An unknown id
        // marks the test as failed but lets it run on with this empty status.
        static transcription::LocalTranscriptionModelStatus none;
        ADD_FAILURE() << "no status for " << id.toStdString();
        return none;
    }

    testing_support::TempFolder m_root;
    FakeModelHub m_hub;
    std::unique_ptr<app::Runtime> m_runtime;
};

}  // namespace

TEST_F(RuntimeSpeechModels, TheRefreshPublishesCatalogueAndStatuses) {
    EXPECT_EQ(m_runtime->transcriptionModels(), svc::catalogueOptions());
    ASSERT_EQ(m_runtime->transcriptionModelStatuses().size(), 4);
    EXPECT_FALSE(statusOf(kMulti).isInstalled);
    EXPECT_TRUE(m_runtime->refreshedAt().has_value());
}

TEST_F(RuntimeSpeechModels, OneDownloadPerModelWithFreshStatusesBeforeItEnds) {
    FakeModelHub::File& f = m_hub.file(kParakeetRepo, kParakeetRev, QStringLiteral("ggml-parakeet-test.bin"));
    // Four pieces with a 100 ms delay keep the download running long enough for the second start
    // and the deletion below to meet it.
    f.pieces = 4;
    f.pieceDelayMs = 100;
    // Turns true if a published state shows the model neither downloading nor installed. That
    // would happen if the download entry were removed before the statuses were read anew, and a
    // screen would briefly offer the download again.
    bool sawNeither = false;
    QObject::connect(m_runtime.get(), &app::Runtime::stateChanged, [&] {
        if (!m_runtime->transcriptionModelDownloads().contains(kMulti) && !statusOf(kMulti).isInstalled) sawNeither = true;
    });
    auto first = m_runtime->downloadTranscriptionModel(kMulti);
    EXPECT_TRUE(m_runtime->transcriptionModelDownloads().contains(kMulti));
    // The default of -1 tells a missing entry from a download that stands at 0.0.
    EXPECT_EQ(m_runtime->transcriptionModelProgress().value(kMulti, -1), 0.0);
    auto second = m_runtime->downloadTranscriptionModel(kMulti);  // returns at once
    EXPECT_TRUE(second.isReady());
    auto removal = m_runtime->deleteTranscriptionModel(kMulti);  // refused while downloading
    EXPECT_TRUE(removal.isReady());
    run(std::move(first));
    // Checked before the deletion below, after which the model is rightly neither downloading nor
    // installed.
    EXPECT_FALSE(sawNeither);
    EXPECT_TRUE(statusOf(kMulti).isInstalled);
    EXPECT_FALSE(m_runtime->transcriptionModelDownloads().contains(kMulti));
    EXPECT_FALSE(m_runtime->transcriptionModelProgress().contains(kMulti));
    EXPECT_TRUE(m_runtime->transcriptionModelErrors().isEmpty());
    // One request for the file shows that the second start fetched nothing of its own.
    EXPECT_EQ(m_hub.storageRequests(QStringLiteral("ggml-parakeet-test.bin")), 1);

    run(m_runtime->deleteTranscriptionModel(kMulti));
    EXPECT_FALSE(statusOf(kMulti).hasFiles);
}

TEST_F(RuntimeSpeechModels, FailuresArePublishedAndClearedByTheNextStart) {
    m_hub.file(kParakeetRepo, kParakeetRev, QStringLiteral("ggml-parakeet-test.bin")).status = 404;
    // The task ends normally although the download fails; the failure is read from the error map,
    // under the model's id.
    run(m_runtime->downloadTranscriptionModel(kMulti));
    EXPECT_EQ(m_runtime->transcriptionModelErrors().value(kMulti),
              QStringLiteral("Ripplevox-Datei konnte nicht geladen werden: ggml-parakeet-test.bin (HTTP 404)."));
    EXPECT_TRUE(m_runtime->transcriptionModelDownloads().isEmpty());
    EXPECT_TRUE(m_runtime->transcriptionModelProgress().isEmpty());

    m_hub.file(kParakeetRepo, kParakeetRev, QStringLiteral("ggml-parakeet-test.bin")).status = 200;
    // Not awaited yet, so the next check shows that the start itself clears the old error, not the
    // later success.
    auto again = m_runtime->downloadTranscriptionModel(kMulti);
    EXPECT_FALSE(m_runtime->transcriptionModelErrors().contains(kMulti));
    run(std::move(again));
    EXPECT_TRUE(statusOf(kMulti).isInstalled);

    // A deletion reports through the same map, and an id outside the catalogue becomes the key
    // just as it was passed.
    run(m_runtime->deleteTranscriptionModel(QStringLiteral("foo")));
    EXPECT_EQ(m_runtime->transcriptionModelErrors().value(QStringLiteral("foo")), QStringLiteral("Unbekanntes lokales Transkriptionsmodell: foo"));
}

// The phone API and the screens see one set of downloads: a download the phone starts is the
// runtime's, a second start from either side is refused or ignored, and the runtime's statuses
// show the model installed before the download ends.
TEST_F(RuntimeSpeechModels, DownloadsStartedThroughThePhoneAreTheRuntimes) {
    FakeModelHub::File& f = m_hub.file(kParakeetRepo, kParakeetRev, QStringLiteral("ggml-parakeet-test.bin"));
    f.pieces = 4;
    f.pieceDelayMs = 100;
    const QString token = QStringLiteral("runtime-test-token");
    // Setting the token directly lets the requests below authorise themselves without a pairing.
    m_runtime->security().activeAccessToken = token;
    const quint16 port = m_runtime->server().listeningPort();
    // The exchange runs on a client thread, so that waiting for the reply does not hold up the
    // thread on which the runtime was made.
    const auto call = [&](const QByteArray& method) {
        const QByteArray target = "/api/v1/transcription-models/" + kMulti.toUtf8() + "/download";
        return testing_support::onClientThread([&] {
            return testing_support::RawClient(port).exchange(
                testing_support::httpRequest(method, target, {"Authorization: Bearer " + token.toUtf8()}));
        });
    };
    bool sawNeither = false;
    QObject::connect(m_runtime.get(), &app::Runtime::stateChanged, [&] {
        if (!m_runtime->transcriptionModelDownloads().contains(kMulti) && !statusOf(kMulti).isInstalled) sawNeither = true;
    });
    // 202 comes back while the download is still running, which the next check depends on.
    EXPECT_EQ(call("POST").status, 202);
    EXPECT_TRUE(m_runtime->transcriptionModelDownloads().contains(kMulti));
    EXPECT_TRUE(m_runtime->downloadTranscriptionModel(kMulti).isReady());  // the phone's goes on
    EXPECT_EQ(call("POST").status, 409);
    // The phone's start leaves no task here to wait for, so the end is seen by the entry
    // vanishing, within 20 seconds.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !m_runtime->transcriptionModelDownloads().contains(kMulti); }, 20000));
    EXPECT_FALSE(sawNeither);
    EXPECT_TRUE(statusOf(kMulti).isInstalled);
    EXPECT_TRUE(m_runtime->transcriptionModelErrors().isEmpty());
    // Three starts, two by phone and one by the runtime, led to one fetch.
    EXPECT_EQ(m_hub.storageRequests(QStringLiteral("ggml-parakeet-test.bin")), 1);
}
