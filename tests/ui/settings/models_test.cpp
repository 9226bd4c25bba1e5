// The page "Transkription & Sprachmodelle": the rows of the speech models against a model hub on
// 127.0.0.1 with real downloads, the default models and their primary model, the lock while a
// job runs, the default language model, and the providers' keys and addresses through the
// in-memory keychain with the language models loaded from a fake provider on 127.0.0.1.

#include "common/memory_keychain.h"
#include "llm/fake_provider.h"
#include "platform/keychain/keychain.h"
#include "processing/queue.h"
#include "records/model_choice.h"
#include "transcription/catalogue.h"
#include "transcription/model_downloads.h"
#include "ui/common/language_models.h"
#include "ui/common/stored_changes.h"
#include "ui/settings/model_hub.h"
#include "ui/settings/models_page.h"
#include "platform/interface_language.h"
#include "ui/kit/formats.h"
#include "ui/kit/wheel_rule.h"
#include "ui/settings/settings_fixture.h"
#include "ui/shared/provider_editor.h"

#include <QAbstractScrollArea>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

using transcription::LocalTranscriptionModelStatus;

using llm::LlmProvider;
using llm::LlmService;

using namespace settings_testing;
using ui_testing::languageModel;

namespace {

// Kept as QString because the page's sets, maps and status rows are keyed by these ids; the
// constants themselves are Latin-1 text.
const QString kLarge = QString::fromLatin1(records::models::kWhisperLargeV3);
const QString kTurbo = QString::fromLatin1(records::models::kWhisperLargeV3Turbo);
const QString kMulti = QString::fromLatin1(records::models::kParakeetMultilingual);
const QString kGerman = QString::fromLatin1(records::models::kParakeetGerman);

// Builds the status of one model without touching the disk. "installed" and "files" are separate
// on purpose: files without "installed" are the unverified state, which the page offers to replace
// or delete.
LocalTranscriptionModelStatus status(const QString& id, const QString& name, bool installed = false, bool files = false, qint64 bytes = 0,
                                     const QString& engine = QStringLiteral("corvanel")) {
    LocalTranscriptionModelStatus s;
    s.model.id = id;
    s.model.name = name;
    s.model.engine = engine;
    s.isInstalled = installed;
    s.hasFiles = files;
    s.installedBytes = bytes;
    return s;
}

// A link whose speech models are the real ones of the models folder, downloaded from the hub the
// test points the catalogue at, and whose language models come from the language-model service.
class ModelsLink : public ui::RuntimeLink {
public:
    // Two ways lead from the downloads to the page. Each change is published at once with the
    // statuses read last, and the refresh handed over here lets the downloads have the folder read
    // again, so that a finished download or a deletion shows without a press on "Modellstatus
    // aktualisieren".
    ModelsLink() {
        QObject::connect(&downloads, &transcription::ModelDownloads::changed, this, [this] { publish(); });
        downloads.setStatusRefresh([this] { return refreshTranscriptionModelStatuses(); });
    }
    QCoro::Task<void> refreshTranscriptionModelStatuses() override {
        // The page keeps the old statuses until the new ones are complete, because nothing is
        // published before the await has returned.
        m_statuses = co_await transcription::modelStatuses(true);
        publish();
    }
    QCoro::Task<void> downloadTranscriptionModel(QString modelID) override { return downloads.download(modelID); }
    QCoro::Task<void> deleteTranscriptionModel(QString modelID) override { return downloads.remove(modelID); }
    QCoro::Task<void> refreshLanguageModels() override {
        // Counted before the load, so a refresh that fails counts as well; the tests use the
        // number to tell whether saving started one.
        ++languageRefreshes;
        auto catalogue = co_await LlmService::shared().refreshModelCatalogue();
        // Read after the await, so that a state set while the load was running is not overwritten
        // with an older one. Starting from the present state also keeps the sign-in status, and
        // after a failure the list loaded earlier, with the error beside it.
        ui::LanguageModelsState next = languageModels();
        if (catalogue) {
            next.models = *catalogue;
            next.error.reset();
        } else {
            next.error = catalogue.errorMessage();
        }
        setLanguageModels(next);
    }
    QCoro::Task<void> startSubscriptionSignIn() override {
        // Signing in and out are only counted. The tests set the resulting status themselves, so
        // no browser is opened.
        ++signIns;
        co_return;
    }
    QCoro::Task<void> signOutOfSubscription() override {
        ++signOuts;
        co_return;
    }
    void publish() {
        // The state is built anew as a whole from the catalogue, the last statuses and the
        // downloads. Before the first refresh the list of statuses is empty, which is why the
        // tests wait for four of them before they look for rows.
        ui::TranscriptionModelsState next;
        next.catalogue = transcription::catalogueOptions();
        next.statuses = m_statuses;
        next.downloads = downloads.downloading();
        next.progress = downloads.progress();
        next.errors = downloads.errors();
        setTranscriptionModels(next);
    }

