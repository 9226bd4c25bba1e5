// The program's runtime link: the screens read the runtime, its pairing controller and its server
// through it, and every change there reaches them as the notice of its own group.

#include "runtime_fixture.h"

#include "app/main_window_link.h"
#include "app/runtime.h"
#include "backup/protection/backups.h"
#include "backup/protection/locations.h"
#include "llm/codex_oauth.h"
#include "llm/fake_provider.h"
#include "llm/harness_client.h"
#include "llm/llm_fixture.h"
#include "pairing/controller.h"
#include "server/api_server.h"
#include "store/entities.h"

#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <map>
#include <string>

using llm_testing::FakeProvider;
using llm_testing::LlmTest;
using testing_support::run;

namespace {

// Counts the notices the link sends, by group. A test changes something through `windowLink` or
// directly in `runtime`, reads the value back from the other side, then compares what `take()`
// returns with the groups it expects. `take()` empties the map, so a check covers only what
// happened since the one before it.
class MainWindowLinkTest : public app_testing::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        // A fatal failure in the base's `SetUp` only returns from that function, so without this
        // check the connections below would go on with a fixture that is not ready.
        if (HasFatalFailure()) return;
        for (auto [name, signal] : std::initializer_list<std::pair<const char*, void (ui::RuntimeLink::*)()>>{
                 {"changed", &ui::RuntimeLink::changed},
                 {"languageModels", &ui::RuntimeLink::languageModelsChanged},
                 {"transcriptionModels", &ui::RuntimeLink::transcriptionModelsChanged},
                 {"pairing", &ui::RuntimeLink::pairingChanged},
                 {"waveforms", &ui::RuntimeLink::waveformPreparationChanged}}) {
            // The name is copied into a string of the lambda's own, which then serves as the map
            // key. `++notices[n]` starts a missing group at 0, so the first notice makes it 1.
            QObject::connect(windowLink.get(), signal, [this, n = std::string(name)] { ++notices[n]; });
        }
    }
    // The groups that sent a notice since the last look, each with its count.
    std::map<std::string, int> take() { return std::exchange(notices, {}); }

    // A group without a notice has no entry, so an empty map means that none of the connected
    // signals was sent.
    std::map<std::string, int> notices;
};

using Counts = std::map<std::string, int>;

TEST_F(MainWindowLinkTest, TheWindowsValuesAreTheRuntimes) {
    windowLink->setLocalRecordingActive(true);
    EXPECT_TRUE(runtime->localRecordingActive());
    EXPECT_EQ(take(), (Counts{{"changed", 1}}));
    // The same value again, this time from the runtime's side: it was already set through the link
    // above.
    runtime->setLocalRecordingActive(true);
    EXPECT_EQ(take(), Counts{}) << "no change, no notice";
    runtime->setDatabaseArchiveOperationMessage(QStringLiteral("Sicherung wird exportiert …"));
    EXPECT_EQ(windowLink->databaseArchiveOperationMessage(), QStringLiteral("Sicherung wird exportiert …"));
    const QUuid id = QUuid::createUuid();
    windowLink->setSelectedRecordingID(id);
    EXPECT_EQ(runtime->selectedRecordingID(), id);
    // One notice for the message set on the runtime and one for the selection set through the
    // link.
    EXPECT_EQ(take(), (Counts{{"changed", 2}}));
    EXPECT_EQ(windowLink->waveformPreparation(), ui::WaveformPreparationState{}) << "the option is off, nothing runs";
}

