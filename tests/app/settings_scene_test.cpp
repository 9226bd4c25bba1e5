// The program's settings scene with the main window: the menu command opens the one settings
// window and raises it again; its list sheets are the main window's list editor, and the
// recording-kind editor writes instructions through the language-model service, here against a
// fake provider on 127.0.0.1.

#include "app/settings_scene.h"
#include "settings_scene_fixture.h"
#include "app/updates/update_controller.h"
#include "common/testing.h"
#include "llm/fake_provider.h"
#include "platform/settings.h"
#include "records/model_choice.h"
#include "store/library_store.h"
#include "transcription/catalogue.h"
#include "ui/common/ui_testing.h"
#include "ui/kit/segmented_picker.h"
#include "ui/settings/recording_kind_editor.h"
#include "ui/settings/settings_window.h"
#include "ui/window/main_window.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Runs the main window and the settings scene together over one store and one runtime link. The
// window's menu command calls an opener that asks the scene for its settings window; the tests
// then click through that window's pages and check both the controls and what was stored.
// Settings, model states and the fake language-model provider are put in place before the windows
// are built, so that these start from them.
class SettingsScene : public SettingsSceneFixture {
public:
    void openThroughTheMenu() {
        window = std::make_unique<ui::MainWindow>(*store, runtime, nullptr, nullptr);
        scene = std::make_unique<app::SettingsScene>(*store, runtime);
        // The opener looks up the scene member when the command is triggered, so the scene has to
        // exist by then, not when the window is built.
        window->setSettingsOpener([this] { scene->open(); });
        window->show();
        settle();
        window->settingsAction()->trigger();
        settle();
        ASSERT_NE(scene->window(), nullptr);
    }
};

TEST_F(SettingsScene, TheMenuCommandOpensOneWindowAndRaisesIt) {
    openThroughTheMenu();
    QAction* action = window->settingsAction();
    EXPECT_EQ(action->text(), QStringLiteral("Einstellungen …"));
    EXPECT_EQ(action->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    // The pointer is kept to show later that opening again brings back the same object and not a
    // new window.
    ui::settings::SettingsWindow* first = scene->window();
    EXPECT_TRUE(first->isVisible());
    first->close();
    settle();
    EXPECT_FALSE(first->isVisible()) << "closing hides the one window";
    action->trigger();
    settle();
    EXPECT_EQ(scene->window(), first);
    EXPECT_TRUE(first->isVisible());
    action->trigger();
    settle();
    // Counts settings windows among all top-level widgets, hidden ones included, so a second one
    // left behind would be noticed.
    int windows = 0;
    for (QWidget* top : QApplication::topLevelWidgets()) windows += qobject_cast<ui::settings::SettingsWindow*>(top) != nullptr;
    EXPECT_EQ(windows, 1);
}

// "Nach Updates suchen …" and the page's button ask the one checker; with no address set, both
// say so.
TEST_F(SettingsScene, TheMenuCommandAndTheButtonAskTheSameChecker) {
    window = std::make_unique<ui::MainWindow>(*store, runtime, nullptr, nullptr);
    scene = std::make_unique<app::SettingsScene>(*store, runtime);
    auto updates = std::make_shared<app::updates::UpdateController>();
    // The scene gets the checker before the settings window is first opened, and the main window's
    // command below uses the same object.
    scene->setUpdates(updates);
    window->setSettingsOpener([this] { scene->open(); });
    window->setUpdateChecker([&] { updates->checkForUpdates(window.get()); });
    window->show();
    settle();
    QList<app::updates::CheckOutcome> shown;
    // Outcomes from both ways of asking land in this list. It grows to 1 after the menu command
    // and to 2 after the page's button, which shows that one object served both.
    QObject::connect(updates.get(), &app::updates::UpdateController::outcomeShown, updates.get(),
                     [&](const app::updates::CheckOutcome& o) { shown.append(o); });

    QAction* action = window->updateCheckAction();
    EXPECT_EQ(action->text(), QStringLiteral("Nach Updates suchen …"));
    EXPECT_TRUE(action->shortcut().isEmpty());
    const QList<QAction*> menu = window->menuBar()->actions().first()->menu()->actions();
    // The update command sits directly below the settings command in the first menu.
    EXPECT_EQ(menu.indexOf(action), menu.indexOf(window->settingsAction()) + 1);
    action->trigger();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return shown.size() == 1; }));
    ASSERT_NE(updates->outcomeBox(), nullptr);
    EXPECT_EQ(updates->outcomeBox()->text(), QStringLiteral("Keine Update-Adresse eingerichtet"));
    // The first box is closed so that the one checked after the button's click belongs to the
    // second request.
    updates->outcomeBox()->close();
    settle();

    window->settingsAction()->trigger();
    settle();
    choose(ui::settings::SettingsCategory::updates);
    click(QStringLiteral("Jetzt nach Updates suchen"));
    ASSERT_TRUE(testing_support::pumpUntil([&] { return shown.size() == 2; }));
    EXPECT_EQ(shown[1].title, QStringLiteral("Keine Update-Adresse eingerichtet"));
    ASSERT_NE(updates->outcomeBox(), nullptr);
    updates->outcomeBox()->close();
    settle();
}

