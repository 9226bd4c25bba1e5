// The model catalogue: canonical ids, folders, stale staging folders and the default selection.

#include "common/testing.h"
#include "platform/settings.h"
#include "transcription/catalogue.h"
#include "transcription_test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <gtest/gtest.h>

using records::TranscriptionModelSelectionPayload;

namespace svc = transcription;
using namespace transcription_testing;
using Selection = QList<TranscriptionModelSelectionPayload>;

namespace {

TranscriptionModelSelectionPayload entry(const char* id, bool enabled = true, std::optional<QString> language = QStringLiteral("auto")) {
    return TranscriptionModelSelectionPayload{QString::fromLatin1(id), std::move(language), enabled};
}

class Catalogue : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Settings::useFile(m_dir.file(QStringLiteral("settings.ini")));
        transcription::resetModelSources();
    }
    testing_support::TempFolder m_dir;
};

}  // namespace

TEST(CatalogueIds, CanonicalFormsOfOlderAndPartialIds) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"ripplevox:parakeet-primeline-de", svc::kParakeetGerman},
        {"ripplevox:parakeet-v3-multilingual", svc::kParakeetMultilingual},
        {"parakeet-pro:nvidia_parakeet-v3", svc::kParakeetMultilingual},
        {"X:PaRaKeEt-TURBO", svc::kParakeetMultilingual},  // parakeet wins over turbo
        {"meeting-turbo", svc::kWhisperLargeV3Turbo},
        {"corvanel:openai_whisper-large-v3-v20240930_turbo", svc::kWhisperLargeV3Turbo},
        {"WHISPER", svc::kWhisperLargeV3},
        {"old:large-v3", svc::kWhisperLargeV3},
        {"foo:bar", "foo:bar"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(svc::canonicalModelID(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(CatalogueIds, CaseFoldingDoesNotDependOnTheLocale) {
    // Under Turkish rules "I" lowers to a dotless "ı"; the ids must map the same everywhere.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
    EXPECT_EQ(svc::canonicalModelID(QStringLiteral("WHISPER")), QString::fromLatin1(svc::kWhisperLargeV3));
    EXPECT_EQ(svc::canonicalModelID(QStringLiteral("PARAKEET-TURBO")), QString::fromLatin1(svc::kParakeetMultilingual));
    // Only ASCII letters fold: a dotted capital İ is no "i".
    EXPECT_EQ(svc::canonicalModelID(QStringLiteral("WHİSPER")), QStringLiteral("WHİSPER"));
    QLocale::setDefault(before);
}

TEST(CatalogueIds, OptionsInOrderWithEnginesAndNoLanguages) {
    const auto options = svc::catalogueOptions();
    ASSERT_EQ(options.size(), 4);
    EXPECT_EQ(options[0].id, QString::fromLatin1(svc::kWhisperLargeV3));
    EXPECT_EQ(options[0].name, QStringLiteral("Whisper Large v3"));
    EXPECT_EQ(options[1].name, QStringLiteral("Whisper Large v3 Turbo"));
    EXPECT_EQ(options[2].name, QStringLiteral("Parakeet v3 · Mehrsprachig (Ripplevox/ggml)"));
    EXPECT_EQ(options[3].name, QStringLiteral("Parakeet v3 · Deutsch (Primeline-Fine-Tune)"));
    for (const auto& o : options) {
        EXPECT_TRUE(o.languages.isEmpty());
        EXPECT_EQ(o.engine, o.id.section(QLatin1Char(':'), 0, 0));
        EXPECT_TRUE(svc::knownModelIDs().contains(o.id));
    }
}

TEST(CatalogueIds, Folders) {
    const QString root = svc::modelsFolder();
    EXPECT_TRUE(root.endsWith(QStringLiteral("/Models")));
    EXPECT_EQ(svc::modelFolder(QString::fromLatin1(svc::kWhisperLargeV3)), root + QStringLiteral("/openai_whisper-large-v3-v20240930"));
    EXPECT_EQ(svc::modelFolder(QStringLiteral("meeting-turbo")), root + QStringLiteral("/openai_whisper-large-v3-v20240930_turbo"));
    EXPECT_EQ(svc::modelFolder(QString::fromLatin1(svc::kParakeetMultilingual)),
              root + QStringLiteral("/ripple-parakeet-v3-multilingual/parakeet-tdt-0.6b-v3"));
    EXPECT_EQ(svc::modelFolder(QString::fromLatin1(svc::kParakeetGerman)), root + QStringLiteral("/ripple-parakeet-v3-german/parakeet-tdt-0.6b-v3"));
    EXPECT_EQ(svc::modelFolder(QStringLiteral("foo:bar")), root + QStringLiteral("/unknown-model"));
    EXPECT_TRUE(svc::modelStorageFolders(QStringLiteral("foo:bar")).isEmpty());
    EXPECT_TRUE(svc::modelStorageFolders(QString()).isEmpty());
    EXPECT_EQ(svc::modelStorageFolders(QStringLiteral("whisper")), QStringList{svc::modelFolder(QStringLiteral("whisper"))});
}

TEST(CatalogueIds, BuiltInSourcesArePinnedAndSecure) {
    const auto s = transcription::ModelSources::builtIn();
    EXPECT_EQ(s.hubBaseURL.scheme(), QStringLiteral("https"));
    EXPECT_TRUE(transcription::isAcceptedHubBase(s.hubBaseURL));
    EXPECT_EQ(s.whisperRevision.size(), 40);
    EXPECT_EQ(s.parakeetMultilingual.revision.size(), 40);
    EXPECT_EQ(s.whisperLargeV3Files.size(), 1);
    EXPECT_EQ(s.whisperTurboFiles.size(), 1);
    for (const auto& f : s.whisperLargeV3Files + s.whisperTurboFiles) {
        EXPECT_EQ(f.sha256.size(), 64);
        EXPECT_GT(f.byteCount, 1000000000);
    }
    // Without a test override plain http is never accepted, not even on the loopback interface.
    EXPECT_FALSE(transcription::isAcceptedHubBase(QUrl(QStringLiteral("http://127.0.0.1:8080/"))));
    EXPECT_FALSE(transcription::isAcceptedHubBase(QUrl(QStringLiteral("ftp://example.org/"))));
}

TEST_F(Catalogue, PrepareCreatesFolderAndRemovesOnlyStaleStagingFolders) {
    ASSERT_TRUE(svc::prepareModelsFolder());
    const QString root = svc::modelsFolder();
    ASSERT_TRUE(QFileInfo(root).isDir());
    const QString stale = root + QStringLiteral("/.staging-stale");
    const QString fresh = root + QStringLiteral("/.staging-fresh");
    const QString plain = root + QStringLiteral("/.staging-file");
    const QString other = root + QStringLiteral("/keep-me");
    for (const QString& d : {stale, fresh, other}) QDir().mkpath(d);
    writeFile(stale + QStringLiteral("/prepared/x.bin"), "x");
    writeFile(plain, "not a folder");
    ageFile(stale, 13 * 3600);
    ageFile(fresh, 11 * 3600);
    ageFile(plain, 13 * 3600);
    ageFile(other, 13 * 3600);

    svc::removeStaleStagingFolders();
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(fresh));
    EXPECT_TRUE(QFileInfo::exists(plain));
    EXPECT_TRUE(QFileInfo::exists(other));
    for (const QString& d : {fresh, plain, other}) svc::removeItemQuietly(d);
}

TEST_F(Catalogue, StoredDefaultSelectionIsFiltered) {
    auto& settings = platform::Settings::shared();
    const QString key = QString::fromLatin1(svc::kDefaultModelsKey);
    const auto builtIn = Selection{entry(svc::kParakeetMultilingual)};

    EXPECT_EQ(svc::defaultTranscriptionModels(), builtIn);  // nothing stored

    settings.setData(key, "not json");
    EXPECT_EQ(svc::defaultTranscriptionModels(), builtIn);

    settings.setData(key, R"([{"modelID":"corvanel:openai_whisper-large-v3-v20240930","enabled":false},
                              {"modelID":"parakeet-pro:nvidia_parakeet-v3","enabled":true},
                              {"modelID":"foo","enabled":true}])");
    EXPECT_EQ(svc::defaultTranscriptionModels(), builtIn);  // disabled, older and unknown ids only

    settings.setData(key, R"([{"modelID":"foo","enabled":true},
                              {"modelID":"corvanel:openai_whisper-large-v3-v20240930_turbo","language":"de","enabled":true},
                              {"modelID":"ripplevox:parakeet-primeline-de","enabled":true}])");
    EXPECT_EQ(svc::defaultTranscriptionModels(),
              (Selection{entry(svc::kWhisperLargeV3Turbo, true, QStringLiteral("de")), entry(svc::kParakeetGerman, true, std::nullopt)}));
}