    transcription::ModelDownloads downloads;
    int languageRefreshes = 0;
    int signIns = 0;
    int signOuts = 0;

private:
    // What the last reading of the models folder found. Progress of a download is published with
    // these, without reading the disk again for each step.
    QList<LocalTranscriptionModelStatus> m_statuses;
};

// The in-memory keychain, refusing to store the key of one provider.
class RefusingKeychain final : public platform::Keychain {
public:
    platform::Expected<std::optional<QByteArray>> get(const QString& service, const QString& account) override { return items.get(service, account); }
    platform::Status set(const QString& service, const QString& account, const QByteArray& secret) override {
        // Refuses before anything reaches the items, so the refused provider keeps whatever key it
        // had. The other accounts are stored normally, which lets a test see how far a save got.
        if (account == refused) return failedError();
        return items.set(service, account, secret);
    }
    platform::Status remove(const QString& service, const QString& account) override { return items.remove(service, account); }
    testing_support::InMemoryKeychain items;
    QString refused;
};

// Opens the settings on the page of the models, either on the plain "runtime" of the base fixture,
// whose states a test sets by hand, or on a ModelsLink with real downloads. The helpers find
// widgets by their accessible names and act through keys and clicks, so the tests take the same
// path as a person.
class ModelsPageTest : public SettingsTest {
public:
    void SetUp() override {
        SettingsTest::SetUp();
        // Set before a window exists, so that no test reads or writes the keychain of the system
        // it runs on.
        keychain = testing_support::useInMemoryKeychain();
        platform::language::applyInterfaceLanguage();
    }
    void TearDown() override {
        // The window goes first, since it was built on a reference to the link and may still use
        // it while closing. The shared language-model configuration and keychain outlive a test,
        // so they are put back here: one test points the service at its own fake provider, another
        // installs a keychain that refuses.
        window.reset();
        link.reset();
        LlmService::setSharedConfiguration({});
        testing_support::useInMemoryKeychain();
        SettingsTest::TearDown();
    }
    ModelsLink& modelsLink() {
        // Made on first use, so tests that work on "runtime" never create the real downloads;
        // later calls return the same link.
        if (!link) link = std::make_unique<ModelsLink>();
        return *link;
    }
    static QString nameOf(const QString& id) {
        for (const auto& option : transcription::catalogueOptions())
            if (option.id == id) return option.name;
        // An id the catalogue lacks is returned as it is, so a failing lookup shows the id in the
        // widget's name.
        return id;
    }
    // Replaces the whole text of the field as a person does: select all, then type or erase.
    void retype(const QString& name, const QString& text) {
        auto* field = need<QLineEdit>(name);
        if (!field) return;
        field->setFocus();
        field->selectAll();
        // Typing an empty text would press no key and leave the selected text standing, so
        // emptying a field takes a Backspace on the selection.
        if (text.isEmpty())
            QTest::keyClick(field, Qt::Key_Backspace);
        else
            type(name, text);
        settle();
    }
    // `fakeLock`: the lock follows `processing`; otherwise the store's own processing queue.
    SettingsWindow& openOn(ui::RuntimeLink& link, bool fakeLock = true) {
        SettingsServices s = fakes();
        // The function reads "processing" each time the page asks, so a test can end the job
        // later. Changing the variable announces nothing, though: the page learns of it only when
        // something else makes it look.
        if (fakeLock) s.processingActive = [this](store::LibraryStore&) { return processing; };
        // The window holds on to the link by reference, so the link must outlive it; TearDown()
        // keeps that order.
        window = std::make_unique<SettingsWindow>(*store, link, std::move(s));
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle();
        choose(SettingsCategory::processing);
        return *window;
    }
    // The cast rests on the window building a ProcessingPage for this category. The reference is
    // good only until the window is replaced or closed.
    ProcessingPage& page() { return *static_cast<ProcessingPage*>(window->page(SettingsCategory::processing)); }
    bool enabled(const QString& name) {
        // A missing widget counts as not enabled. Where a widget is expected to be absent, shown()
        // is the question to ask, since it takes absence as an ordinary answer.
        auto* w = need<QWidget>(name);
        return w && w->isEnabled();
    }
    bool shown(const QString& name) { return find<QWidget>(name) != nullptr; }
    // Chooses the item of that text in the combo box of that name, as a person does with the keys.
    void pick(const QString& comboName, const QString& itemText) {
        auto* combo = need<QComboBox>(comboName);
        if (!combo) return;
        const int target = combo->findText(itemText);
        // Without the item the index is -1 and the loop below would have no end it could reach.
        // The assertion leaves only this helper, not the test that called it.
        ASSERT_GE(target, 0) << itemText.toStdString();
        combo->setFocus();
        // Walks there one key press at a time, so each item passed on the way is really chosen and
        // the page acts on it. From "Modell A" to "Modell C" the walk chooses "Modell B" first,
        // with that model's reasoning level, and then C.
        while (combo->currentIndex() != target) {
            QTest::keyClick(combo, combo->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
            settle(1);
        }
        settle();
    }
    static QString storedPrimary() {
        // The fallback tells "never written" from any stored id. Tests remove the key, act on the
        // page, and see from "<nichts>" that the page did not write it again.
        return platform::Settings::shared().string(QString::fromLatin1(records::models::kDefaultPrimaryModelKey), QStringLiteral("<nichts>"));
    }
    static QStringList storedDefaults() {
        QStringList ids;
        // Written as "id=language", in the order in which the models are stored, so one comparison
        // covers choice, language and order.
        for (const auto& e : records::models::defaultTranscriptionModels()) ids.append(e.modelID + QLatin1Char('=') + e.language.value_or(QString()));
        return ids;
    }

    // Answers for the store's processing queue when a window is opened with the fake lock.
    bool processing = false;
    std::shared_ptr<testing_support::InMemoryKeychain> keychain;
    std::unique_ptr<ModelsLink> link;
};

}  // namespace

// ---- Model rows ---------------------------------------------------------------------------------------

TEST(ModelRowRules, StatePartOfEachRow) {
    struct Case {
        bool downloading, installed, files;
        ModelRowView::Kind kind;
        QString text;
        QStringList buttons;
    };
    // The states are ranked: a download wins over an installed model, and installed wins over
    // files alone. The first case has all three flags set and must still read as downloading,
    // without a button. Sizes count in thousands: 1,500,000,000 bytes read "1,5 GB", where steps
    // of 1024 would give 1,4.
    const Case cases[] = {
        {true, true, true, ModelRowView::Kind::downloading, "Lädt …", {}},
        {true, false, false, ModelRowView::Kind::downloading, "Lädt …", {}},
        {false, true, true, ModelRowView::Kind::installed, "Geladen · 1,5 GB", {"Löschen"}},
        {false, true, false, ModelRowView::Kind::installed, "Geladen · 1,5 GB", {"Löschen"}},
        {false, false, true, ModelRowView::Kind::unverified, "Nicht verifiziert · 1,5 GB", {"Ersetzen", "Löschen"}},
        {false, false, false, ModelRowView::Kind::absent, "Nicht geladen", {"Laden"}},
    };
    for (const Case& c : cases) {
        const auto s = status(kLarge, QStringLiteral("Whisper Large v3"), c.installed, c.files, 1'500'000'000);
        ui::TranscriptionModelsState models;
        models.statuses = {s};
        if (c.downloading) {
            models.downloads.insert(kLarge);
            models.progress.insert(kLarge, 0.25);
        }
        const ModelRowView row = modelRowView(s, models, false);
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(row.kind, c.kind);
        EXPECT_EQ(row.text, c.text);
        EXPECT_EQ(row.buttons, c.buttons);
        // Only a running download brings its progress along; the other rows stay at 0 and do not
        // depend on an entry in the map.
        EXPECT_EQ(row.progress, c.downloading ? 0.25 : 0.0);
        EXPECT_TRUE(row.buttonsEnabled);
        // The lock changes only whether the buttons can be pressed. A row keeps its state, text
        // and set of buttons during a job.
        EXPECT_FALSE(modelRowView(s, models, true).buttonsEnabled);
    }

    // The engine's symbol, the German-only note and a download's error belong to their model only.
    ui::TranscriptionModelsState models;
    // The error is filed under one id, and both rows below are built from the same state, so the
    // Whisper row proves that it does not take over another model's error. The engine "ripplevox"
    // gives the waveform, the default engine of status() the cpu.
    models.errors.insert(kGerman, QStringLiteral("Download fehlgeschlagen."));
    const auto german = modelRowView(status(kGerman, QStringLiteral("Parakeet Deutsch"), false, false, 0, QStringLiteral("ripplevox")), models, false);
    EXPECT_EQ(german.symbol, "waveform");
    EXPECT_TRUE(german.germanOnlyNote);
    EXPECT_EQ(german.error, QStringLiteral("Download fehlgeschlagen."));
    const auto whisper = modelRowView(status(kLarge, QStringLiteral("Whisper")), models, false);
    EXPECT_EQ(whisper.symbol, "cpu");
    EXPECT_FALSE(whisper.germanOnlyNote);
    EXPECT_FALSE(whisper.error.has_value());
}

TEST_F(ModelsPageTest, ADownloadFromTheHubLocksEveryRowUntilItIsInstalled) {
    ModelHub hub;
    // Six pieces 120 ms apart stretch the small test file over roughly 600 ms, long enough to look
    // at the locked page while the download is still running.
    hub.slowDownMultilingual(6, 120);
    ModelsLink& link = modelsLink();
    openOn(link);
    // The folder is read asynchronously after the page opens. The rows exist once the statuses of
    // the four catalogue models have arrived.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return link.transcriptionModels().statuses.size() == 4; }));
    settle();
    const QString multi = nameOf(kMulti);
    const QString large = nameOf(kLarge);
    ASSERT_TRUE(shown(QStringLiteral("Laden ") + multi));
    EXPECT_TRUE(enabled(QStringLiteral("Laden ") + large));
    // The storage line names the folder the models are really in.
    EXPECT_EQ(labelText(QStringLiteral("Speicherort")), QStringLiteral("Gespeichert unter: ") + transcription::modelsFolder());

    click(QStringLiteral("Laden ") + multi);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !link.transcriptionModels().downloads.isEmpty(); }));
    settle();
    // While it runs: its row shows the progress and no button; every other button waits.
    EXPECT_FALSE(shown(QStringLiteral("Laden ") + multi));
    EXPECT_NE(find<QProgressBar>(QStringLiteral("Fortschritt ") + multi), nullptr);
    // The hub emptied the models folder, so the other models are absent and their rows have the
    // button "Laden" to look for.
    for (const auto& option : transcription::catalogueOptions()) {
        if (option.id == kMulti) continue;
        EXPECT_FALSE(enabled(QStringLiteral("Laden ") + option.name)) << option.name.toStdString();
    }
    EXPECT_FALSE(enabled(QStringLiteral("Modellstatus aktualisieren")));
    // A click on a disabled button starts nothing.
    click(QStringLiteral("Laden ") + large);
    // The set still holds just the first download, so a second one was neither started nor queued.
    EXPECT_EQ(link.transcriptionModels().downloads, QSet<QString>{kMulti});

    // The longer limit covers the whole way: the slowed transfer, the check of the file and the
    // reading of the folder.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return link.transcriptionModels().downloads.isEmpty(); }, 20000));
    settle();
    EXPECT_EQ(link.transcriptionModels().errors.value(kMulti), QString());
    EXPECT_TRUE(shown(QStringLiteral("Löschen ") + multi));
    EXPECT_TRUE(enabled(QStringLiteral("Laden ") + large));
    EXPECT_TRUE(enabled(QStringLiteral("Modellstatus aktualisieren")));
    // The installed size as the disk holds it.
    qint64 installed = 0;
    for (const auto& s : link.transcriptionModels().statuses)
        if (s.model.id == kMulti) installed = s.installedBytes;
    // A lower bound only: the served file must be there in full, whatever else the model's folder
    // holds beside it.
    EXPECT_GE(installed, hub.multilingualSize());
    EXPECT_NE(find<QLabel>(QStringLiteral("Geladen · ") + modelByteCountText(installed)), nullptr);

    // "Löschen" asks first; the confirmation removes the files.
    click(QStringLiteral("Löschen ") + multi);
    // The click only notes which model is meant; nothing is removed until the alert is answered
    // with the button that names this model.
    ASSERT_TRUE(state().modelPendingDeletion.has_value());
    EXPECT_EQ(state().modelPendingDeletion->id, kMulti);
    answerAlert(multi + QStringLiteral(" löschen"));
    // Both flags must fall. Files left behind without "installed" would turn the row into an
    // unverified model instead of an absent one.
    ASSERT_TRUE(testing_support::pumpUntil([&] {
        for (const auto& s : link.transcriptionModels().statuses)
            if (s.model.id == kMulti) return !s.isInstalled && !s.hasFiles;
        return false;
    }));
}

