// The setup assistant offscreen, found by accessible names: its steps and their order, the first
// choice of speech models, finishing with the installed ones as defaults, their downloads one
// after another, and the pairing step in the local network with its QR code. The runtime is a
// link whose pairing answers with a real QR image and whose downloads note their order.

#include "common/memory_keychain.h"
#include "common/testing.h"
#include "pairing/qr_image.h"
#include "platform/settings.h"
#include "records/model_choice.h"
#include "ui/common/language_models.h"
#include "ui/common/ui_testing.h"
#include "ui/kit/segmented_picker.h"
#include "ui/setup/setup_assistant_sheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using transcription::LocalTranscriptionModelStatus;

using llm::LlmProvider;

using namespace ui;
using namespace ui::setup;

namespace {

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

const QString kWhisper = QStringLiteral("corvanel:openai_whisper-large-v3-v20240930");
const QString kTurbo = QStringLiteral("corvanel:openai_whisper-large-v3-v20240930_turbo");
const QString kParakeet = QStringLiteral("ripplevox:parakeet-v3-multilingual");
const QString kGerman = QStringLiteral("ripplevox:parakeet-primeline-de");

LocalTranscriptionModelStatus status(const QString& id, const QString& name, bool installed) {
    LocalTranscriptionModelStatus s;
    s.model.id = id;
    s.model.name = name;
    s.isInstalled = installed;
    s.hasFiles = installed;
    return s;
}

// The program's link as far as the assistant uses it: a pairing offer that publishes a QR code,
// and downloads that install the model and note their order.
class ScriptedRuntime : public RuntimeLink {
public:
    QStringList downloaded;
    int cancelledOffers = 0;
    int stoppedHeartbeats = 0;

    void startPairing() override {
        pairing::DirectPairingQRPayload payload;
        payload.expiresAt = QDateTime(QDate(2025, 3, 14), QTime(9, 41), Qt::UTC).toMSecsSinceEpoch();
        PairingState p = pairing();
        p.qrImage = pairing::qrCodeImage(QByteArrayLiteral("quillbergcastmac://pair?code=4711"));
        p.qrPayload = payload;
        p.state = pairing::DirectPairingController::State::waiting(QDateTime::fromMSecsSinceEpoch(payload.expiresAt));
        setPairing(p);
    }
    void cancelPairingOffer() override {
        ++cancelledOffers;
        PairingState p = pairing();
        p.qrImage.reset();
        p.qrPayload.reset();
        p.state = pairing::DirectPairingController::State::idle();
        setPairing(p);
    }
    void stopHeartbeatMonitoring() override { ++stoppedHeartbeats; }
    QCoro::Task<void> downloadTranscriptionModel(QString modelID) override {
        downloaded << modelID;
        TranscriptionModelsState t = transcriptionModels();
        for (auto& s : t.statuses) {
            if (s.model.id == modelID) s.isInstalled = true;
        }
        setTranscriptionModels(t);
        co_return;
    }
};

class SetupAssistantTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The assistant reads the stored relay account: never the desktop's own keychain.
        testing_support::useInMemoryKeychain();
        platform::Settings::useFile(folder.file(QStringLiteral("settings.ini")));
        parent = std::make_unique<QWidget>();
        parent->resize(900, 700);
        parent->show();
        PairingState p;
        p.serverRunning = true;
        runtime.setPairing(p);
    }
    void TearDown() override {
        if (sheet) delete sheet;
        parent.reset();
    }
    void publishModels(QList<LocalTranscriptionModelStatus> statuses) {
        TranscriptionModelsState t;
        t.statuses = std::move(statuses);
        runtime.setTranscriptionModels(t);
    }
    SetupAssistantSheet& open() {
        sheet = presentSetupAssistant(
            parent.get(), runtime, [this] { ++finished; }, [this] { ++closed; });
        settle();
        return *sheet;
    }
    static void settle() {
        QTest::qWait(20);
        QCoreApplication::processEvents();
    }
    template <class T = QWidget>
    T* need(const QString& name) {
        T* w = ui_testing::findVisible<T>(name);
        EXPECT_NE(w, nullptr) << "no visible control named " << name.toStdString();
        return w;
    }
    void click(const QString& name) {
        if (auto* w = need(name)) QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        settle();
    }

    testing_support::TempFolder folder;
    ScriptedRuntime runtime;
    std::unique_ptr<QWidget> parent;
    QPointer<SetupAssistantSheet> sheet;
    int finished = 0;
    int closed = 0;
};

}  // namespace