TEST_F(MainWindowLinkTest, DownloadsTheirProgressAndErrorsArriveAsTheSpeechModelsNotice) {
    EXPECT_EQ(windowLink->transcriptionModels().catalogue, runtime->transcriptionModels());
    // Two empty catalogues would pass the comparison above as well.
    EXPECT_FALSE(windowLink->transcriptionModels().catalogue.isEmpty()) << "the refresh read the catalogue";
    const QString id = QStringLiteral("ripplevox:parakeet-v3-multilingual");
    transcription::ModelDownloads& downloads = runtime->modelDownloads();
    const auto download = downloads.begin(id);
    EXPECT_EQ(windowLink->transcriptionModels().downloads, QSet<QString>{id});
    // The fallback of -1 tells a download without a progress entry from one that stands at 0.
    EXPECT_EQ(windowLink->transcriptionModels().progress.value(id, -1), 0.0);
    // Progress is capped: 1.5 goes in and 1.0 is read back.
    downloads.recordProgress(id, download, 1.5);
    EXPECT_EQ(windowLink->transcriptionModels().progress.value(id), 1.0);
    // A failed end takes the id out of both the running downloads and the progress, and leaves its
    // text under the errors.
    downloads.finish(id, download, platform::fail(QStringLiteral("Netz weg")));
    const ui::TranscriptionModelsState after = windowLink->transcriptionModels();
    EXPECT_TRUE(after.downloads.isEmpty());
    EXPECT_FALSE(after.progress.contains(id));
    EXPECT_EQ(after.errors.value(id), QStringLiteral("Netz weg"));
    // One notice each for the begin, the progress and the end: 1 + 1 + 1 = 3.
    EXPECT_EQ(take(), (Counts{{"transcriptionModels", 3}}));

    // A removal of an unknown model fails in the runtime; the window link shows its error.
    run(windowLink->deleteTranscriptionModel(QStringLiteral("unbekannt")));
    EXPECT_TRUE(windowLink->transcriptionModels().errors.value(QStringLiteral("unbekannt")).startsWith(
        QStringLiteral("Unbekanntes lokales Transkriptionsmodell: ")))
        << windowLink->transcriptionModels().errors.value(QStringLiteral("unbekannt")).toStdString();
    // `count` on a map says whether the key exists, so 0 means no such notice since the last
    // `take()`.
    EXPECT_EQ(take().count("changed"), 0u);
}

TEST_F(MainWindowLinkTest, ALanguageModelRefreshArrivesAsItsNotice) {
    // The address must be stored before the refresh, which then lists the fake provider's two
    // models with the `lmstudio::` prefix.
    settings().setString(QStringLiteral("macBackend.llm.endpoint.lmstudio"), fake.baseUrl().toString() + QStringLiteral("/v1"));
    run(windowLink->refreshLanguageModels());
    QStringList ids;
    for (const auto& m : windowLink->languageModels().models) ids << m.id;
    EXPECT_EQ(ids, (QStringList{"lmstudio::model-a", "lmstudio::model-b"}));
    EXPECT_FALSE(windowLink->languageModels().error.has_value());
    // Taken once and kept, because a second `take()` would find the map empty and the check for
    // other groups would prove nothing.
    const Counts seen = take();
    EXPECT_GE(seen.count("languageModels"), 1u);
    EXPECT_EQ(seen.count("changed") + seen.count("transcriptionModels"), 0u) << "no other group changed";
}

TEST_F(MainWindowLinkTest, TheServerAndThePairingStateArriveAsThePairingNotice) {
    // Pointers are compared: the link hands out the runtime's own objects, not copies.
    EXPECT_EQ(windowLink->pairingController(), &runtime->directPairing());
    EXPECT_EQ(windowLink->server(), &runtime->server());
    // The stop below shows something only if the server runs at this point.
    ASSERT_TRUE(windowLink->pairing().serverRunning);
    EXPECT_FALSE(windowLink->pairing().paired);
    windowLink->setServerRunning(false);
    EXPECT_FALSE(runtime->server().isRunning());
    EXPECT_FALSE(windowLink->pairing().serverRunning);
    // This also clears the notice of the stop, so the count after `startPairing()` belongs to that
    // call alone.
    EXPECT_GE(take().count("pairing"), 1u);

    // Without the server no offer is made; the controller says why.
    windowLink->startPairing();
    // Relies on the server still being stopped from above; the refusal arrives as an error state
    // with its text and without a QR payload.
    EXPECT_EQ(windowLink->pairing().state.kind, pairing::DirectPairingController::StateKind::error);
    EXPECT_EQ(windowLink->pairing().state.statusText(), QStringLiteral("Der Server auf diesem Computer ist nicht aktiv. Bitte zuerst den Server starten."));
    EXPECT_FALSE(windowLink->pairing().qrPayload.has_value());
    const Counts seen = take();
    EXPECT_GE(seen.count("pairing"), 1u);
    EXPECT_EQ(seen.count("changed"), 0u);

    // The same link starts the server again after the stop and the refused offer; if that fails,
    // the server's own error is printed.
    windowLink->setServerRunning(true);
    EXPECT_TRUE(windowLink->pairing().serverRunning) << windowLink->pairing().serverError.value_or(QString()).toStdString();
}

}  // namespace