TEST_F(Catalogue, PrimaryModel) {
    auto& settings = platform::Settings::shared();
    settings.setData(QString::fromLatin1(svc::kDefaultModelsKey),
                     R"([{"modelID":"corvanel:openai_whisper-large-v3-v20240930","enabled":true},
                         {"modelID":"ripplevox:parakeet-primeline-de","enabled":true}])");
    settings.setString(QString::fromLatin1(svc::kDefaultPrimaryModelKey), QString::fromLatin1(svc::kParakeetMultilingual));
    EXPECT_EQ(svc::defaultPrimaryModel(), std::nullopt);  // not part of the default selection
    const Selection selection = svc::defaultTranscriptionModels();
    EXPECT_EQ(svc::resolvePrimaryModel(selection, std::nullopt), QString::fromLatin1(svc::kWhisperLargeV3));

    settings.setString(QString::fromLatin1(svc::kDefaultPrimaryModelKey), QString::fromLatin1(svc::kParakeetGerman));
    EXPECT_EQ(svc::resolvePrimaryModel(selection, std::nullopt), QString::fromLatin1(svc::kParakeetGerman));

    const Selection mixed{entry(svc::kWhisperLargeV3, false), entry(svc::kParakeetGerman)};
    EXPECT_EQ(svc::resolvePrimaryModel(mixed, QString::fromLatin1(svc::kWhisperLargeV3)), QString::fromLatin1(svc::kParakeetGerman));
    EXPECT_EQ(svc::resolvePrimaryModel({entry(svc::kWhisperLargeV3, false)}, std::nullopt), std::nullopt);
}