TEST_F(ModelsPageTest, AFailedDownloadShowsItsMessageUnderItsModel) {
    ModelHub hub;
    // Set before the window opens, so the first request for the file already gets the error.
    hub.failMultilingual(500);
    ModelsLink& link = modelsLink();
    openOn(link);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return link.transcriptionModels().statuses.size() == 4; }));
    settle();
    const QString multi = nameOf(kMulti);
    click(QStringLiteral("Laden ") + multi);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return link.transcriptionModels().errors.contains(kMulti); }, 20000));
    settle();
    auto* error = need<QLabel>(QStringLiteral("Fehler ") + multi);
    ASSERT_NE(error, nullptr);
    // The label shows the text of the link unchanged. The check after it makes sure that this is
    // not two empty texts agreeing.
    EXPECT_EQ(error->text(), link.transcriptionModels().errors.value(kMulti));
    EXPECT_FALSE(error->text().isEmpty());
    EXPECT_EQ(find<QLabel>(QStringLiteral("Fehler ") + nameOf(kLarge)), nullptr);
    // A failed download unlocks its row again, so the person can try once more without a refresh.
    EXPECT_TRUE(enabled(QStringLiteral("Laden ") + multi));
}

// What the network said reaches the row as a German sentence, never as Qt's English text.
TEST_F(ModelsPageTest, AHubThatCannotBeReachedIsToldInGerman) {
    ModelHub hub;
    // Replaces the address that the hub's constructor installed, so the download fails while
    // connecting and no answer with a status ever comes.
    hub.refuseConnections();
    ModelsLink& link = modelsLink();
    openOn(link);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return link.transcriptionModels().statuses.size() == 4; }));
    settle();
    const QString multi = nameOf(kMulti);
    click(QStringLiteral("Laden ") + multi);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return link.transcriptionModels().errors.contains(kMulti); }, 20000));
    settle();
    auto* error = need<QLabel>(QStringLiteral("Fehler ") + multi);
    ASSERT_NE(error, nullptr);
    // Only the end is compared, since the message may begin with words of its own before the
    // network's reason.
    EXPECT_TRUE(error->text().endsWith(QStringLiteral("Die Verbindung zum Modell-Server ist fehlgeschlagen: Die Verbindung wurde abgelehnt.")))
        << error->text().toStdString();
    // "Connection refused" is how Qt words this error in English, so the word would give away an
    // untranslated text.
    EXPECT_FALSE(error->text().contains(QStringLiteral("refused"), Qt::CaseInsensitive)) << error->text().toStdString();
}

// ---- Default models -----------------------------------------------------------------------------------

