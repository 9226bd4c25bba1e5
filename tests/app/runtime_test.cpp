// The runtime object: what it creates, links and starts.

#include "app/runtime.h"
#include "common/memory_keychain.h"

#include "api/router.h"
#include "backup/protection/backup_schedule.h"
#include "backup/protection/backups.h"
#include "backup/protection/locations.h"
#include "common/testing.h"
#include "pairing/controller.h"
#include "platform/keychain/keychain.h"
#include "platform/settings.h"
#include "library/context_documents.h"
#include "library/recordings_folder.h"
#include "platform/files.h"
#include "platform/notifications/notification_service.h"
#include "platform/uuid.h"
#include "processing/notifications.h"
#include "processing/queue.h"
#include "server/raw_client.h"
#include "server/api_server.h"
#include "store/library_store.h"
#include "store/search_index.h"

#include <QEventLoop>
#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using store::LibraryStore;
using store::RecordingEntity;

namespace {

// A data folder, a settings file and a free port of the test's own; the backup timer stops and
// the environment is put back at the end.
struct RuntimeEnvironment {
    // Declared first and so destroyed last: the folder is still there while the destructor stops
    // the backups.
    testing_support::TempFolder root;
    // Member initialisers run before the constructor's body, so this holds the value from before
    // the override.
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    quint16 port = 0;

    // Has to run before the store is opened and the runtime is made, since the store path, the
    // server's port and the settings are taken from what is set here. The tests therefore declare
    // it ahead of both.
    RuntimeEnvironment() {
        qputenv("XDG_DATA_HOME", QFile::encodeName(root.path()));
        port = testing_support::reservedLoopbackPort();
        qputenv("QBC_API_PORT", QByteArray::number(port));
        platform::Settings::useFile(root.file(QStringLiteral("settings.ini")));
    }
    // Runtimes and containers declared after this object are already gone here, so none of them
    // sees the environment change back.
    ~RuntimeEnvironment() {
        backup::stopIncrementalBackups();
        qunsetenv("QBC_API_PORT");
        qputenv("XDG_DATA_HOME", previous);
    }
};

}  // namespace

// Checks two moments: the state right after make(), when the server already listens but no event
// loop has run, and the state after the first refresh.
TEST(Runtime, CreatesStoreAndServerStartsThemAndTheBackupTimerThenRefreshes) {
    RuntimeEnvironment environment;
    const quint16 port = environment.port;
    // Set before make(), so that the runtime has to take the value from the settings.
    platform::Settings::shared().setBoolean(QStringLiteral("macBackend.waveforms.preloadWhenOpen"), true);

    auto container = store::openContainer(backup::storePath());
    ASSERT_TRUE(container.ok()) << container.errorMessage().toStdString();
    {
        auto runtime = app::Runtime::make(*container);
        // Compared by address: the router has to work on the runtime's own store and downloads,
        // not on copies or a second set.
        EXPECT_EQ(runtime->router().store(), &runtime->store());
        EXPECT_EQ(&runtime->router().modelDownloads(), &runtime->modelDownloads());
        EXPECT_FALSE(runtime->security().activeAccessToken.has_value());
        EXPECT_TRUE(runtime->server().isRunning()) << runtime->server().lastErrorText().toStdString();
        EXPECT_EQ(runtime->server().listeningPort(), port);
        EXPECT_TRUE(backup::incrementalBackupsScheduled());
        EXPECT_TRUE(runtime->waveformPreloadEnabled());
        EXPECT_FALSE(runtime->refreshedAt().has_value());  // the refresh runs after the initialiser
        EXPECT_FALSE(runtime->directNetworkStatus().has_value());
        EXPECT_TRUE(runtime->server().pairingConfigurationProvider) << "the controller is attached";

        // The refresh cannot have been missed, because it waits for an event loop and this is the
        // first one to run.
        QEventLoop loop;
        QObject::connect(runtime.get(), &app::Runtime::refreshed, &loop, &QEventLoop::quit);
        // Ends the loop after five seconds if the refresh never comes; the check after it then
        // fails instead of the test hanging.
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        EXPECT_TRUE(runtime->refreshedAt().has_value());
        ASSERT_TRUE(runtime->directNetworkStatus().has_value());
        EXPECT_EQ(runtime->directNetworkStatus()->localAddresses, pairing::localIPv4Addresses());
        EXPECT_FALSE(runtime->directNetworkStatus()->message.isEmpty());

        // Setting the same value twice must announce one change: the second call finds nothing to
        // change, so the count stays at 1.
        int announcements = 0;
        QObject::connect(runtime.get(), &app::Runtime::aboutToChange, [&] { ++announcements; });
        runtime->setLocalRecordingActive(true);
        runtime->setLocalRecordingActive(true);
        EXPECT_EQ(announcements, 1);
    }
}