TEST_F(Catalogue, EffectiveSelectionFallsBackToDefaults) {
    const Selection defaults = svc::defaultTranscriptionModels();
    EXPECT_EQ(svc::effectiveTranscriptionModels(std::nullopt), defaults);
    EXPECT_EQ(svc::effectiveTranscriptionModels(Selection{entry("foo"), entry(svc::kWhisperLargeV3, false)}), defaults);
    EXPECT_EQ(svc::effectiveTranscriptionModels(Selection{entry("foo"), entry(svc::kWhisperLargeV3)}), Selection{entry(svc::kWhisperLargeV3)});
}

TEST_F(Catalogue, SavingDefaults) {
    auto& settings = platform::Settings::shared();
    const QString modelsKey = QString::fromLatin1(svc::kDefaultModelsKey);
    const QString primaryKey = QString::fromLatin1(svc::kDefaultPrimaryModelKey);

    svc::saveDefaultTranscriptionModels({entry(svc::kWhisperLargeV3, true, std::nullopt), entry("foo"), entry(svc::kParakeetGerman)},
                                        QStringLiteral("foo"));
    EXPECT_EQ(settings.string(primaryKey), QString::fromLatin1(svc::kWhisperLargeV3));  // not kept: the first kept entry
    EXPECT_EQ(svc::defaultTranscriptionModels(), (Selection{entry(svc::kWhisperLargeV3, true, std::nullopt), entry(svc::kParakeetGerman)}));
    // An absent language is left out of the stored JSON.
    EXPECT_FALSE(settings.data(modelsKey)->contains("\"language\":null"));

    svc::saveDefaultTranscriptionModels({entry(svc::kWhisperLargeV3), entry(svc::kParakeetGerman)}, QString::fromLatin1(svc::kParakeetGerman));
    EXPECT_EQ(svc::defaultPrimaryModel(), QString::fromLatin1(svc::kParakeetGerman));

    svc::saveDefaultTranscriptionModels({}, std::nullopt);
    EXPECT_FALSE(settings.contains(modelsKey));
    EXPECT_FALSE(settings.contains(primaryKey));
}