TEST_F(ModelsPageTest, SwitchesKeepOneModelOnAndMoveThePrimary) {
    // Two stored defaults, the German one with its own language.
    records::models::saveDefaultTranscriptionModels({{kLarge, QStringLiteral("de"), true}, {kTurbo, QStringLiteral("auto"), true}}, kLarge);
    ui::TranscriptionModelsState models;
    // Only Large is installed, so the box "Hauptmodell" has to show both wordings: "Geladen" and
    // "bei Bedarf laden". A model need not be on the disk to be a default.
    models.statuses = {status(kLarge, QStringLiteral("Large"), true), status(kTurbo, QStringLiteral("Turbo")),
                       status(kMulti, QStringLiteral("Multi"))};
    runtime.setTranscriptionModels(models);
    openOn(runtime);
    EXPECT_EQ(page().sectionHeaders(),
              (QStringList{"Lokale Transkriptionsmodelle", "Standard-Transkription", "Globaler Standard", "Anbieterzugänge"}));
    EXPECT_EQ(state().defaultTranscriptionModelIDs, (QSet<QString>{kLarge, kTurbo}));
    EXPECT_EQ(need<QComboBox>(QStringLiteral("Hauptmodell"))->currentText(), QStringLiteral("Large · Geladen"));
    EXPECT_EQ(need<QComboBox>(QStringLiteral("Hauptmodell"))->itemText(1), QStringLiteral("Turbo · bei Bedarf laden"));

    // Off with the primary: the next one on in catalogue order becomes the primary.
    click(QStringLiteral("Large als Standard"));
    EXPECT_EQ(state().defaultTranscriptionModelIDs, QSet<QString>{kTurbo});
    EXPECT_EQ(storedPrimary(), kTurbo);
    EXPECT_EQ(storedDefaults(), (QStringList{kTurbo + "=auto"}));
    // The last one on cannot be switched off, and a click writes nothing.
    EXPECT_FALSE(enabled(QStringLiteral("Turbo als Standard")));
    // The stored primary is removed first, so that any write caused by the click would bring the
    // key back and show.
    platform::Settings::shared().remove(QString::fromLatin1(records::models::kDefaultPrimaryModelKey));
    click(QStringLiteral("Turbo als Standard"));
    EXPECT_EQ(state().defaultTranscriptionModelIDs, QSet<QString>{kTurbo});
    EXPECT_EQ(storedPrimary(), QStringLiteral("<nichts>"));
    settle();

    // Back on: Large is new to the stored choice again, so it gets "auto".
    click(QStringLiteral("Large als Standard"));
    EXPECT_EQ(state().defaultTranscriptionModelIDs, (QSet<QString>{kLarge, kTurbo}));
    EXPECT_EQ(state().defaultPrimaryTranscriptionModelID, kTurbo);
    // The order is that of the catalogue, not of the clicks: Large was switched on last and still
    // comes first. Its earlier "de" went with it when it was switched off.
    EXPECT_EQ(storedDefaults(), (QStringList{kLarge + "=auto", kTurbo + "=auto"}));

    // Choosing a model that is off as the primary switches it on and saves.
    pick(QStringLiteral("Hauptmodell"), QStringLiteral("Multi · bei Bedarf laden"));
    // The models that were on stay on; choosing a primary adds to the defaults and does not
    // replace them.
    EXPECT_EQ(state().defaultTranscriptionModelIDs, (QSet<QString>{kLarge, kTurbo, kMulti}));
    EXPECT_EQ(storedPrimary(), kMulti);
    EXPECT_TRUE(need<QCheckBox>(QStringLiteral("Multi als Standard"))->isChecked());
}

TEST_F(ModelsPageTest, AStoredLanguageSurvivesAndANewModelGetsAuto) {
    records::models::saveDefaultTranscriptionModels({{kLarge, QStringLiteral("de"), true}}, kLarge);
    ui::TranscriptionModelsState models;
    models.statuses = {status(kLarge, QStringLiteral("Large")), status(kTurbo, QStringLiteral("Turbo"))};
    runtime.setTranscriptionModels(models);
    openOn(runtime);
    click(QStringLiteral("Turbo als Standard"));
    // Large stayed on throughout, so its "de" is carried over when the list is written again; only
    // the model that is added starts with "auto".
    EXPECT_EQ(storedDefaults(), (QStringList{kLarge + "=de", kTurbo + "=auto"}));
    EXPECT_EQ(storedPrimary(), kLarge);
    // Drawing the page again writes nothing of its own.
    platform::Settings::shared().remove(QString::fromLatin1(records::models::kDefaultPrimaryModelKey));
    // The page is drawn again in two ways, by its own refresh and by a change of the language
    // models. Filling the switches and the box must not pass for a person's choice, or the removed
    // primary would be stored again.
    page().refresh();
    runtime.setLanguageModels({{languageModel("m", "M", {}, "low")}, std::nullopt, std::nullopt});
    settle();
    EXPECT_EQ(storedPrimary(), QStringLiteral("<nichts>"));
}

TEST_F(ModelsPageTest, ARunningJobLocksBothSectionsUntilTheStoreSavesItsEnd) {
    ui::TranscriptionModelsState models;
    models.statuses = {status(kLarge, QStringLiteral("Large"), true, true, 1000), status(kTurbo, QStringLiteral("Turbo"), false, true, 1000),
                       status(kMulti, QStringLiteral("Multi"))};
    runtime.setTranscriptionModels(models);
    // Set before the window opens, so the page is locked from its first drawing on.
    processing = true;
    openOn(runtime);
    EXPECT_TRUE(shown(QStringLiteral("Modelle können während einer laufenden Verarbeitung nicht geändert werden.")));
    EXPECT_TRUE(shown(QStringLiteral("Standards können während einer laufenden Verarbeitung nicht geändert werden.")));
    for (const char* name : {"Löschen Large", "Ersetzen Turbo", "Löschen Turbo", "Laden Multi", "Modellstatus aktualisieren", "Large als Standard",
                             "Turbo als Standard", "Multi als Standard", "Hauptmodell"})
        EXPECT_FALSE(enabled(QString::fromUtf8(name))) << name;
    // The job ends: its end is saved, and the page follows.
    processing = false;
    // The end of a job reaches the page through the store's save. Setting the variable alone would
    // leave the sections locked.
    ASSERT_TRUE(store->save().ok());
    settle();
    EXPECT_FALSE(shown(QStringLiteral("Modelle können während einer laufenden Verarbeitung nicht geändert werden.")));
    for (const char* name : {"Löschen Large", "Ersetzen Turbo", "Laden Multi", "Modellstatus aktualisieren", "Turbo als Standard", "Hauptmodell"})
        EXPECT_TRUE(enabled(QString::fromUtf8(name))) << name;
    // The unverified model offers both, in orange.
    auto* unverified = find<QLabel>(QStringLiteral("Nicht verifiziert · ") + modelByteCountText(1000));
    ASSERT_NE(unverified, nullptr);
    // The text colour itself is part of the check, as it is what sets an unverified model apart
    // from an installed one of the same size.
    EXPECT_EQ(unverified->palette().color(QPalette::WindowText).name(), QStringLiteral("#c96a00"));
}