// A fresh start with no speech model downloaded: the person ticks only "Whisper Large v3" in the
// setup assistant over the main window, which makes it the main model, and presses "Fertig".
// That choice is stored though the model is not loaded yet, and the settings page shows it.
TEST_F(SettingsScene, TheAssistantKeepsAChosenSpeechModelThatIsNotLoadedYet) {
    ui::TranscriptionModelsState models;
    models.catalogue = transcription::catalogueOptions();
    for (const auto& option : models.catalogue) {
        // Only the model is filled in; the other fields keep their defaults, which here stand for
        // a model that is not downloaded.
        transcription::LocalTranscriptionModelStatus status;
        status.model = option;
        models.statuses << status;
    }
    // The state is set before the windows are built, so that the assistant already has the
    // catalogue when it appears.
    runtime.setTranscriptionModels(models);
    const QString whisper = QString::fromLatin1(records::models::kWhisperLargeV3);
    QString parakeet;  // the built-in default, as the catalogue names it
    for (const auto& option : models.catalogue)
        if (option.id == QLatin1String(records::models::kParakeetMultilingual)) parakeet = option.name;
    ASSERT_FALSE(parakeet.isEmpty());
    openThroughTheMenu();
    // The helper leaves the settings window open. It is closed because the lookups below search
    // visible widgets by name, and both the assistant and the settings page have a control named
    // "Hauptmodell".
    scene->window()->close();
    settle();
    ASSERT_NE(window->setupAssistantSheet(), nullptr) << "a first start greets with the assistant";
    auto* steps = ui_testing::findVisible<ui::kit::SegmentedPicker>(QStringLiteral("Einrichtungsschritt"));
    ASSERT_NE(steps, nullptr);
    QTest::mouseClick(steps->button(QStringLiteral("transcription")), Qt::LeftButton);
    settle();
    // Order matters: Whisper is ticked first, then the click on the default model unticks it. One
    // model stays chosen throughout, and at the end it is Whisper alone.
    click(QStringLiteral("Whisper Large v3"));
    click(parakeet);
    auto* primary = ui_testing::findVisible<QComboBox>(QStringLiteral("Hauptmodell"));
    ASSERT_NE(primary, nullptr);
    // Nobody picked a main model; it moved to Whisper because the former one was unticked.
    EXPECT_EQ(primary->currentText(), QStringLiteral("Whisper Large v3"));
    EXPECT_TRUE(ui_testing::findVisible<QWidget>(QStringLiteral(
        "Das Hauptmodell bestimmt, welches Transkript standardmäßig angezeigt wird. Die Modellauswahl für eine iPhone-Aufnahme bleibt "
        "erhalten; bei neuen lokalen Aufnahmen werden die hier ausgewählten Modelle verwendet. Ein noch nicht geladenes Modell wird beim "
        "ersten Einsatz geladen.")))
        << "the step says that a chosen model is loaded when first needed";
    // "Fertig" is pressed on the language-model step, so the speech choice also has to survive the
    // change of step.
    QTest::mouseClick(steps->button(QStringLiteral("languageModel")), Qt::LeftButton);
    settle();
    click(QStringLiteral("Fertig"));
    ASSERT_EQ(window->setupAssistantSheet(), nullptr);

    // Read from the stored defaults and not from the controls. One entry means that the unticked
    // default model was not kept beside Whisper.
    const auto stored = records::models::defaultTranscriptionModels();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().modelID, whisper);
    EXPECT_EQ(records::models::defaultPrimaryModel(), whisper);

    window->settingsAction()->trigger();
    settle();
    choose(ui::settings::SettingsCategory::processing);
    auto* whisperDefault = ui_testing::findVisible<QCheckBox>(QStringLiteral("Whisper Large v3 als Standard"));
    auto* parakeetDefault = ui_testing::findVisible<QCheckBox>(parakeet + QStringLiteral(" als Standard"));
    ASSERT_TRUE(whisperDefault && parakeetDefault);
    EXPECT_TRUE(whisperDefault->isChecked());
    EXPECT_FALSE(parakeetDefault->isChecked());
    // Searched inside the settings window, so that a control of the same name elsewhere cannot be
    // taken for it.
    auto* settingsPrimary = ui_testing::findByName<QComboBox>(scene->window(), QStringLiteral("Hauptmodell"));
    ASSERT_NE(settingsPrimary, nullptr);
    // The entry's data holds the model's id, which is compared exactly. Its visible text is only
    // checked for how it begins, so it may carry an addition after the name.
    EXPECT_EQ(settingsPrimary->currentData().toString(), whisper);
    EXPECT_TRUE(settingsPrimary->currentText().startsWith(QStringLiteral("Whisper Large v3"))) << settingsPrimary->currentText().toStdString();
}