// An earlier store leaves two pieces of unfinished work: a trashed recording past its purge date
// and a document still marked as being processed. The new runtime has to remove the first and
// bring the second to "ready", both only after the event loop runs.
TEST(Runtime, TheStoreHasItsQueueAndPurgesThenResumesAnalysesOnceTheMainThreadIsFree) {
    RuntimeEnvironment environment;
    auto container = store::openContainer(backup::storePath());
    ASSERT_TRUE(container.ok()) << container.errorMessage().toStdString();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QUuid expired = QUuid::createUuid(), kept = QUuid::createUuid();
    records::ContextDocumentPayload document;
    document.id = QUuid::createUuid();
    document.originalName = QStringLiteral("notiz.txt");
    document.extensionName = QStringLiteral("txt");
    // Nothing is working on this document, so it looks like an analysis that was cut off when the
    // program ended.
    document.status = QStringLiteral("processing");
    document.createdAt = now;
    {
        // Written by a store whose own start-up task never runs.
        store::LibraryStore earlier(*container);
        store::RecordingEntity trashed(expired, std::nullopt, now, std::nullopt, QStringLiteral("a.m4a"), std::nullopt, QStringLiteral("mac"),
                                std::nullopt);
        trashed.setLifecycleState(QStringLiteral("trashed"));
        // One day in the past, so the purge is due at the next start.
        trashed.setPurgeAt(now.addDays(-1));
        store::RecordingEntity active(kept, std::nullopt, now, std::nullopt, QStringLiteral("b.m4a"), std::nullopt, QStringLiteral("mac"),
                               std::nullopt);
        active.setContextDocumentsJSON(*store::LibraryStore::encodeContextDocumentsJSON({document}));
        // Both go in through the earlier store's context and reach the runtime by way of the
        // shared container.
        ASSERT_TRUE(earlier.context().insert(trashed) && earlier.context().insert(active));
        ASSERT_TRUE(earlier.save().ok());
        // The resumed analysis needs the document itself: the file lies in the recording's context
        // folder, under the name derived from the document's id and original name. The folder has
        // to exist before the write.
        const QString folder = library::contextFolderPath(kept);
        ASSERT_TRUE(platform::files::makeFolder(folder, 0700).ok());
        ASSERT_TRUE(platform::files::writeAtomically(
                        folder + QLatin1Char('/') + library::documentFileName(document.id, document.originalName), "Notiz")
                        .ok());
    }

    auto runtime = app::Runtime::make(*container);
    store::LibraryStore& store = runtime->store();
    // The queue is found by its store, so code that holds only the store reaches the same queue as
    // the runtime.
    EXPECT_EQ(processing::Queue::of(store), &runtime->processingQueue());
    // Created before the event loop runs, so the signal cannot slip by before the wait.
    QSignalSpy finished(&store, &store::LibraryStore::startupTaskFinished);
    // Nothing of the start-up task has run while the runtime is being made.
    EXPECT_TRUE(store.recording(expired).has_value());
    // The wait runs the event loop, which is what lets the start-up task begin.
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_FALSE(store.recording(expired).has_value());
    // Reads the stored state anew at each call. With an empty list, value(0) gives a default
    // document, whose status fails the final check without a crash.
    const auto status = [&] { return library::storedContextDocuments(store, kept).value(0).status; };
    // The end of the start-up task does not mean the analysis is done, so events are handled until
    // the status changes. The limit of 500 rounds keeps a stuck analysis from hanging the test.
    for (int i = 0; i < 500 && status() == QLatin1String("processing"); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(status(), QStringLiteral("ready"));
}

// A request that reached the server while the program was starting (before its event loop ran)
// is answered before the library's start-up steps take the main thread: the trash purge, the
// first of them, writes the store only after the answer is out.
TEST(Runtime, ARequestWaitingAtTheStartIsAnsweredBeforeTheLibrarysStartUpSteps) {
    RuntimeEnvironment environment;
    auto container = store::openContainer(backup::storePath());
    ASSERT_TRUE(container.ok()) << container.errorMessage().toStdString();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QUuid expired = QUuid::createUuid();
    {
        store::LibraryStore earlier(*container);
        store::RecordingEntity trashed(expired, std::nullopt, now, std::nullopt, QStringLiteral("a.m4a"), std::nullopt, QStringLiteral("mac"),
                                std::nullopt);
        trashed.setLifecycleState(QStringLiteral("trashed"));
        // Already due, so the start-up purge has something to delete and must save. That save is
        // the moment the test measures against.
        trashed.setPurgeAt(now.addDays(-1));
        ASSERT_TRUE(earlier.context().insert(trashed));
        ASSERT_TRUE(earlier.save().ok());
        // On the disk before the start: answers wait for saves that are not.
        bool durable = false;
        // The callback writes to a local variable, so the wait for it stays inside this block,
        // where both the flag and the store still live.
        earlier.whenSavesDurable([&](const platform::Status&) { durable = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return durable; }, 10000));
    }

    auto runtime = app::Runtime::make(*container);
    // The server has to listen already, or the connection below would be refused.
    ASSERT_TRUE(runtime->server().isRunning());
    // The request waits in the listener's queue before the loop's first turn (the kernel takes
    // the connection without the server).
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(environment.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A complete request with its closing blank line, so the server can answer without anything
    // further from this side.
    const char request[] = "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // One byte less than the array, to leave out the terminating null. MSG_NOSIGNAL turns a broken
    // connection into a failed check instead of a SIGPIPE that ends the test program.
    ASSERT_EQ(::send(fd, request, sizeof request - 1, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof request - 1));
    // Whether the server's answer has reached the socket (loopback delivers as it is sent).
    const auto answered = [fd] {
        char byte = 0;
        // MSG_PEEK leaves the byte in the socket, so the question can be asked again after the
        // start-up task. MSG_DONTWAIT makes recv return -1 at once when nothing has arrived; a
        // closed connection without data gives 0. Both count as not answered.
        return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
    };
    // Empty means that no save after the purge was seen, which is a different failure from a purge
    // that came before the answer (false).
    std::optional<bool> answeredAtPurge;
    QObject::connect(&runtime->store(), &store::LibraryStore::saved, &runtime->store(), [&] {
        // Other saves may happen during the start. Only the first one that finds the expired
        // recording gone is the purge, and later ones must not overwrite its result.
        if (!answeredAtPurge && !runtime->store().recording(expired)) answeredAtPurge = answered();
    });
    // The wait below gives the event loop its first turn, so the waiting connection and the
    // start-up task compete from the same point.
    QSignalSpy finished(&runtime->store(), &store::LibraryStore::startupTaskFinished);
    EXPECT_TRUE(finished.wait(10000));
    EXPECT_TRUE(answered());
    ::close(fd);
    EXPECT_FALSE(runtime->store().recording(expired).has_value());
    // Has to come before the value is read, as an empty optional must not be dereferenced.
    ASSERT_TRUE(answeredAtPurge.has_value()) << "the purge saved the store";
    EXPECT_TRUE(*answeredAtPurge) << "the purge ran before the waiting request was answered";
}

// Once the start-up task has run, the search index is brought up to date off the main thread, so
// the first search finds it current.
TEST(Runtime, TheSearchIndexIsBuiltAheadAfterTheStart) {
    RuntimeEnvironment environment;
    auto container = store::openContainer(backup::storePath());
    ASSERT_TRUE(container.ok()) << container.errorMessage().toStdString();
    const QUuid id = QUuid::createUuid();
    {
        store::LibraryStore earlier(*container);
        // The title holds the word searched for at the end, there written in lower case.
        store::RecordingEntity r(id, std::nullopt, QDateTime::currentDateTimeUtc(), std::nullopt, QStringLiteral("a.m4a"), std::nullopt,
                          QStringLiteral("mac"), QStringLiteral("Vorab durchsucht"));
        ASSERT_TRUE(earlier.context().insert(r));
        ASSERT_TRUE(earlier.save().ok());
    }
    auto runtime = app::Runtime::make(*container);
    store::LibraryStore& store = runtime->store();
    // Watches from before the first turn of the event loop, so an index built quickly is not
    // missed.
    QSignalSpy built(&store, &store::LibraryStore::searchIndexBuiltAhead);
    ASSERT_TRUE(built.wait(20'000));
    // Opens the index file separately and looks at it before the search below, so what it finds
    // comes from the build ahead and not from that search.
    auto index = store::SearchIndex::open(store.searchIndexPath());
    ASSERT_TRUE(index);
    const auto stamps = index->stamps();
    ASSERT_TRUE(stamps.has_value());
    // The recording has a stamp in the index, so it was taken in.
    EXPECT_TRUE(stamps->contains(id));
    // "vorab" has to find "Vorab durchsucht", so case does not matter.
    EXPECT_EQ(store.sortedRecordingPayloads(QStringLiteral("vorab"), std::nullopt, std::nullopt).size(), 1);
}

// The runtime creates the pairing controller, links it to the started server, and the stored
// pairing is restored: the server accepts the phone's token and knows the pairing in effect.
TEST(Runtime, AttachesThePairingControllerWhichRestoresTheStoredPairing) {
    RuntimeEnvironment environment;
    // In place before the secrets are saved and the runtime is made, so both use this keychain and
    // not the person's own.
    auto keychain = testing_support::useInMemoryKeychain();

    // The pairing is stored in two parts, which the restore has to bring together: the session and
    // the names come from the metadata, the access token from the secrets.
    pairing::DirectPairingMetadata metadata;
    metadata.protocolVersion = 3;
    metadata.sessionID = QStringLiteral("7a4f0c1e-2b3d-4e5f-8a9b-0c1d2e3f4a5b");
    metadata.macName = QStringLiteral("Arbeitsplatz");
    metadata.peerName = QStringLiteral("Annas iPhone");
    metadata.pairedAt = QDateTime::fromSecsSinceEpoch(1'750'000'000, Qt::UTC);
    pairing::DirectPairingStore::saveMetadata(metadata);
    ASSERT_TRUE(pairing::DirectPairingStore::saveSecrets({QStringLiteral("local-1"), QString(43, QLatin1Char('A')),
                                                          QStringLiteral("phone-token"), std::nullopt}));

    auto container = store::openContainer(backup::storePath());
    ASSERT_TRUE(container.ok()) << container.errorMessage().toStdString();
    {
        auto runtime = app::Runtime::make(*container);
        ASSERT_TRUE(runtime->server().pairingConfigurationProvider);
        EXPECT_FALSE(runtime->directPairing().pairingRestoreCompleted()) << "the restore runs after the initialiser";
        // The restore needs the event loop, so the checks on the token and the status text have to
        // wait for its completion.
        EXPECT_TRUE(testing_support::pumpUntil([&] { return runtime->directPairing().pairingRestoreCompleted(); }));
        EXPECT_EQ(runtime->security().activeAccessToken, QStringLiteral("phone-token"));
        EXPECT_EQ(runtime->directPairing().state().statusText(), QStringLiteral("Verbunden mit Annas iPhone"));
        // Asks the provider that the controller attached to the server. Its answer has to combine
        // the session from the metadata with the token from the secrets.
        const auto inEffect = runtime->server().pairingConfigurationProvider();
        ASSERT_TRUE(inEffect.has_value());
        EXPECT_EQ(inEffect->sessionID, metadata.sessionID);
        EXPECT_EQ(inEffect->accessToken, QStringLiteral("phone-token"));
    }
    // Taken out only after the block above has destroyed the runtime, so no runtime loses its
    // keychain while it runs.
    platform::Keychain::setShared(nullptr);
}

// Follows one notice both ways over a message bus of the test's own: the ended job posts it, the
// service receives it, and a click sent back has to select the recording in the runtime.
TEST(Runtime, ClickingTheNoticeOfAnEndedJobSelectsItsRecording) {
    notifications_testing::PrivateBus bus;
    QString reason;
    // Where such a bus cannot be started the test is skipped with the reason, not failed.
    if (!bus.start(&reason)) GTEST_SKIP() << reason.toStdString();
    notifications_testing::NotificationService service;
    // The service has to be on the bus before a notice is posted, since it records the calls the
    // test reads.
    ASSERT_TRUE(service.registerOn(bus));
    RuntimeEnvironment environment;
    auto container = store::openContainer(backup::storePath());
    ASSERT_TRUE(container.ok()) << container.errorMessage().toStdString();
    {
        auto runtime = app::Runtime::make(*container);
        const QUuid id = platform::uuid::make();
        // The recording is not put into the store: the selection is compared by id alone.
        store::RecordingEntity r(id, std::nullopt, QDateTime::currentDateTimeUtc(), std::nullopt, platform::uuid::toText(id) + QStringLiteral(".m4a"),
                          std::nullopt, QStringLiteral("mac"), QStringLiteral("Budgetrunde"));
        processing::notifyProcessingFinished(runtime->store(), r);
        // The notice travels over the bus, so its arrival needs turns of the event loop. Exactly
        // one call is expected.
        ASSERT_TRUE(testing_support::pumpUntil([&] { return service.calls().size() == 1; }, 5000));
        EXPECT_EQ(service.calls()[0].title, "Aufnahme fertig");

        // Starts counting after the notice has arrived, so changes made while it was being posted
        // are not included.
        QSignalSpy changed(runtime.get(), &app::Runtime::stateChanged);
        // Uses the id under which the service keeps the notice, which is how the click is matched
        // to this recording.
        service.click(service.calls()[0].id);
        ASSERT_TRUE(testing_support::pumpUntil([&] { return runtime->selectedRecordingID() == id; }, 5000));
        // At least one, because other changes of state may fall into the same time.
        EXPECT_GE(changed.count(), 1);
    }
    // Leaves the bus only after the runtime is gone.
    service.unregister();
}