TEST_F(ModelsPageTest, TheStoresProcessingQueueLocksTheSections) {
    ui::TranscriptionModelsState models;
    models.statuses = {status(kLarge, QStringLiteral("Large"), true, true, 1000), status(kTurbo, QStringLiteral("Turbo"))};
    runtime.setTranscriptionModels(models);
    auto* queue = new processing::Queue(*store);
    QList<QUuid> started;
    // The job only notes its id and does no work, so it counts as running until the test itself
    // calls jobEnded().
    queue->setJob([&started](const QUuid& id, const platform::TaskHandle&) { started.append(id); });
    const QUuid id = addRecording(QStringLiteral("Langes Gespräch"));
    // The recording gets an audio file under its own id before it is queued. The content is no
    // real audio, which does not matter because the job never reads it.
    QFile audio(QDir(store::recordingsDirectory()).filePath(platform::uuid::toText(id) + QStringLiteral(".m4a")));
    ASSERT_TRUE(audio.open(QIODevice::WriteOnly));
    audio.write("audio");
    audio.close();
    // Without the fake lock the page asks the store's own processing queue, the path the program
    // itself takes.
    openOn(runtime, false);
    EXPECT_TRUE(enabled(QStringLiteral("Laden Turbo")));

    // A job starts: the queue saves its state, and the page locks.
    queue->enqueue(id);
    settle();
    // Makes sure that a job really started; otherwise the locked page below would have another
    // cause.
    ASSERT_EQ(started, QList<QUuid>{id});
    EXPECT_TRUE(shown(QStringLiteral("Modelle können während einer laufenden Verarbeitung nicht geändert werden.")));
    for (const char* name : {"Laden Turbo", "Löschen Large", "Turbo als Standard", "Hauptmodell"}) EXPECT_FALSE(enabled(QString::fromUtf8(name))) << name;

    // It ends and its recording is saved: the page unlocks.
    queue->jobEnded(id);
    ASSERT_TRUE(store->save().ok());
    settle();
    EXPECT_FALSE(shown(QStringLiteral("Standards können während einer laufenden Verarbeitung nicht geändert werden.")));
    EXPECT_TRUE(enabled(QStringLiteral("Laden Turbo")));
}

// ---- Default language model ---------------------------------------------------------------------------