TEST_F(SettingsScene, NewListsGoThroughTheListEditor) {
    openThroughTheMenu();
    choose(ui::settings::SettingsCategory::organization);
    click(QStringLiteral("Smarte Liste hinzufügen"));
    auto* name = ui_testing::findVisible<QLineEdit>(QStringLiteral("Name"));
    ASSERT_NE(name, nullptr) << "the list editor is open";
    name->setText(QStringLiteral("Wichtig"));
    click(QStringLiteral("Anlegen"));
    const auto& state = scene->window()->state().state();
    // Creating one list raises the revision by exactly one.
    EXPECT_EQ(state.organizationRevision, 1);
    EXPECT_EQ(state.newOrganizationListKind, QStringLiteral("manual"));
    bool smart = false;
    // Name and kind must match on the same list. The store is asked because the page's own kind
    // for new lists, checked above, reads "manual" although a smart list was made.
    for (const auto& l : store->listsPayload().lists) smart |= l.name == QStringLiteral("Wichtig") && l.kind == QStringLiteral("smart");
    EXPECT_TRUE(smart);
    // The edit button carries the new list's name, so finding it shows that the page has taken up
    // the list without being reopened.
    EXPECT_NE(ui_testing::findVisible<QWidget>(QStringLiteral("Bearbeiten Wichtig")), nullptr);
}

TEST_F(SettingsScene, TheEditorWritesInstructionsThroughTheLanguageModel) {
    llm_testing::FakeProvider fake;
    fake.useForLocalProviders();
    // The shared configuration is replaced before the scene is opened, so that the request made
    // from the editor goes to the fake provider.
    llm::LlmService::setSharedConfiguration(fake.configuration());
    // The answer has two spaces on either side, while the editor is expected to show "Halte
    // Diagnosen fest." without them, so the text must be trimmed on the way.
    fake.on("POST", "/v1/chat/completions",
            [](const testing_support::FakeHttpServer::Request&) { return llm_testing::FakeProvider::chatCompletion(QStringLiteral("  Halte Diagnosen fest.  ")); });
    platform::Settings::shared().setString(QStringLiteral("macBackend.codexModel"), QStringLiteral("lmstudio::m"));
    openThroughTheMenu();
    choose(ui::settings::SettingsCategory::recordingTypes);
    click(QStringLiteral("Aufnahmetyp hinzufügen"));
    auto* editor = scene->window()->recordingKindEditor();
    ASSERT_NE(editor, nullptr);
    ui_testing::findVisible<QLineEdit>(QStringLiteral("Titel"))->setText(QStringLiteral("Sprechstunde"));
    click(QStringLiteral("Instruktionen neu erstellen"));
    auto* instructions = ui_testing::findVisible<QPlainTextEdit>(QStringLiteral("Instruktionen für Zusammenfassungen"));
    ASSERT_NE(instructions, nullptr);
    // The answer arrives through the event loop some time after the click, so the field is polled
    // for up to 10 seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return instructions->toPlainText() == QStringLiteral("Halte Diagnosen fest."); }, 10000));
    click(QStringLiteral("Sichern"));
    // The new text reaches the store with "Sichern". Title and instructions must be found on the
    // same recording kind, so that two half-matching kinds do not pass.
    bool stored = false;
    for (const auto& k : store->recordingKinds(false))
        stored |= k.title == QStringLiteral("Sprechstunde") && k.instructions == QStringLiteral("Halte Diagnosen fest.");
    EXPECT_TRUE(stored);
}

}  // namespace