TEST_F(SetupAssistantTest, TheStepsFollowTheirOrderAndTheLastOneFinishes) {
    open();
    EXPECT_EQ(sheet->size(), QSize(760, 590));
    auto* picker = need<kit::SegmentedPicker>(QStringLiteral("Einrichtungsschritt"));
    ASSERT_TRUE(picker);
    QStringList titles;
    for (const auto& s : steps()) titles << QString::fromUtf8(s.title);
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Pairing"), QStringLiteral("Aufnahmen"), QStringLiteral("Transkription"),
                                   QStringLiteral("Zusammenfassungen")}));
    const Step order[] = {Step::recordings, Step::transcription, Step::languageModel};
    for (Step expected : order) {
        click(QStringLiteral("Weiter"));
        EXPECT_EQ(sheet->assistant().state().currentStep, expected);
    }
    EXPECT_FALSE(ui_testing::findVisible(QStringLiteral("Weiter"))) << "the last step offers no further step";
    ASSERT_TRUE(ui_testing::findVisible(QStringLiteral("Fertig")));
    // Any step can be chosen in the picker, backwards too.
    QTest::mouseClick(picker->button(QStringLiteral("pairing")), Qt::LeftButton);
    settle();
    EXPECT_EQ(sheet->assistant().state().currentStep, Step::pairing);
    EXPECT_TRUE(ui_testing::findVisible(QStringLiteral("Weiter")));
    QTest::mouseClick(picker->button(QStringLiteral("languageModel")), Qt::LeftButton);
    settle();
    click(QStringLiteral("Fertig"));
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(sheet) << "the sheet is gone";
    EXPECT_FALSE(stepFromRawValue(QStringLiteral("unbekannt")));
    EXPECT_EQ(stepFromRawValue(QStringLiteral("languageModel")), Step::languageModel);
}