TEST(LanguageModelRules, ReasoningLevelAfterAModelChange) {
    struct Case {
        QStringList levels;
        QString current;
        QString expected;
    };
    // A level survives if the new model offers it, and otherwise the model's default is taken. In
    // the first case "high" stays although the default is "medium". In the second the result is
    // "medium" although the model lists only "low": the default is used as it stands, without
    // looking it up in the levels.
    const Case cases[] = {
        {{"low", "high"}, "high", "high"},
        {{"low"}, "high", "medium"},
        {{}, "high", "medium"},
        {{"low", "medium"}, "", "medium"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(reasoningEffortAfterModelChange(languageModel("m", "M", c.levels, "medium"), c.current), c.expected)
            << c.levels.join(',').toStdString() << " " << c.current.toStdString();
}

// A person scrolls each page with the wheel from top to bottom, the pointer passing over every
// control on the way (the language model's box among them): the pages scroll, and nothing stored
// changes, neither in the settings nor in the library.
TEST_F(ModelsPageTest, TheWheelScrollsEveryPageAndChangesNothingStored) {
    // The protection is a rule installed for the application. Without it the wheel could change a
    // box under the pointer, so a missing rule is reported here by name.
    ASSERT_TRUE(ui::kit::wheelRuleInstalled());
    // Speech and language models are set so that the page shows its rows, switches and boxes; an
    // empty page would give the wheel nothing to change.
    ui::TranscriptionModelsState models;
    models.statuses = {status(kLarge, QStringLiteral("Large"), true, true, 1000), status(kTurbo, QStringLiteral("Turbo"), true, true, 1000),
                       status(kMulti, QStringLiteral("Multi"))};
    runtime.setTranscriptionModels(models);
    runtime.setLanguageModels({{languageModel("lmstudio::lokal", "Lokales Modell", {"low", "high"}, "low"),
                                languageModel("openai::gpt-4.1-mini", "GPT-4.1 mini", {}, "medium"),
                                languageModel("openai::o3", "o3", {"low", "medium", "high"}, "medium")},
                               std::nullopt,
                               std::nullopt});
    platform::Settings::shared().setString(QStringLiteral("macBackend.codexModel"), QStringLiteral("lmstudio::lokal"));
    addRecording(QStringLiteral("Planung"), {QStringLiteral("Team")});
    makeList(QStringLiteral("Projekte"));
    openOn(runtime);
    // Takes the settings file and a dump of the database as one text, so a single comparison
    // covers both stores. The sync comes first because settings may still be waiting in memory to
    // be written.
    const auto stored = [&]() -> QString {
        platform::Settings::shared().sync();
        QFile file(settingsFile);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QString::fromUtf8(file.readAll()) + testing_support::databaseDump(store::defaultStorePath());
    };
    for (SettingsCategory category : allCategories()) {
        choose(category);
        SCOPED_TRACE(title(category).toStdString());
        // Taken after the page was chosen, so that only what the wheel does counts as a change.
        const QString before = stored();
        // A QScrollArea puts its widget into a viewport, so the scrolling area itself is the
        // page's grandparent.
        auto* area = qobject_cast<QAbstractScrollArea*>(window->page(category)->parentWidget()->parentWidget());
        ASSERT_NE(area, nullptr);
        EXPECT_TRUE(ui_testing::wheelThroughPage(area, [] { settle(); })) << "the page scrolls to its bottom";
        EXPECT_EQ(ui_testing::changedLines(before, stored()), QStringList());
    }
    EXPECT_EQ(platform::Settings::shared().string(QStringLiteral("macBackend.codexModel")), QStringLiteral("lmstudio::lokal"));
}

TEST_F(ModelsPageTest, LanguageModelChoiceKeepsTheReasoningLevelConsistent) {
    openOn(runtime);
    // The first load is still running: the loading text and a refresh that waits.
    EXPECT_TRUE(shown(QStringLiteral("Sprachmodelle werden geladen …")));
    EXPECT_FALSE(enabled(QStringLiteral("Modelle aktualisieren")));
    EXPECT_FALSE(shown(QStringLiteral("Anbieter und Modell")));
    // A failed load: the error in red, and the refresh can be tried again.
    runtime.setLanguageModels({{}, QStringLiteral("Modelle konnten nicht geladen werden."), std::nullopt});
    settle();
    // An error is shown only while there is no list. The list set further down carries an old
    // error along, and that one must stay hidden.
    EXPECT_EQ(labelText(QStringLiteral("Fehler Sprachmodelle")), QStringLiteral("Modelle konnten nicht geladen werden."));
    EXPECT_FALSE(shown(QStringLiteral("Sprachmodelle werden geladen …")));
    EXPECT_TRUE(enabled(QStringLiteral("Modelle aktualisieren")));

    // Model and level are stored before the list arrives, so the page has to take up an existing
    // choice and must not replace it with a default: "xhigh" stays, although the default of
    // "Modell A" is "low".
    platform::Settings::shared().setString(QString::fromLatin1(keys::codexModel), QStringLiteral("a"));
    platform::Settings::shared().setString(QString::fromLatin1(keys::codexReasoningEffort), QStringLiteral("xhigh"));
    runtime.setLanguageModels({{languageModel("a", "Modell A", {"low", "xhigh", "none"}, "low", "Schnell und gründlich"),
                                languageModel("b", "Modell B", {"low", "high"}, "high"), languageModel("c", "Modell C", {}, "medium")},
                               QStringLiteral("alter Fehler"),
                               std::nullopt});
    settle();
    // With a list the error is not shown.
    EXPECT_FALSE(shown(QStringLiteral("Fehler Sprachmodelle")));
    auto* reasoning = need<QComboBox>(QStringLiteral("Reasoning"));
    ASSERT_NE(reasoning, nullptr);
    EXPECT_EQ(reasoning->currentText(), QStringLiteral("Extra hoch"));
    // The items keep the order of the model's levels, so the third, "none", is the one shown as
    // "Aus".
    EXPECT_EQ(reasoning->itemText(2), QStringLiteral("Aus"));
    EXPECT_EQ(labelText(QStringLiteral("Modellbeschreibung")), QStringLiteral("Schnell und gründlich"));

    // B lacks "xhigh": its default; then C has no levels: its default, and no reasoning choice.
    pick(QStringLiteral("Anbieter und Modell"), QStringLiteral("Modell B"));
    EXPECT_EQ(SettingsState::codexModel(), "b");
    EXPECT_EQ(SettingsState::codexReasoningEffort(), "high");
    pick(QStringLiteral("Anbieter und Modell"), QStringLiteral("Modell A"));
    // Going back does not bring back the earlier "xhigh". The level is now "high", which A does
    // not offer, so A's default "low" is taken.
    EXPECT_EQ(SettingsState::codexReasoningEffort(), "low");
    pick(QStringLiteral("Reasoning"), QStringLiteral("Extra hoch"));
    EXPECT_EQ(SettingsState::codexReasoningEffort(), "xhigh");
    pick(QStringLiteral("Anbieter und Modell"), QStringLiteral("Modell C"));
    // The walk to C passes B. "xhigh" first becomes B's default "high", and C, without levels,
    // then sets its own default "medium".
    EXPECT_EQ(SettingsState::codexReasoningEffort(), "medium");
    EXPECT_FALSE(shown(QStringLiteral("Reasoning")));
    EXPECT_FALSE(shown(QStringLiteral("Modellbeschreibung")));

    // A stored model the list lacks: no reasoning, no description, and the setting stays.
    platform::Settings::shared().setString(QString::fromLatin1(keys::codexModel), QStringLiteral("verschwunden"));
    settle();
    EXPECT_FALSE(shown(QStringLiteral("Reasoning")));
    EXPECT_FALSE(shown(QStringLiteral("Modellbeschreibung")));
    // A model may be missing only for the moment, for instance while its server is off, so the
    // page shows less but does not overwrite the choice.
    EXPECT_EQ(SettingsState::codexModel(), "verschwunden");
    EXPECT_EQ(SettingsState::codexReasoningEffort(), "medium");
}

// ---- Providers ------------------------------------------------------------------------------------------

TEST(ProviderRows, EightRowsFiveKeysThreeAddresses) {
    const auto rows = ui::shared::ProviderEditorState::rowProviders();
    QStringList keyRows, addressRows;
    for (const LlmProvider p : rows) {
        // The subscription has a block of its own with signing in and out, so it must not appear
        // among the rows for keys and addresses.
        EXPECT_NE(p, LlmProvider::codex);
        // Each row has exactly one kind of field: a provider either takes a key or is local and
        // takes an address.
        EXPECT_NE(p.usesAPIKey(), p.isLocal()) << p.rawValue().toStdString();
        (p.usesAPIKey() ? keyRows : addressRows).append(p.displayName());
    }
    EXPECT_EQ(keyRows, (QStringList{"OpenAI API", "Claude", "Google Gemini", "Mistral", "DeepSeek"}));
    EXPECT_EQ(addressRows, (QStringList{"Ollama", "LM Studio", "MLX"}));
    EXPECT_EQ(LlmProvider(LlmProvider::ollama).defaultEndpoint(), "http://127.0.0.1:11434");
    EXPECT_EQ(LlmProvider(LlmProvider::lmstudio).defaultEndpoint(), "http://127.0.0.1:1234/v1");
    EXPECT_EQ(LlmProvider(LlmProvider::mlx).defaultEndpoint(), "http://127.0.0.1:8080/v1");
    // A provider with a key has no address to edit, so its default is empty.
    EXPECT_EQ(LlmProvider(LlmProvider::openai).defaultEndpoint(), QString());
}

TEST_F(ModelsPageTest, AddressesAreShownAsStoredAndSavedTrimmedOrAsTheDefault) {
    const QString ollamaKey = LlmProvider::endpointSettingsKey(LlmProvider::ollama);
    const QString lmKey = LlmProvider::endpointSettingsKey(LlmProvider::lmstudio);
    const QString mlxKey = LlmProvider::endpointSettingsKey(LlmProvider::mlx);
    // Stored with blanks around it, to tell what the field shows from what a save writes.
    platform::Settings::shared().setString(lmKey, QStringLiteral("  http://127.0.0.1:4321/v1 "));
    ModelsLink& link = modelsLink();
    openOn(link);
    // Key fields start empty; addresses as stored (untrimmed) or the default.
    for (const char* name : {"OpenAI API", "Claude", "Google Gemini", "Mistral", "DeepSeek"}) {
        auto* field = need<QLineEdit>(QStringLiteral("API-Schlüssel ") + QString::fromUtf8(name));
        ASSERT_NE(field, nullptr) << name;
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(field->text().isEmpty());
        EXPECT_EQ(find<QWidget>(QStringLiteral("Serveradresse ") + QString::fromUtf8(name)), nullptr);
    }
    // The subscription signs in through the browser, so it must not get a field for a key.
    EXPECT_EQ(find<QWidget>(QStringLiteral("API-Schlüssel ChatGPT-Abo (Codex)")), nullptr);
    EXPECT_EQ(need<QLineEdit>(QStringLiteral("Serveradresse Ollama"))->text(), QStringLiteral("http://127.0.0.1:11434"));
    EXPECT_EQ(need<QLineEdit>(QStringLiteral("Serveradresse LM Studio"))->text(), QStringLiteral("  http://127.0.0.1:4321/v1 "));
    EXPECT_EQ(need<QLineEdit>(QStringLiteral("Serveradresse MLX"))->text(), QStringLiteral("http://127.0.0.1:8080/v1"));

    retype(QStringLiteral("Serveradresse Ollama"), QString());
    retype(QStringLiteral("Serveradresse MLX"), QStringLiteral("http://192.168.1.20:8080/v1"));
    click(QStringLiteral("Einstellungen speichern"));
    // Emptied while nothing was stored, the address is the default, and stays unset so that it
    // follows the default.
    EXPECT_FALSE(platform::Settings::shared().contains(ollamaKey));
    // With nothing stored, endpoint() answers with the provider's default, so the emptied field
    // leaves a usable address.
    EXPECT_EQ(LlmProvider(LlmProvider::ollama).endpoint(), QUrl(QStringLiteral("http://127.0.0.1:11434")));
    // This field was never touched. Saving covers the addresses of the other rows too and trims
    // them on the way.
    EXPECT_EQ(platform::Settings::shared().string(lmKey), QStringLiteral("http://127.0.0.1:4321/v1"));
    EXPECT_EQ(platform::Settings::shared().string(mlxKey), QStringLiteral("http://192.168.1.20:8080/v1"));
    // Not validated here: the catalogue refuses the outside host later.
    EXPECT_FALSE(LlmProvider(LlmProvider::mlx).endpoint().has_value());
    ASSERT_NE(openAlert(), nullptr);
    EXPECT_EQ(openAlert()->text(), QStringLiteral("Sprachmodell-Anbieter"));
    EXPECT_EQ(openAlert()->informativeText(),
              QStringLiteral("Gespeichert. API-Schlüssel werden ausschließlich im Schlüsselbund des Systems abgelegt."));
    answerAlert(QStringLiteral("OK"));
    // Nothing typed changed no key, and the models were loaded again.
    EXPECT_EQ(keychain->itemCount(), 0);
    EXPECT_EQ(link.languageRefreshes, 1);
}

TEST_F(ModelsPageTest, KeysGoOnlyToTheKeychainAndReachTheProvider) {
    llm_testing::FakeProvider fake;
    // The refresh after a save goes through the shared service, so that service must know the fake
    // provider before the button is pressed.
    LlmService::setSharedConfiguration(fake.configuration());
    ModelsLink& link = modelsLink();
    openOn(link);
    type(QStringLiteral("API-Schlüssel OpenAI API"), QStringLiteral("  sk-test-1 "));
    type(QStringLiteral("API-Schlüssel Mistral"), QStringLiteral("mistral-key"));
    click(QStringLiteral("Einstellungen speichern"));
    answerAlert(QStringLiteral("OK"));
    // The blanks typed around the key are cut off before it is stored; the request checked below
    // carries the trimmed key as well.
    EXPECT_EQ(LlmProvider(LlmProvider::openai).apiKey(), QStringLiteral("sk-test-1"));
    EXPECT_EQ(LlmProvider(LlmProvider::mistral).apiKey(), QStringLiteral("mistral-key"));
    // The fields are empty again, and no key is in the settings file.
    EXPECT_TRUE(need<QLineEdit>(QStringLiteral("API-Schlüssel OpenAI API"))->text().isEmpty());
    QFile settingsFile(platform::Settings::shared().fileName());
    ASSERT_TRUE(settingsFile.open(QIODevice::ReadOnly));
    EXPECT_FALSE(settingsFile.readAll().contains("sk-test-1"));
    // The refresh after the save asked the provider with the stored key.
    ASSERT_TRUE(testing_support::pumpUntil([&] {
        // The requests are searched for the key and not counted, because the refresh may ask
        // several providers in an order of its own.
        for (const auto& r : fake.requests())
            if (r.header("authorization") == QByteArray("Bearer sk-test-1")) return true;
        return false;
    }));

    // A field of blanks deletes that key; the others stay.
    retype(QStringLiteral("API-Schlüssel OpenAI API"), QStringLiteral("   "));
    click(QStringLiteral("Einstellungen speichern"));
    answerAlert(QStringLiteral("OK"));
    EXPECT_FALSE(LlmProvider(LlmProvider::openai).apiKey().has_value());
    EXPECT_EQ(LlmProvider(LlmProvider::mistral).apiKey(), QStringLiteral("mistral-key"));

    // "Schlüssel entfernen" removes all five and leaves what is typed.
    ASSERT_TRUE(LlmProvider(LlmProvider::deepseek).storeAPIKey(QStringLiteral("d")).ok());
    type(QStringLiteral("API-Schlüssel Claude"), QStringLiteral("getippt"));
    click(QStringLiteral("Schlüssel entfernen"));
    EXPECT_EQ(openAlert()->informativeText(), QStringLiteral("Gespeicherte API-Schlüssel entfernt."));
    answerAlert(QStringLiteral("OK"));
    EXPECT_EQ(keychain->itemCount(), 0);
    // The button concerns stored keys only, so text that was typed but not saved stays in its
    // field.
    EXPECT_EQ(need<QLineEdit>(QStringLiteral("API-Schlüssel Claude"))->text(), QStringLiteral("getippt"));

    // Leaving and coming back starts afresh: the typed key is gone.
    choose(SettingsCategory::notifications);
    choose(SettingsCategory::processing);
    EXPECT_TRUE(need<QLineEdit>(QStringLiteral("API-Schlüssel Claude"))->text().isEmpty());
}

TEST_F(ModelsPageTest, AKeychainThatRefusesStopsTheSaveAndSaysWhere) {
    auto refusing = std::make_shared<RefusingKeychain>();
    // One key is typed before the refusing provider, one at it and one after it in the order of
    // the rows, so the result shows where the save stopped.
    refusing->refused = QStringLiteral("gemini");
    platform::Keychain::setShared(refusing);
    ModelsLink& link = modelsLink();
    openOn(link);
    type(QStringLiteral("API-Schlüssel OpenAI API"), QStringLiteral("erster"));
    type(QStringLiteral("API-Schlüssel Google Gemini"), QStringLiteral("zweiter"));
    type(QStringLiteral("API-Schlüssel DeepSeek"), QStringLiteral("dritter"));
    retype(QStringLiteral("Serveradresse Ollama"), QStringLiteral("http://127.0.0.1:9999"));
    click(QStringLiteral("Einstellungen speichern"));
    ASSERT_NE(openAlert(), nullptr);
    const QString text = openAlert()->informativeText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("API-Schlüssel konnte nicht im Schlüsselbund gespeichert werden ("))) << text.toStdString();
    // The message names the provider at which the save stopped. The addresses are mentioned
    // because they are written after the keys and so were not reached.
    EXPECT_TRUE(text.endsWith(QStringLiteral("Nicht gespeichert: Google Gemini und alle folgenden Anbieter, auch die Serveradressen.")))
        << text.toStdString();
    answerAlert(QStringLiteral("OK"));
    // The provider before the stop keeps its new key; nothing after it was written.
    EXPECT_EQ(LlmProvider(LlmProvider::openai).apiKey(), QStringLiteral("erster"));
    EXPECT_FALSE(LlmProvider(LlmProvider::deepseek).apiKey().has_value());
    // No value at all, not even the default: the address typed for Ollama was never written.
    EXPECT_FALSE(platform::Settings::shared().string(LlmProvider::endpointSettingsKey(LlmProvider::ollama)).has_value());
    // The typed keys stay for another try, and no refresh started.
    EXPECT_EQ(need<QLineEdit>(QStringLiteral("API-Schlüssel DeepSeek"))->text(), QStringLiteral("dritter"));
    // The refresh belongs to a completed save; this one stopped halfway, so the model list is left
    // as it was.
    EXPECT_EQ(link.languageRefreshes, 0);
}

