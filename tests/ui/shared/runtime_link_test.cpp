// The plain runtime link of a window on its own and of the tests: it keeps the values it is given
// and says so per group, once per real change.

#include "ui/shared/runtime_link.h"

#include <QCoroTask>
#include <QEventLoop>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace {

// How often each notice of a link was sent.
struct Notices {
    // Indexing creates a missing entry with 0, so a notice that was never sent reads as zero. The
    // keys must match the notice strings in the steps below.
    std::map<std::string, int> count;
    // The lambdas capture this and are connected without a context object, so the connections last
    // as long as the link. A Notices must therefore stay where it was built, neither copied nor
    // moved, while the link can still send.
    explicit Notices(ui::RuntimeLink& link) {
        QObject::connect(&link, &ui::RuntimeLink::changed, [this] { ++count["changed"]; });
        QObject::connect(&link, &ui::RuntimeLink::languageModelsChanged, [this] { ++count["languageModels"]; });
        QObject::connect(&link, &ui::RuntimeLink::transcriptionModelsChanged, [this] { ++count["transcriptionModels"]; });
        QObject::connect(&link, &ui::RuntimeLink::pairingChanged, [this] { ++count["pairing"]; });
        QObject::connect(&link, &ui::RuntimeLink::waveformPreparationChanged, [this] { ++count["waveforms"]; });
    }
    // Summing over the groups exposes a notice from the wrong group: the total then rises by more
    // than the expected group's own count.
    int total() const {
        int n = 0;
        for (const auto& [name, c] : count) n += c;
        return n;
    }
};

TEST(RuntimeLink, EachGroupKeepsItsValuesAndSendsItsOwnNoticeOncePerChange) {
    ui::RuntimeLink link;
    Notices notices(link);

    llm::CodexModelPayload model;
    model.id = QStringLiteral("openai::gpt");
    model.name = QStringLiteral("OpenAI API · gpt");
    // One model, an error text and no third value, so the comparison at the end covers more than
    // an empty state.
    ui::LanguageModelsState languageModels{{model}, QStringLiteral("Fehler"), std::nullopt};
    ui::TranscriptionModelsState speechModels;
    speechModels.downloads = {QStringLiteral("ripplevox:parakeet-v3-multilingual")};
    speechModels.progress[QStringLiteral("ripplevox:parakeet-v3-multilingual")] = 0.5;
    ui::PairingState pairing;
    pairing.state = pairing::DirectPairingController::State::generating();
    ui::WaveformPreparationState waveforms{true, true, 2, 5, 1, QStringLiteral("a.m4a"), 0.25};
    const QUuid selected = QUuid::createUuid();

    // One write and the group it belongs to. The notice is a key of Notices::count.
    struct Step {
        const char* what;
        std::function<void()> write;
        const char* notice;
    };
    // The lambdas hold the locals above by reference and run only in the loop below, while those
    // are still alive.
    const QList<Step> steps{
        {"selection", [&] { link.setSelectedRecordingID(selected); }, "changed"},
        {"archive flag", [&] { link.setDatabaseArchiveOperationActive(true); }, "changed"},
        {"archive text", [&] { link.setDatabaseArchiveOperationMessage(QStringLiteral("Export läuft …")); }, "changed"},
        {"capture flag", [&] { link.setLocalRecordingActive(true); }, "changed"},
        {"language models", [&] { link.setLanguageModels(languageModels); }, "languageModels"},
        {"speech models", [&] { link.setTranscriptionModels(speechModels); }, "transcriptionModels"},
        {"pairing", [&] { link.setPairing(pairing); }, "pairing"},
        {"server switch", [&] { link.setServerRunning(true); }, "pairing"},
        {"waveforms", [&] { link.setWaveformPreparation(waveforms); }, "waveforms"},
    };
    for (const Step& s : steps) {
        // Both counts are taken afresh for each step, because several steps share a group. At
        // "capture flag" both start at 3 and must reach 4; at "language models" the total starts
        // at 4 but the group's own count at 0.
        const int before = notices.total(), beforeOwn = notices.count[s.notice];
        s.write();
        EXPECT_EQ(notices.count[s.notice], beforeOwn + 1) << s.what;
        EXPECT_EQ(notices.total(), before + 1) << s.what << ": no other group's notice";
        // The same value is written a second time, so a setter has to compare before it sends. The
        // total must stay at before + 1.
        s.write();
        EXPECT_EQ(notices.total(), before + 1) << s.what << ": writing the same value again says nothing";
    }
    // Read only after all the writes, so this also shows that no later setter has overwritten
    // another group's values.
    EXPECT_EQ(link.selectedRecordingID(), selected);
    EXPECT_EQ(link.databaseArchiveOperationMessage(), QStringLiteral("Export läuft …"));
    EXPECT_EQ(link.languageModels(), languageModels);
    EXPECT_EQ(link.transcriptionModels(), speechModels);
    // The pairing state is still generating although setServerRunning came after setPairing: the
    // switch changes its own field and leaves the rest of the group alone.
    EXPECT_EQ(link.pairing().state.kind, pairing::DirectPairingController::StateKind::generating);
    EXPECT_TRUE(link.pairing().serverRunning);
    EXPECT_EQ(link.waveformPreparation(), waveforms);
    // Even with serverRunning true there is no server object behind a plain link; the flag is only
    // a stored value.
    EXPECT_EQ(link.pairingController(), nullptr);
    EXPECT_EQ(link.server(), nullptr);
}

TEST(RuntimeLink, APlainLinksOperationsEndAtOnceAndChangeNothing) {
    ui::RuntimeLink link;
    ui::TranscriptionModelsState speechModels;
    // The error sits under "m", the model that is downloaded and deleted below, so an operation
    // that touched that entry would show in the final comparison.
    speechModels.errors[QStringLiteral("m")] = QStringLiteral("kaputt");
    link.setTranscriptionModels(speechModels);
    // Created after the set-up write, so that the notice of that write is not counted and the
    // expected total is 0.
    Notices notices(link);
    int ended = 0;
    // Awaits the task it is given and then counts it. The task is taken by value, so it lives in
    // the coroutine's own frame for as long as the wait lasts.
    auto count = [&](QCoro::Task<void> task) -> QCoro::Task<void> {
        co_await std::move(task);
        ++ended;
    };
    count(link.refreshLanguageModels());
    count(link.refreshTranscriptionModelStatuses());
    count(link.downloadTranscriptionModel(QStringLiteral("m")));
    count(link.deleteTranscriptionModel(QStringLiteral("m")));
    link.startPairing();
    link.unpair();
    link.cancelPairingOffer();
    link.stopHeartbeatMonitoring();
    // No event loop runs between the calls and this line, so the count reaches 4 only if each of
    // the four tasks finished within its call. The pairing and heartbeat calls do not go through
    // the counter.
    EXPECT_EQ(ended, 4);
    EXPECT_EQ(notices.total(), 0);
    EXPECT_EQ(link.transcriptionModels(), speechModels);
}

}  // namespace