TEST_F(SetupAssistantTest, TheFirstChoiceOfModelsFollowsTheStoredDefaultsAndTheStatuses) {
    struct Case {
        const char* what;
        QList<LocalTranscriptionModelStatus> statuses;
        std::optional<QList<records::TranscriptionModelSelectionPayload>> stored;
        std::optional<QString> storedPrimary;
        QSet<QString> selected;
        QString primary;
    } cases[] = {
        {"built-in default", {status(kWhisper, "Whisper", false), status(kParakeet, "Parakeet", false)}, std::nullopt, std::nullopt, {kParakeet}, kParakeet},
        {"stored defaults with their primary",
         {status(kWhisper, "Whisper", true), status(kTurbo, "Turbo", true), status(kParakeet, "Parakeet", false)},
         QList<records::TranscriptionModelSelectionPayload>{{kWhisper, QStringLiteral("auto"), true}, {kTurbo, QStringLiteral("auto"), true}},
         kTurbo, {kWhisper, kTurbo}, kTurbo},
        {"none of them published", {status(kGerman, "Deutsch", false)}, std::nullopt, std::nullopt, {kGerman}, kGerman},
        {"no statuses at all", {}, std::nullopt, std::nullopt, {kParakeet}, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::Settings::shared().remove(QString::fromLatin1(records::models::kDefaultModelsKey));
        platform::Settings::shared().remove(QString::fromLatin1(records::models::kDefaultPrimaryModelKey));
        if (c.stored) records::models::saveDefaultTranscriptionModels(*c.stored, c.storedPrimary);
        publishModels(c.statuses);
        open();
        EXPECT_EQ(sheet->assistant().state().selectedModelIDs, c.selected);
        EXPECT_EQ(sheet->assistant().state().selectedPrimaryModelID, c.primary);
        delete sheet;
    }
}

TEST_F(SetupAssistantTest, FertigStoresTheChoicesAPersonMadeLoadedOrNotAndLaterStoresNothing) {
    publishModels({status(kWhisper, "Whisper", true), status(kTurbo, "Turbo", false), status(kParakeet, "Parakeet", false)});
    open();
    click(QStringLiteral("Weiter"));
    click(QStringLiteral("Weiter"));
    click(QStringLiteral("Whisper"));
    click(QStringLiteral("Turbo"));
    EXPECT_EQ(sheet->assistant().state().selectedModelIDs, (QSet<QString>{kParakeet, kWhisper, kTurbo}));
    click(QStringLiteral("Parakeet"));
    // The main model goes to the smallest id left when its own model is unticked.
    EXPECT_EQ(sheet->assistant().state().selectedPrimaryModelID, kWhisper);
    // "Später" keeps the choice to itself.
    click(QStringLiteral("Später"));
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(platform::Settings::shared().contains(QString::fromLatin1(records::models::kDefaultModelsKey)));
    EXPECT_FALSE(platform::Settings::shared().contains(QString::fromLatin1(records::models::kDefaultPrimaryModelKey)));

    open();
    sheet->assistant().chooseStep(Step::transcription);
    settle();
    click(QStringLiteral("Whisper"));
    click(QStringLiteral("Turbo"));
    click(QStringLiteral("Parakeet"));
    sheet->assistant().chooseStep(Step::languageModel);
    settle();
    sheet->assistant().setPrimaryModel(kTurbo);
    click(QStringLiteral("Fertig"));
    EXPECT_EQ(finished, 2);
    // Turbo is not loaded yet: it is loaded when it is first needed, and stays the main model.
    const auto stored = records::models::defaultTranscriptionModels();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].modelID, kWhisper);
    EXPECT_EQ(stored[1].modelID, kTurbo);
    EXPECT_EQ(records::models::defaultPrimaryModel(), kTurbo);

    // Nothing chosen at all: the stored defaults go, and the built-in one applies again.
    open();
    sheet->assistant().chooseStep(Step::transcription);
    settle();
    click(QStringLiteral("Whisper"));
    click(QStringLiteral("Turbo"));
    EXPECT_TRUE(sheet->assistant().state().selectedModelIDs.isEmpty());
    sheet->assistant().finishSetup();
    EXPECT_FALSE(platform::Settings::shared().contains(QString::fromLatin1(records::models::kDefaultModelsKey)));
    EXPECT_FALSE(platform::Settings::shared().contains(QString::fromLatin1(records::models::kDefaultPrimaryModelKey)));
}

// The person chose Whisper Large v3 as the main model before: closing the assistant again, with
// "Später" or with "Fertig" and nothing changed, keeps that choice, installed or not.
TEST_F(SetupAssistantTest, ClosingWithoutAChangeKeepsTheStoredSpeechModels) {
    const QString modelsKey = QString::fromLatin1(records::models::kDefaultModelsKey);
    const QString primaryKey = QString::fromLatin1(records::models::kDefaultPrimaryModelKey);
    records::models::saveDefaultTranscriptionModels({{kWhisper, QStringLiteral("de"), true}, {kParakeet, QStringLiteral("auto"), true}}, kWhisper);
    const auto models = platform::Settings::shared().data(modelsKey);
    publishModels({status(kWhisper, "Whisper", false), status(kParakeet, "Parakeet", true)});
    for (const char* button : {"Später", "Fertig"}) {
        SCOPED_TRACE(button);
        open();
        EXPECT_EQ(sheet->assistant().state().selectedPrimaryModelID, kWhisper);
        sheet->assistant().chooseStep(Step::languageModel);
        settle();
        click(QString::fromUtf8(button));
        EXPECT_FALSE(sheet);
        EXPECT_EQ(platform::Settings::shared().data(modelsKey), models);
        EXPECT_EQ(platform::Settings::shared().string(primaryKey), kWhisper);
    }
    // Picking the main model it already has is no change either.
    open();
    sheet->assistant().setPrimaryModel(kWhisper);
    sheet->assistant().finishSetup();
    EXPECT_EQ(platform::Settings::shared().data(modelsKey), models);
}