TEST_F(ModelsPageTest, SubscriptionBlockFollowsTheSignInStatus) {
    ModelsLink& link = modelsLink();
    openOn(link);
    // No status has arrived yet, so the block shows that it is being checked, but signing in is
    // possible already.
    EXPECT_EQ(labelText(QStringLiteral("Anmeldestatus wird geprüft …")), QStringLiteral("Anmeldestatus wird geprüft …"));
    ASSERT_TRUE(enabled(QStringLiteral("Mit ChatGPT anmelden")));
    click(QStringLiteral("Mit ChatGPT anmelden"));
    EXPECT_EQ(link.signIns, 1);

    llm::CodexStatus signing;
    signing.message = QStringLiteral("Anmeldung im Browser läuft …");
    signing.authorizationInProgress = true;
    link.setLanguageModels({{}, std::nullopt, signing});
    settle();
    EXPECT_FALSE(enabled(QStringLiteral("Mit ChatGPT anmelden")));
    // The button is disabled while the browser is open, so a second click must not start another
    // sign-in; the counter stays at 1.
    click(QStringLiteral("Mit ChatGPT anmelden"));
    EXPECT_EQ(link.signIns, 1);

    llm::CodexStatus done;
    done.message = QStringLiteral("Angemeldet");
    done.authenticated = true;
    done.email = QStringLiteral("ada@example.org");
    // The same button disappears once the account is signed in, and the address with "Abmelden"
    // takes its place.
    link.setLanguageModels({{}, std::nullopt, done});
    settle();
    EXPECT_FALSE(shown(QStringLiteral("Mit ChatGPT anmelden")));
    EXPECT_TRUE(shown(QStringLiteral("ada@example.org")));
    click(QStringLiteral("Abmelden"));
    EXPECT_EQ(link.signOuts, 1);
}

