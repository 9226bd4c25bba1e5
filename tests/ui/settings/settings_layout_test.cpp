// The settings window's ten pages at the size the window opens with, with the whole catalogue of
// speech models and a list of language models: the kit's layout check finds nothing cut, covered
// or pushed off on any of them. QBC_SHOTS_DIR keeps a picture of each page. The window's whole
// frame, the desktop's title bar included, lies on the screen's free area when it first opens and
// when it comes back with a place and size saved on a larger screen (on the test desktops of
// tests/common/test_desktop.h as openbox drew it).

#include "settings_fixture.h"

#include "transcription/catalogue.h"
#include "ui/common/language_models.h"
#include "ui/kit/layout_check.h"
#include "ui/settings/settings_category.h"

#include <QScreen>

using namespace settings_testing;

class SettingsLayoutTest : public SettingsTest {};

TEST_F(SettingsLayoutTest, EveryPageFitsTheWindow) {
    ui::TranscriptionModelsState models;
    models.catalogue = transcription::catalogueOptions();
    for (const auto& option : models.catalogue) {
        transcription::LocalTranscriptionModelStatus status;
        status.model = option;
        status.isInstalled = option.id.contains(QStringLiteral("parakeet"));
        models.statuses << status;
    }
    runtime.setTranscriptionModels(models);
    ui::LanguageModelsState language;
    language.models = {ui_testing::languageModel(QStringLiteral("gpt-5.6-terra"), QStringLiteral("GPT-5.6 Terra (ausführliches Nachdenken)"),
                                                 {QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high")}, QStringLiteral("medium"))};
    runtime.setLanguageModels(language);
    open();
    settle(100);
    ASSERT_EQ(allCategories().size(), 10);
    for (SettingsCategory category : allCategories()) {
        window->state().selectCategory(category);
        settle(100);
        const QStringList problems = ui_testing::layoutProblemTexts(window.get());
        EXPECT_TRUE(problems.isEmpty()) << title(category).toStdString() << " at " << window->width() << " × " << window->height() << ":\n  "
                                        << problems.join(QStringLiteral("\n  ")).toStdString();
        shot(*window, QStringLiteral("settings-page-") + QString::number(int(category)));
    }
}

class SettingsWindowFrameTest : public SettingsTest {};

TEST_F(SettingsWindowFrameTest, TheWholeFrameLiesOnTheFreeAreaFirstShownAndRestored) {
    const auto saved = [](const QRect& geometry) {
        QWidget elsewhere;
        elsewhere.setGeometry(geometry);
        return elsewhere.saveGeometry();
    };
    const struct {
        const char* what;
        std::optional<QRect> saved;
    } cases[] = {
        {"first shown", std::nullopt},
        {"restored from a larger screen", QRect(400, 300, 1300, 1000)},
        {"restored from a larger screen's lower right", QRect(1700, 950, 1000, 760)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto& settings = platform::Settings::shared();
        if (c.saved) settings.setData(QStringLiteral("macBackend.settingsWindow.geometry"), saved(*c.saved));
        else settings.remove(QStringLiteral("macBackend.settingsWindow.geometry"));
        window = std::make_unique<SettingsWindow>(*store, runtime, fakes());
        window->showOver(nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        const auto* desktop = testing_support::desktop();
        const QRect frame = desktop ? testing_support::settledFrameOnDesktop(window.get()).value_or(QRect()) : window->frameGeometry();
        const QRect free = desktop ? desktop->freeArea() : window->screen()->availableGeometry();
        ASSERT_FALSE(frame.isEmpty()) << "the window is framed";
        EXPECT_TRUE(free.contains(frame)) << "frame at " << frame.x() << "," << frame.y() << " " << frame.width() << " × " << frame.height()
                                          << ", free area " << free.width() << " × " << free.height();
        settle(50);
        const QStringList problems = ui_testing::layoutProblemTexts(window.get());
        EXPECT_TRUE(problems.isEmpty()) << window->width() << "x" << window->height() << " " << problems.join(QLatin1Char('\n')).toStdString();
        window.reset();
    }
}