TEST_F(SetupAssistantTest, ChosenModelsAreDownloadedOneAfterAnotherInCatalogueOrder) {
    publishModels({status(kWhisper, "Whisper", false), status(kTurbo, "Turbo", true), status(kParakeet, "Parakeet", false),
                   status(kGerman, "Deutsch", false)});
    open();
    click(QStringLiteral("Weiter"));
    click(QStringLiteral("Weiter"));
    click(QStringLiteral("Deutsch"));
    click(QStringLiteral("Whisper"));
    click(QStringLiteral("Turbo"));
    click(QStringLiteral("Ausgewählte Modelle laden"));
    testing_support::pumpUntil([&] { return !sheet->assistant().state().isDownloadingSelectedModels; });
    EXPECT_EQ(runtime.downloaded, (QStringList{kWhisper, kParakeet, kGerman})) << "installed models are not loaded again";
    auto* load = need<QPushButton>(QStringLiteral("Ausgewählte Modelle laden"));
    ASSERT_TRUE(load);
    EXPECT_FALSE(load->isEnabled()) << "nothing chosen is left to load";
    EXPECT_TRUE(ui_testing::findVisible(QStringLiteral("Geladen")));
}

TEST_F(SetupAssistantTest, TheModelStepExplainsTheMainModelAndLocksLoadingWhileAJobRuns) {
    const QString caption = QStringLiteral(
        "Das Hauptmodell bestimmt, welches Transkript standardmäßig angezeigt wird. Die Modellauswahl für eine iPhone-Aufnahme bleibt "
        "erhalten; bei neuen lokalen Aufnahmen werden die hier ausgewählten Modelle verwendet. Ein noch nicht geladenes Modell wird beim "
        "ersten Einsatz geladen.");
    const QString lock = QStringLiteral("Modelle können während einer laufenden Verarbeitung nicht geändert werden.");
    publishModels({status(kWhisper, "Whisper", false), status(kParakeet, "Parakeet", false)});
    open();
    click(QStringLiteral("Weiter"));
    click(QStringLiteral("Weiter"));
    EXPECT_TRUE(ui_testing::findVisible(caption)) << "the main model's caption stands under its picker";
    // A person learns what a download brings before starting it.
    auto* size = need<QLabel>(QStringLiteral("Größe Whisper"));
    ASSERT_TRUE(size);
    EXPECT_TRUE(size->text().endsWith(QStringLiteral(" GB"))) << size->text().toStdString();
    EXPECT_FALSE(ui_testing::findVisible(lock));
    auto* load = need<QPushButton>(QStringLiteral("Ausgewählte Modelle laden"));
    ASSERT_TRUE(load);
    EXPECT_TRUE(load->isEnabled());

    runtime.setProcessingActive(true);
    settle();
    EXPECT_TRUE(ui_testing::findVisible(lock));
    EXPECT_FALSE(load->isEnabled()) << "no download starts while a job runs";
    click(QStringLiteral("Whisper"));
    EXPECT_TRUE(sheet->assistant().state().selectedModelIDs.contains(kWhisper)) << "the toggles stay usable";
    click(QStringLiteral("Ausgewählte Modelle laden"));
    EXPECT_TRUE(runtime.downloaded.isEmpty());

    runtime.setProcessingActive(false);
    settle();
    EXPECT_FALSE(ui_testing::findVisible(lock));
    EXPECT_TRUE(load->isEnabled());

    // With nothing ticked neither the picker nor its label or caption is left.
    click(QStringLiteral("Whisper"));
    click(QStringLiteral("Parakeet"));
    EXPECT_TRUE(sheet->assistant().state().selectedModelIDs.isEmpty());
    EXPECT_FALSE(ui_testing::findVisible(QStringLiteral("Hauptmodell")));
    EXPECT_FALSE(ui_testing::findVisible(caption));
}