TEST_F(ModelsPageTest, PictureOfThePage) {
    ui::TranscriptionModelsState models;
    // The four models show four different states in one picture: installed, files that are not
    // verified, a download at 40 %, and a failed download with its message.
    models.statuses = {status(kLarge, QStringLiteral("Whisper Large v3"), true, true, 3'090'000'000),
                       status(kTurbo, QStringLiteral("Whisper Large v3 Turbo"), false, true, 1'600'000'000),
                       status(kMulti, QStringLiteral("Parakeet v3 · Mehrsprachig"), false, false, 0, QStringLiteral("ripplevox")),
                       status(kGerman, QStringLiteral("Parakeet v3 · Deutsch"), false, false, 0, QStringLiteral("ripplevox"))};
    models.downloads = {kMulti};
    models.progress = {{kMulti, 0.4}};
    models.errors = {{kGerman, QStringLiteral("Download fehlgeschlagen: Die Prüfsumme stimmt nicht.")}};
    runtime.setTranscriptionModels(models);
    platform::Settings::shared().setString(QString::fromLatin1(keys::codexModel), QStringLiteral("a"));
    runtime.setLanguageModels({{languageModel("a", "GPT-5.6 Terra", {"low", "medium", "high"}, "medium", "Ausgewogen für Zusammenfassungen")},
                               std::nullopt,
                               std::nullopt});
    openOn(runtime);
    settle(50);
    // At the size the window opens at, as a person first sees the page.
    EXPECT_EQ(window->size(), window->minimumSize());
    EXPECT_TRUE(ui_testing::matchesReference(window->grab().toImage(), QStringLiteral("docs/settings-processing.png")));
    shot(*window, QStringLiteral("settings-processing"));
}

// Tab walks the page from top to bottom, and along a line from left to right: the rows of the
// speech models and their boxes "als Standard", which the page builds once it knows the models,
// are reached where they are shown, between the controls above and below them.
TEST_F(ModelsPageTest, TabVisitsThePageInTheOrderItIsShown) {
    ui::TranscriptionModelsState models;
    models.statuses = {status(kLarge, QStringLiteral("Whisper Large v3"), true, true, 3'090'000'000),
                       status(kTurbo, QStringLiteral("Whisper Large v3 Turbo"), false, false),
                       status(kMulti, QStringLiteral("Parakeet v3 · Mehrsprachig"), true, true, 600'000'000, QStringLiteral("ripplevox"))};
    runtime.setTranscriptionModels(models);
    openOn(runtime);
    settle(50);
    QWidget* pageWidget = &page();
    // The controls Tab reaches on the page, from the first one on, until it leaves the page.
    QList<QWidget*> visited;
    QWidget* first = nullptr;
    // Walks the focus chain from the page onwards to the first control that Tab would stop at:
    // inside the page, shown, enabled and open to Tab. The chain is a ring, so coming back to the
    // page itself ends the search with nothing found.
    for (QWidget* w = pageWidget->nextInFocusChain(); w != pageWidget && !first; w = w->nextInFocusChain())
        if (pageWidget->isAncestorOf(w) && w->isVisibleTo(window.get()) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) first = w;
    ASSERT_NE(first, nullptr);
    first->setFocus(Qt::TabFocusReason);
    settle();
    // The walk ends when the focus leaves the page or comes back to a control already visited. The
    // 200 steps are only a limit in case neither happens.
    for (int i = 0; i < 200; ++i) {
        QWidget* now = QApplication::focusWidget();
        if (!now || !pageWidget->isAncestorOf(now) || visited.contains(now)) break;
        visited << now;
        QTest::keyClick(now, Qt::Key_Tab);
        settle(0);
    }
    // Every row's buttons and every box are among them.
    QStringList names;
    // Kept in the same order as "visited", so that the messages below can name the two controls by
    // the same index.
    for (QWidget* w : visited) names << w->accessibleName();
    for (const QString& name : {QStringLiteral("Löschen Whisper Large v3"), QStringLiteral("Laden Whisper Large v3 Turbo"),
                                QStringLiteral("Whisper Large v3 als Standard"), QStringLiteral("Whisper Large v3 Turbo als Standard"),
                                QStringLiteral("Modellstatus aktualisieren"), QStringLiteral("Hauptmodell")})
        EXPECT_TRUE(names.contains(name)) << name.toStdString() << " among " << names.join(QStringLiteral(" | ")).toStdString();
    // Each one is below the one before, or beside it on its right.
    for (qsizetype i = 1; i < visited.size(); ++i) {
        // Both positions are taken relative to the page, so it does not matter that the area
        // scrolls to follow the focus.
        const QRect a(visited[i - 1]->mapTo(pageWidget, QPoint(0, 0)), visited[i - 1]->size());
        const QRect b(visited[i]->mapTo(pageWidget, QPoint(0, 0)), visited[i]->size());
        // Two pixels of overlap are allowed. QRect::bottom() is the last row inside, so a control
        // at 100 with a height of 30 ends at 129, and one starting at 127 still counts as below
        // it.
        const bool below = b.top() >= a.bottom() - 2;
        // Side by side means that the two share some height and the second starts where the first
        // ends or further right. After a control from 100 to 129, one starting at 105 is not
        // below, so it passes only if it lies to the right.
        const bool besideOnTheRight = b.top() < a.bottom() && a.top() < b.bottom() && b.left() >= a.right() - 2;
        EXPECT_TRUE(below || besideOnTheRight) << "Tab goes from „" << names[i - 1].toStdString() << "“ to „" << names[i].toStdString()
                                               << "“, above it or to its left";
    }
}
