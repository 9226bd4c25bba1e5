// Every settings page and sheet opened and confirmed without a change leaves the settings file as
// it was, byte for byte: the main window's capture settings, each page of the settings window,
// the providers' editors saved as they are, and the setup assistant closed with "Später" and with
// "Fertig". The choices a person made before (Whisper Large v3 as the main speech model, an LM
// Studio address of their own) stay, and the pages show them.

#include "app/settings_scene.h"
#include "settings_scene_fixture.h"
#include "common/testing.h"
#include "llm/provider.h"
#include "platform/settings.h"
#include "records/model_choice.h"
#include "store/library_store.h"
#include "ui/common/language_models.h"
#include "ui/common/ui_testing.h"
#include "ui/kit/segmented_picker.h"
#include "ui/settings/settings_category.h"
#include "ui/settings/settings_window.h"
#include "ui/window/main_window.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QListWidget>
#include <QMessageBox>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

const QString kWhisper = QString::fromLatin1(records::models::kWhisperLargeV3);
const QString kParakeet = QString::fromLatin1(records::models::kParakeetMultilingual);

transcription::LocalTranscriptionModelStatus modelStatus(const QString& id, const QString& name, bool installed) {
    transcription::LocalTranscriptionModelStatus s;
    s.model.id = id;
    s.model.name = name;
    s.isInstalled = installed;
    s.hasFiles = installed;
    return s;
}

class UnchangedSettings : public SettingsSceneFixture {
public:
    static void closeMessageBoxes() {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()) box->accept();
        settle();
    }
    // The file's text, so that a failure shows the keys that differ.
    static std::string settingsFile() {
        platform::Settings::shared().sync();
        QFile file(platform::Settings::shared().fileName());
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }
};

}  // namespace

TEST_F(UnchangedSettings, OpeningAndConfirmingEveryPageUnchangedWritesNothing) {
    auto& settings = platform::Settings::shared();
    records::models::saveDefaultTranscriptionModels({{kWhisper, QStringLiteral("auto"), true}}, kWhisper);
    settings.setString(llm::LlmProvider::endpointSettingsKey(llm::LlmProvider::lmstudio), QStringLiteral("http://127.0.0.1:1240/v1"));
    settings.setBoolean(QStringLiteral("macBackend.setupAssistant.completed"), true);
    ui::TranscriptionModelsState models;
    models.statuses = {modelStatus(kWhisper, QStringLiteral("Whisper Large v3"), true), modelStatus(kParakeet, QStringLiteral("Parakeet"), false)};
    runtime.setTranscriptionModels(models);
    runtime.setLanguageModels({{ui_testing::languageModel("lmstudio::walk-modell", "LM Studio · walk-modell", {}, "medium")}, std::nullopt, std::nullopt});
    const std::string before = settingsFile();
    ASSERT_FALSE(before.empty());

    window = std::make_unique<ui::MainWindow>(*store, runtime, nullptr, nullptr);
    scene = std::make_unique<app::SettingsScene>(*store, runtime);
    window->setSettingsOpener([this] { scene->open(); });
    window->resize(1280, 800);
    window->show();
    settle();

    // The capture settings, confirmed as they are.
    click(QStringLiteral("Aufnahmeeinstellungen"));
    click(QStringLiteral("Fertig"));
    EXPECT_EQ(settingsFile(), before) << "the capture settings' \"Fertig\"";

    // Every page of the settings window, and the providers' editor saved unchanged.
    window->settingsAction()->trigger();
    settle();
    ASSERT_NE(scene->window(), nullptr);
    for (const auto category : ui::settings::allCategories()) {
        choose(category);
        SCOPED_TRACE(ui::settings::title(category).toStdString());
        EXPECT_EQ(settingsFile(), before) << "opening the page";
    }
    choose(ui::settings::SettingsCategory::processing);
    EXPECT_EQ(scene->window()->state().state().defaultPrimaryTranscriptionModelID, kWhisper);
    click(QStringLiteral("Einstellungen speichern"));
    closeMessageBoxes();
    EXPECT_EQ(settingsFile(), before) << "the providers' editor saved unchanged";

    // The setup assistant, closed with "Später" and, on its last step, with "Fertig".
    choose(ui::settings::SettingsCategory::backend);
    click(QStringLiteral("Einrichtung erneut anzeigen"));
    click(QStringLiteral("Später"));
    EXPECT_FALSE(ui_testing::findVisible<QWidget>(QStringLiteral("Später"))) << "the assistant closed";
    EXPECT_EQ(settingsFile(), before) << "the assistant's \"Später\"";
    EXPECT_EQ(records::models::defaultPrimaryModel(), kWhisper);

    click(QStringLiteral("Einrichtung erneut anzeigen"));
    auto* steps = ui_testing::findVisible<ui::kit::SegmentedPicker>(QStringLiteral("Einrichtungsschritt"));
    ASSERT_NE(steps, nullptr);
    QTest::mouseClick(steps->button(QStringLiteral("languageModel")), Qt::LeftButton);
    settle();
    // No global model is stored: the assistant shows none as chosen.
    auto* provider = ui_testing::findVisible<QComboBox>(QStringLiteral("Anbieter"));
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(provider->currentIndex(), -1);
    EXPECT_EQ(provider->placeholderText(), QStringLiteral("Anbieter wählen"));
    click(QStringLiteral("Einstellungen speichern"));
    closeMessageBoxes();
    click(QStringLiteral("Fertig"));
    EXPECT_FALSE(ui_testing::findVisible<QWidget>(QStringLiteral("Später"))) << "the assistant closed";
    EXPECT_EQ(settingsFile(), before) << "the assistant's \"Fertig\"";

    // The open page shows what is stored.
    choose(ui::settings::SettingsCategory::processing);
    EXPECT_EQ(scene->window()->state().state().defaultPrimaryTranscriptionModelID, kWhisper);
    EXPECT_EQ(settingsFile().find("@Invalid()"), std::string::npos);
}