TEST_F(SetupAssistantTest, PairingInTheLocalNetworkShowsTheCodeAndItsStatus) {
    open();
    EXPECT_EQ(SetupAssistant::connectionMode(), QStringLiteral("relay"));
    EXPECT_FALSE(ui_testing::findVisible(QStringLiteral("Pairing-QR-Code erzeugen"))) << "the relay needs its account first";
    auto* mode = need<kit::SegmentedPicker>(QStringLiteral("Verbindungsart"));
    ASSERT_TRUE(mode);
    QTest::mouseClick(mode->button(QStringLiteral("local")), Qt::LeftButton);
    settle();
    EXPECT_EQ(SetupAssistant::connectionMode(), QStringLiteral("local"));
    EXPECT_EQ(runtime.cancelledOffers, 1);
    EXPECT_EQ(runtime.stoppedHeartbeats, 1);
    EXPECT_TRUE(ui_testing::findVisible(
        QStringLiteral("Der Computer und das iPhone müssen im selben lokalen Netzwerk sein. Ein Relay-Konto ist nicht erforderlich.")));
    EXPECT_TRUE(ui_testing::findVisible(QStringLiteral("Bereit zum Koppeln")));

    click(QStringLiteral("Pairing-QR-Code erzeugen"));
    auto* code = need<QLabel>(QStringLiteral("Pairing-QR-Code"));
    ASSERT_TRUE(code);
    EXPECT_FALSE(code->pixmap().isNull());
    EXPECT_EQ(code->pixmap().size(), QSize(260, 260));
    EXPECT_TRUE(ui_testing::findVisible(QStringLiteral("Warte auf iPhone …")));
    auto* button = need<QPushButton>(QStringLiteral("Pairing-QR-Code erzeugen"));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), QStringLiteral("Neuen Pairing-QR-Code erzeugen"));
    const QString dir = qEnvironmentVariable("QBC_SHOTS_DIR");
    if (!dir.isEmpty()) {
        QDir().mkpath(dir);
        sheet->grab().save(QDir(dir).filePath(QStringLiteral("setup-assistant.png")));
    }

    // The server stopped: no new code, and the status says why.
    PairingState p = runtime.pairing();
    p.serverRunning = false;
    p.serverError = QStringLiteral("Port 8787 ist belegt.");
    runtime.setPairing(p);
    settle();
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(ui_testing::findVisible(QStringLiteral("Port 8787 ist belegt.")));

    // A paired phone replaces the step by its summary.
    p.paired = true;
    runtime.setPairing(p);
    settle();
    EXPECT_TRUE(ui_testing::findVisible(QStringLiteral("iPhone gekoppelt")));
    EXPECT_FALSE(ui_testing::findVisible(QStringLiteral("Verbindungsart")));
}

TEST_F(SetupAssistantTest, ARelayAddressTheSettingsRefuseIsNeverAskedAndExplained) {
    open();
    for (const char* address : {"", "http://127.0.0.1:9/", "https://nutzer:geheim@relay.example/"}) {
        SCOPED_TRACE(address);
        auto* field = need<QLineEdit>(QStringLiteral("HTTPS-Adresse deines Relays"));
        ASSERT_TRUE(field);
        field->clear();
        QTest::keyClicks(field, QString::fromLatin1(address));
        EXPECT_EQ(SetupAssistant::relayURL(), QString::fromLatin1(address));
        click(QStringLiteral("Relay prüfen"));
        testing_support::pumpUntil([&] { return !sheet->assistant().state().isCheckingRelay; });
        settle();
        auto* box = ui_testing::findVisible<QMessageBox>(QStringLiteral("Relay-Verbindung"));
        ASSERT_TRUE(box);
        EXPECT_TRUE(box->informativeText().contains(
            QStringLiteral("Trage eine gültige HTTPS-Relay-Adresse ohne Zugangsdaten oder Query-Parameter ein.")))
            << box->informativeText().toStdString();
        EXPECT_FALSE(sheet->assistant().state().isRelayVerified);
        click(QStringLiteral("OK"));
        EXPECT_FALSE(sheet->assistant().state().relayHealthStatus);
    }
    EXPECT_FALSE(ui_testing::findVisible(QStringLiteral("Erreichbar")));
}

using ui_testing::languageModel;

TEST(SetupLanguageModelRules, ProvidersOfModelIdsAndTheirMenuLabels) {
    const std::pair<const char*, LlmProvider> providers[] = {
        {"ollama::llama3", LlmProvider::ollama}, {"openai::gpt-4.1", LlmProvider::openai}, {"gpt-5.6-terra", LlmProvider::codex},
        {"unbekannt::modell", LlmProvider::codex}, {"Ollama::llama3", LlmProvider::codex}, {"::x", LlmProvider::codex},
    };
    for (const auto& [id, provider] : providers) EXPECT_EQ(SetupAssistant::providerOfModel(QString::fromUtf8(id)), provider) << id;
    EXPECT_EQ(SetupAssistant::modelMenuLabel(languageModel("ollama::llama3", "Ollama · llama3", {}, "medium"), LlmProvider::ollama), "llama3");
    EXPECT_EQ(SetupAssistant::modelMenuLabel(languageModel("gpt-5", "ChatGPT-Abo · GPT-5", {}, "medium"), LlmProvider::codex), "ChatGPT-Abo · GPT-5");
    EXPECT_EQ(SetupAssistant::modelMenuLabel(languageModel("lmstudio::a", "LM Studio · a · LM Studio · b", {}, "low"), LlmProvider::lmstudio), "a · b");
}

