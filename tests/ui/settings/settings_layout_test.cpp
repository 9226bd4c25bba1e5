// The settings window's ten pages at the size the window opens with, with the whole catalogue of
// speech models and a list of language models: the kit's layout check finds nothing cut, covered
// or pushed off on any of them. QBC_SHOTS_DIR keeps a picture of each page.

#include "settings_fixture.h"

#include "transcription/catalogue.h"
#include "ui/common/language_models.h"
#include "ui/kit/layout_check.h"
#include "ui/settings/settings_category.h"

using namespace settings_testing;

class SettingsLayoutTest : public SettingsTest {};

TEST_F(SettingsLayoutTest, EveryPageFitsTheWindow) {
    ui::TranscriptionModelsState models;
    models.catalogue = transcription::catalogueOptions();
    for (const auto& option : models.catalogue) {
        LocalTranscriptionModelStatus status;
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
