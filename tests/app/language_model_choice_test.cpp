// The default language model on the program's runtime: saving a local server's address in the
// setup assistant's language-model step, or reloading the model list there or in the settings
// window, lists that server's models but stores none of them; only a model the person picks is
// stored. The fake provider on 127.0.0.1 stands for LM Studio.

#include "runtime_fixture.h"

#include "common/testing.h"
#include "platform/settings.h"
#include "store/library_store.h"
#include "ui/common/ui_testing.h"
#include "ui/kit/segmented_picker.h"
#include "ui/settings/settings_window.h"
#include "ui/setup/setup_assistant_sheet.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace {

const QString kModelKey = QStringLiteral("macBackend.codexModel");
const QString kEffortKey = QStringLiteral("macBackend.codexReasoningEffort");

class LanguageModelChoice : public app_testing::RuntimeTest {
protected:
    void TearDown() override {
        if (sheet) delete sheet;
        settingsWindow.reset();
        parent.reset();
        store.reset();
        RuntimeTest::TearDown();
    }
    void click(QWidget* w) {
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        QTest::qWait(20);
    }
    QStringList entries(QComboBox* box) {
        QStringList out;
        for (int i = 0; box && i < box->count(); ++i) out << box->itemData(i).toString();
        return out;
    }
    // What is stored of the choice: the two settings, each absent or its text.
    QStringList storedChoice() {
        QStringList out;
        for (const QString& key : {kModelKey, kEffortKey}) out << settings().string(key).value_or(QStringLiteral("(nichts)"));
        return out;
    }
    void openAssistantOnItsLanguageModelStep() {
        parent = std::make_unique<QWidget>();
        parent->resize(1000, 760);
        parent->show();
        sheet = ui::setup::presentSetupAssistant(parent.get(), *windowLink, [] {}, [] {});
        QTest::qWait(20);
        auto* steps = ui_testing::findVisible<ui::kit::SegmentedPicker>(QStringLiteral("Einrichtungsschritt"));
        ASSERT_NE(steps, nullptr);
        click(steps->button(QStringLiteral("languageModel")));
    }
    void saveLMStudioAddress(QWidget* within) {
        auto* field = ui_testing::findByName<QLineEdit>(within, QStringLiteral("Serveradresse LM Studio"));
        ASSERT_NE(field, nullptr);
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, fake.baseUrl().toString() + QStringLiteral("/v1"));
        click(ui_testing::findByName<QPushButton>(within, QStringLiteral("Einstellungen speichern")));
    }

    std::unique_ptr<QWidget> parent;
    QPointer<ui::setup::SetupAssistantSheet> sheet;
    std::unique_ptr<store::LibraryStore> store;
    std::unique_ptr<ui::settings::SettingsWindow> settingsWindow;
};

TEST_F(LanguageModelChoice, ALocalServersModelsAreListedButOnlyAPickIsStored) {
    for (const bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "a model of a provider no longer set up is stored" : "nothing is stored");
        if (stored) {
            settings().setString(kModelKey, QStringLiteral("mistral::mistral-large-latest"));
            settings().setString(kEffortKey, QStringLiteral("high"));
        } else {
            settings().remove(kModelKey);
            settings().remove(kEffortKey);
        }
        settings().setString(QStringLiteral("macBackend.llm.endpoint.lmstudio"), llm_testing::nowhere());
        const QStringList before = storedChoice();
        openAssistantOnItsLanguageModelStep();
        saveLMStudioAddress(sheet);
        QComboBox* provider = nullptr;
        ASSERT_TRUE(testing_support::pumpUntil([&] {
            provider = ui_testing::findVisible<QComboBox>(QStringLiteral("Anbieter"));
            return provider && entries(provider).contains(QStringLiteral("lmstudio"));
        }, 10000));
        EXPECT_EQ(entries(provider), QStringList{QStringLiteral("lmstudio")});
        // Offered, but not shown as the global default: that is what is stored, and it is not this.
        EXPECT_EQ(provider->currentIndex(), -1) << "no provider shown as chosen";
        auto* model = ui_testing::findVisible<QComboBox>(QStringLiteral("Modell"));
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->currentIndex(), -1) << "no model shown as chosen";
        EXPECT_EQ(storedChoice(), before) << "offered, not stored";

        // "Modellliste aktualisieren" in the step: listed again, still nothing stored.
        click(ui_testing::findVisible<QPushButton>(QStringLiteral("Modellliste aktualisieren")));
        QSignalSpy refreshed(runtime.get(), &app::Runtime::stateChanged);
        refreshed.wait(2000);
        QTest::qWait(100);
        EXPECT_EQ(storedChoice(), before);
        delete sheet;
    }

    // The settings window's language-model page reloads the list: nothing stored either.
    auto container = store::openContainer(backup::storePath());
    ASSERT_TRUE(container.ok());
    store = std::make_unique<store::LibraryStore>(*container);
    settingsWindow = std::make_unique<ui::settings::SettingsWindow>(*store, *windowLink, ui::settings::SettingsServices{});
    settingsWindow->show();
    QTest::qWait(20);
    auto* categories = ui_testing::findByName<QListWidget>(settingsWindow.get(), QStringLiteral("Kategorien"));
    ASSERT_NE(categories, nullptr);
    const int row = int(ui::settings::allCategories().indexOf(ui::settings::SettingsCategory::processing));
    QTest::mouseClick(categories->viewport(), Qt::LeftButton, {}, categories->visualItemRect(categories->item(row)).center());
    QTest::qWait(20);
    const QStringList before = storedChoice();
    saveLMStudioAddress(settingsWindow.get());
    // The page's own reload and the provider editor's: each reloads, neither stores a model.
    for (QPushButton* b : settingsWindow->findChildren<QPushButton*>())
        if (b->accessibleName() == QStringLiteral("Modelle aktualisieren") && b->isVisibleTo(settingsWindow.get()) && b->isEnabled()) click(b);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return runtime->codexModels().size() == 2; }, 10000));
    QTest::qWait(100);
    EXPECT_EQ(storedChoice(), before);

    // A pick is stored, with the model's own reasoning level.
    auto* languageModel = ui_testing::findByName<QComboBox>(settingsWindow.get(), QStringLiteral("Anbieter und Modell"));
    ASSERT_NE(languageModel, nullptr);
    const int a = languageModel->findData(QStringLiteral("lmstudio::model-a"));
    ASSERT_GE(a, 0);
    languageModel->setCurrentIndex(a);
    Q_EMIT languageModel->activated(a);
    QTest::qWait(20);
    EXPECT_EQ(settings().string(kModelKey), QStringLiteral("lmstudio::model-a"));
}

}  // namespace