TEST_F(SetupAssistantTest, TheLanguageModelStepOffersAProviderThenItsModels) {
    testing_support::useInMemoryKeychain();
    platform::Settings::shared().setString(QStringLiteral("macBackend.codexModel"), QStringLiteral("gpt-5"));
    open();
    sheet->assistant().chooseStep(Step::languageModel);
    settle();
    // No models yet: the empty state, and still the providers' access and the refresh.
    EXPECT_TRUE(ui_testing::findVisible(QStringLiteral("Noch kein Modell verfügbar")));
    EXPECT_FALSE(ui_testing::findVisible(QStringLiteral("Anbieter")));
    EXPECT_TRUE(ui_testing::findVisible(QStringLiteral("Serveradresse Ollama")));
    EXPECT_TRUE(ui_testing::findVisible(QStringLiteral("Modellliste aktualisieren")));

    runtime.setLanguageModels({{languageModel("gpt-5", "ChatGPT-Abo · GPT-5", {"low", "medium", "xhigh"}, "medium", "Das Abo-Modell"),
                                languageModel("ollama::llama3", "Ollama · llama3", {}, "medium"), languageModel("ollama::qwen", "Ollama · qwen", {"high"}, "high")},
                               std::nullopt,
                               std::nullopt});
    settle();
    EXPECT_FALSE(ui_testing::findVisible(QStringLiteral("Noch kein Modell verfügbar")));
    auto* provider = need<QComboBox>(QStringLiteral("Anbieter"));
    auto* model = need<QComboBox>(QStringLiteral("Modell"));
    ASSERT_TRUE(provider && model);
    ASSERT_EQ(provider->count(), 2);
    EXPECT_EQ(provider->itemText(0), QStringLiteral("ChatGPT-Abo (Codex)"));
    EXPECT_EQ(provider->itemText(1), QStringLiteral("Ollama"));
    EXPECT_EQ(provider->currentText(), QStringLiteral("ChatGPT-Abo (Codex)"));
    EXPECT_EQ(model->count(), 1);
    EXPECT_EQ(model->currentText(), QStringLiteral("ChatGPT-Abo · GPT-5"));
    auto* effort = need<QComboBox>(QStringLiteral("Reasoning"));
    ASSERT_TRUE(effort);
    EXPECT_EQ(effort->itemText(2), QStringLiteral("Extra hoch"));
    EXPECT_TRUE(ui_testing::findVisible(QStringLiteral("Modellbeschreibung")));

    // Another provider: its first model and that model's default level, written at once.
    provider->setFocus();
    QTest::keyClick(provider, Qt::Key_Down);
    settle();
    EXPECT_EQ(SetupAssistant::globalModel(), QStringLiteral("ollama::llama3"));
    EXPECT_EQ(SetupAssistant::globalReasoningEffort(), QStringLiteral("medium"));
    model = need<QComboBox>(QStringLiteral("Modell"));
    ASSERT_TRUE(model);
    EXPECT_EQ(model->count(), 2);
    EXPECT_EQ(model->itemText(0), QStringLiteral("llama3"));
    EXPECT_EQ(model->itemText(1), QStringLiteral("qwen"));
    EXPECT_TRUE(ui_testing::findVisible(QStringLiteral("Für dieses Modell ist keine Reasoning-Stufe verfügbar.")));
    EXPECT_FALSE(ui_testing::findVisible(QStringLiteral("Reasoning")));
    model->setFocus();
    QTest::keyClick(model, Qt::Key_Down);
    settle();
    EXPECT_EQ(SetupAssistant::globalModel(), QStringLiteral("ollama::qwen"));
    EXPECT_EQ(SetupAssistant::globalReasoningEffort(), QStringLiteral("high"));

    // A stored model the list lacks: no provider and no model is shown as chosen, nothing is
    // written, and no reasoning line shows.
    platform::Settings::shared().setString(QStringLiteral("macBackend.codexModel"), QStringLiteral("mistral::weg"));
    runtime.setLanguageModels({runtime.languageModels().models, std::nullopt, llm::CodexStatus{}});
    settle();
    EXPECT_EQ(need<QComboBox>(QStringLiteral("Anbieter"))->currentIndex(), -1);
    EXPECT_EQ(need<QComboBox>(QStringLiteral("Modell"))->currentIndex(), -1);
    EXPECT_EQ(SetupAssistant::globalModel(), QStringLiteral("mistral::weg"));
    EXPECT_FALSE(ui_testing::findVisible(QStringLiteral("Reasoning")));
    EXPECT_FALSE(ui_testing::findVisible(QStringLiteral("Für dieses Modell ist keine Reasoning-Stufe verfügbar.")));

    // The providers' access is the settings' editor: an address saved here is the setting.
    auto* ollama = need<QLineEdit>(QStringLiteral("Serveradresse Ollama"));
    ASSERT_TRUE(ollama);
    ollama->setFocus();
    ollama->selectAll();
    QTest::keyClicks(ollama, QStringLiteral("http://127.0.0.1:11500"));
    click(QStringLiteral("Einstellungen speichern"));
    EXPECT_EQ(platform::Settings::shared().string(LlmProvider::endpointSettingsKey(LlmProvider::ollama)), QStringLiteral("http://127.0.0.1:11500"));
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()) box->accept();
    settle();
    if (const QString dir = qEnvironmentVariable("QBC_SHOTS_DIR"); !dir.isEmpty()) {
        QDir().mkpath(dir);
        sheet->grab().save(QDir(dir).filePath(QStringLiteral("setup-language-model.png")));
    }
}

// With only LM Studio offering a model and no global model stored, the step shows none as chosen
// (the phone's API and the settings say none is set, too); the person's pick is stored.
TEST_F(SetupAssistantTest, AModelOnlyOfferedIsNotShownAsTheGlobalDefaultUntilPicked) {
    const QString key = QStringLiteral("macBackend.codexModel");
    runtime.setLanguageModels({{languageModel("lmstudio::walk-modell", "LM Studio · walk-modell", {}, "medium")}, std::nullopt, std::nullopt});
    open();
    sheet->assistant().chooseStep(Step::languageModel);
    settle();
    auto* provider = need<QComboBox>(QStringLiteral("Anbieter"));
    auto* model = need<QComboBox>(QStringLiteral("Modell"));
    ASSERT_TRUE(provider && model);
    EXPECT_EQ(provider->count(), 1);
    EXPECT_EQ(provider->currentIndex(), -1);
    EXPECT_EQ(provider->placeholderText(), QStringLiteral("Anbieter wählen"));
    EXPECT_EQ(model->currentIndex(), -1);
    EXPECT_FALSE(model->isEnabled());
    EXPECT_FALSE(sheet->assistant().selectedProvider());
    EXPECT_FALSE(ui_testing::findVisible(QStringLiteral("Für dieses Modell ist keine Reasoning-Stufe verfügbar.")));
    EXPECT_FALSE(platform::Settings::shared().contains(key));

    // The person picks LM Studio: its model is the stored default, and shown as such.
    provider->setCurrentIndex(0);
    Q_EMIT provider->activated(0);  // as a person's choice in the list reports it
    settle();
    EXPECT_EQ(platform::Settings::shared().string(key), QStringLiteral("lmstudio::walk-modell"));
    model = need<QComboBox>(QStringLiteral("Modell"));
    ASSERT_TRUE(model);
    EXPECT_TRUE(model->isEnabled());
    EXPECT_EQ(model->currentText(), QStringLiteral("walk-modell"));
    EXPECT_EQ(need<QComboBox>(QStringLiteral("Anbieter"))->currentText(), QStringLiteral("LM Studio"));
    click(QStringLiteral("Fertig"));
    EXPECT_EQ(platform::Settings::shared().string(key), QStringLiteral("lmstudio::walk-modell"));
}
