// The chat's and the summary's model cards: their rules as tables, and the cards driven by name
// over a real store with a session of two tracks and a model list held by a runtime link.

#include "detail_fixture.h"
#include "library/permanent_deletion.h"
#include "ui/common/language_models.h"
#include "ui/common/stored_changes.h"
#include "ui/detail/model_pickers.h"
#include "ui/detail/recording_detail_view.h"
#include "ui/shared/runtime_link.h"

#include <QComboBox>
#include <QScrollArea>
#include <QLabel>
#include <QPushButton>

using store::RecordingEntity;

using namespace detail_testing;
using ui::detail::RecordingDetailView;
using ui_testing::findByName;
using ui_testing::languageModel;

namespace {

// Three models: one with low/medium/high, one without levels, one with high/xhigh.
QList<llm::CodexModelPayload> catalogue() {
    return {languageModel(QStringLiteral("codex::a"), QStringLiteral("Modell A"),
                          {QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high")}, QStringLiteral("medium"),
                          QStringLiteral("Schnell und gründlich")),
            languageModel(QStringLiteral("lmstudio::b"), QStringLiteral("Modell B"), {}, QStringLiteral("none")),
            languageModel(QStringLiteral("codex::c"), QStringLiteral("Modell C"), {QStringLiteral("high"), QStringLiteral("xhigh")},
                          QStringLiteral("xhigh"))};
}

// A link whose refresh publishes the list, as the program's does once it has loaded it.
class LoadingLink : public ui::RuntimeLink {
public:
    QCoro::Task<void> refreshLanguageModels() override {
        ++refreshes;
        setLanguageModels({catalogue(), std::nullopt, std::nullopt});
        co_return;
    }
    int refreshes = 0;
};

void choose(QComboBox* combo, const QString& shown) {
    ASSERT_NE(combo, nullptr);
    const int index = combo->findText(shown);
    ASSERT_GE(index, 0) << shown.toStdString();
    combo->setCurrentIndex(index);
    Q_EMIT combo->activated(index);
}

}  // namespace

TEST(ModelPickerRules, EffortCarriesOverOnlyWhereTheNewModelListsIt) {
    const auto models = catalogue();
    struct Row {
        const char* model;
        const char* effort;
        const char* expected;
    };
    const Row rows[] = {
        {"codex::a", "high", "high"},       // listed level kept
        {"codex::c", "high", "high"},       // kept across two models that both list it
        {"codex::c", "low", "xhigh"},       // not listed: the model's default
        {"lmstudio::b", "high", "none"},    // no levels at all: the default
        {"unlisted::x", "high", "high"},    // a model not in the list leaves the effort
        {"CODEX::A", "low", "low"},         // ids compare exactly: not listed
    };
    for (const auto& r : rows)
        EXPECT_EQ(ui::detail::effortAfterModelChoice(models, QString::fromLatin1(r.model), QString::fromLatin1(r.effort)),
                  QString::fromLatin1(r.expected))
            << r.model << " " << r.effort;
    EXPECT_TRUE(ui::detail::offersReasoning(models, QStringLiteral("codex::a")));
    EXPECT_FALSE(ui::detail::offersReasoning(models, QStringLiteral("lmstudio::b")));
    EXPECT_FALSE(ui::detail::offersReasoning(models, QStringLiteral("unlisted::x")));
}

TEST(ModelPickerRules, ASummaryChoiceFollowsTheDefaultOnlyWithoutAStoredOverride) {
    const QString g = QStringLiteral("g"), h = QStringLiteral("h");
    struct Row {
        QString chosen;
        std::optional<QString> global;
        bool hasOverride;
        bool usesGlobal;
    };
    const Row rows[] = {{g, g, false, true}, {g, g, true, false}, {h, g, false, false}, {QString(), std::nullopt, false, true},
                        {g, std::nullopt, false, false}};
    for (const auto& r : rows)
        EXPECT_EQ(ui::detail::summaryChoiceUsesGlobal(r.chosen, r.global, r.hasOverride), r.usesGlobal) << r.chosen.toStdString();
    EXPECT_EQ(ui::detail::catalogueWaitingText(std::nullopt), QStringLiteral("Modelle werden geladen …"));
    EXPECT_EQ(ui::detail::catalogueWaitingText(QStringLiteral("Keine Verbindung")), QStringLiteral("Keine Verbindung"));
}

class ModelPickersTest : public DetailTest {
public:
    void SetUp() override {
        DetailTest::SetUp();
        platform::Settings::shared().setString(QStringLiteral("macBackend.codexModel"), QStringLiteral("codex::a"));
        platform::Settings::shared().setString(QStringLiteral("macBackend.codexReasoningEffort"), QStringLiteral("high"));
        session = QUuid::createUuid();
        first = add({.title = QStringLiteral("Erste Spur"), .session = session});
        second = add({.title = QStringLiteral("Zweite Spur"), .start = 5, .session = session});
    }
    void TearDown() override {
        view.reset();
        DetailTest::TearDown();
    }
    RecordingDetailView& open(const QUuid& id, const QString& tab, bool withList = true) {
        if (withList) link.setLanguageModels({catalogue(), std::nullopt, std::nullopt});
        view = std::make_unique<RecordingDetailView>(*store, inputs(id));
        view->setRuntime(&link);
        view->resize(1200, 900);
        view->show();
        settle();
        view->state().selectSection(tab);
        settle();
        return *view;
    }
    QWidget* card(const QString& title) { return find<QWidget>(title); }
    std::optional<QString> stored(const QUuid& id, std::optional<QString> (RecordingEntity::*field)() const) {
        return ((*store->recording(id)).*field)();
    }

    LoadingLink link;
    QUuid session, first, second;
    std::unique_ptr<RecordingDetailView> view;
};

// The inspector of every section scrolled with the wheel from top to bottom, the pointer passing
// over each of its pickers: it scrolls, and nothing stored changes.
TEST_F(ModelPickersTest, TheWheelScrollsEachInspectorAndChangesNothingStored) {
    {
        auto r = store->recording(first);
        r->setTranscript(QStringLiteral("Wir planen den Umzug."));
        r->setSummary(QStringLiteral("Über den Umzug."));
        r->setDetailedSummary(QStringLiteral("# Umzug\nDas Team plant den Umzug."));
        save();
    }
    open(first, ui::detail::section::summary);
    QWidget* inspector = find<QWidget>(QStringLiteral("Optionen"));
    ASSERT_NE(inspector, nullptr);
    const auto areas = inspector->findChildren<QScrollArea*>();
    ASSERT_FALSE(areas.isEmpty());
    QScrollArea* area = areas.first();
    const auto stored = [&]() -> QString {
        platform::Settings::shared().sync();
        QFile file(settingsFile);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QString::fromUtf8(file.readAll()) + testing_support::databaseDump(store::defaultStorePath());
    };
    for (const auto& shown : ui::detail::detailSections()) {
        SCOPED_TRACE(shown.name.toStdString());
        view->state().selectSection(shown.name);
        settle();
        advance(2s);  // drafts of the last section saved
        settle();
        const QString before = stored();
        EXPECT_TRUE(ui_testing::wheelThroughPage(area, [] { settle(); })) << "the inspector scrolls to its bottom";
        advance(2s);
        settle();
        EXPECT_EQ(ui_testing::changedLines(before, stored()), QStringList());
    }
}

TEST_F(ModelPickersTest, ChatModelChoiceIsStoredOnEveryTrackAndTheSameChoiceWritesNothing) {
    open(first, QStringLiteral("Chat"));
    QWidget* chat = card(QStringLiteral("Chat-Modell"));
    ASSERT_NE(chat, nullptr);
    auto* picker = findByName<QComboBox>(chat, QStringLiteral("Modell"));
    ASSERT_NE(picker, nullptr);
    // Nothing stored: the draft is the global setting, and the card says it follows it.
    EXPECT_EQ(picker->currentText(), QStringLiteral("Modell A"));
    EXPECT_EQ(findByName<QLabel>(chat, QStringLiteral("Modellbeschreibung"))->text(), QStringLiteral("Schnell und gründlich"));
    EXPECT_NE(findByName<QLabel>(chat, QStringLiteral("Verwendet den globalen Standard.")), nullptr);
    ASSERT_NE(card(QStringLiteral("Reasoning")), nullptr);
    auto* reasoning = findByName<QComboBox>(card(QStringLiteral("Reasoning")), QStringLiteral("Reasoning"));
    EXPECT_EQ(reasoning->currentText(), QStringLiteral("Hoch"));
    EXPECT_EQ(reasoning->count(), 3);

    // A model without levels: its default effort, the reasoning section gone, every track written.
    choose(picker, QStringLiteral("Modell B"));
    settle();
    EXPECT_EQ(view->state().state().chatReasoningDraft, QStringLiteral("none"));
    EXPECT_EQ(card(QStringLiteral("Reasoning")), nullptr);
    for (const QUuid& track : {first, second}) {
        EXPECT_EQ(stored(track, &RecordingEntity::chatCodexModel), QStringLiteral("lmstudio::b"));
        EXPECT_EQ(stored(track, &RecordingEntity::chatCodexReasoningEffort), QStringLiteral("none"));
    }
    EXPECT_EQ(view->state().state().saveStatus, QStringLiteral("Chat-Einstellungen gespeichert"));
    EXPECT_NE(findByName<QPushButton>(chat, QStringLiteral("Globalen Standard verwenden")), nullptr);

    // The same model again: no write, no status.
    const int writes = view->modelChoices().counters().chatWrites;
    view->state().setSaveStatus(QStringLiteral("—"));
    choose(findByName<QComboBox>(chat, QStringLiteral("Modell")), QStringLiteral("Modell B"));
    EXPECT_EQ(view->modelChoices().counters().chatWrites, writes);
    EXPECT_EQ(view->state().state().saveStatus, QStringLiteral("—"));

    // Back to the default: both tracks cleared, the setting's effort.
    QTest::mouseClick(findByName<QPushButton>(chat, QStringLiteral("Globalen Standard verwenden")), Qt::LeftButton);
    settle();
    for (const QUuid& track : {first, second}) EXPECT_EQ(stored(track, &RecordingEntity::chatCodexModel), std::nullopt);
    EXPECT_EQ(view->state().state().chatModelDraft, QStringLiteral("codex::a"));
    EXPECT_EQ(view->state().state().chatReasoningDraft, QStringLiteral("high"));
    EXPECT_EQ(view->state().state().saveStatus, QStringLiteral("Chat verwendet den globalen Standard"));
    shot(*view, QStringLiteral("detail-chat-model-card"));
}

TEST_F(ModelPickersTest, UsingTheDefaultWithoutSettingsKeepsTheModelAndSaysWhenNothingWasCleared) {
    platform::Settings::shared().remove(QStringLiteral("macBackend.codexModel"));
    platform::Settings::shared().remove(QStringLiteral("macBackend.codexReasoningEffort"));
    open(first, QStringLiteral("Chat"));
    auto& choices = view->modelChoices();
    choices.selectChatModel(QStringLiteral("codex::c"));
    choices.useGlobalChatModel();
    EXPECT_EQ(view->state().state().chatModelDraft, QStringLiteral("codex::c"));
    EXPECT_EQ(view->state().state().chatReasoningDraft, QStringLiteral("medium"));
    EXPECT_TRUE(view->state().state().chatUsesGlobalDefault);
    // A session that is gone cannot be cleared: the status does not claim it was.
    ASSERT_TRUE(library::deletePermanently(*store, first));  // the whole session goes
    ASSERT_FALSE(store->recording(second).has_value());
    choices.useGlobalChatModel();
    EXPECT_EQ(view->state().state().saveStatus, ui::detail::kChatModelFailure);
}

TEST_F(ModelPickersTest, SummaryModelOverrideFollowsTheDefaultRuleAndCarriesTheEffort) {
    open(first, QStringLiteral("Zusammenfassung"));
    QWidget* card = this->card(QStringLiteral("Zusammenfassungsmodell"));
    ASSERT_NE(card, nullptr);
    auto* picker = findByName<QComboBox>(card, QStringLiteral("Anbieter und Modell"));
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->currentText(), QStringLiteral("Modell A"));
    auto& choices = view->modelChoices();

    // The default model without an override: nothing stored, still the default.
    choose(picker, QStringLiteral("Modell A"));
    settle();
    EXPECT_EQ(choices.counters().summaryWrites, 0);
    EXPECT_EQ(stored(first, &RecordingEntity::summaryModelOverride), std::nullopt);
    EXPECT_NE(findByName<QLabel>(card, QStringLiteral("Zusammenfassungsmodell dieser Aufnahme")), nullptr);

    // Another model: stored on both tracks with the effort it lists (high is kept by C).
    choose(findByName<QComboBox>(card, QStringLiteral("Anbieter und Modell")), QStringLiteral("Modell C"));
    settle();
    for (const QUuid& track : {first, second}) {
        EXPECT_EQ(stored(track, &RecordingEntity::summaryModelOverride), QStringLiteral("codex::c"));
        EXPECT_EQ(stored(track, &RecordingEntity::summaryReasoningEffortOverride), QStringLiteral("high"));
    }
    auto* reasoning = findByName<QComboBox>(card, QStringLiteral("Reasoning"));
    ASSERT_NE(reasoning, nullptr);
    EXPECT_EQ(reasoning->count(), 2);
    choose(reasoning, QStringLiteral("Extra hoch"));
    settle();
    EXPECT_EQ(stored(first, &RecordingEntity::summaryReasoningEffortOverride), QStringLiteral("xhigh"));
    // A model without the effort: its own default; without levels: no reasoning picker.
    choose(findByName<QComboBox>(card, QStringLiteral("Anbieter und Modell")), QStringLiteral("Modell B"));
    settle();
    EXPECT_EQ(stored(second, &RecordingEntity::summaryReasoningEffortOverride), QStringLiteral("none"));
    EXPECT_EQ(findByName<QComboBox>(card, QStringLiteral("Reasoning")), nullptr);

    // The default model now that an override is stored: stored as the override.
    choose(findByName<QComboBox>(card, QStringLiteral("Anbieter und Modell")), QStringLiteral("Modell A"));
    settle();
    EXPECT_EQ(stored(first, &RecordingEntity::summaryModelOverride), QStringLiteral("codex::a"));
    EXPECT_FALSE(view->state().state().summaryUsesGlobalDefault);
    shot(*card, QStringLiteral("detail-summary-model-card"));

    QTest::mouseClick(findByName<QPushButton>(card, QStringLiteral("Globalen Standard verwenden")), Qt::LeftButton);
    settle();
    for (const QUuid& track : {first, second}) {
        EXPECT_EQ(stored(track, &RecordingEntity::summaryModelOverride), std::nullopt);
        EXPECT_EQ(stored(track, &RecordingEntity::summaryReasoningEffortOverride), std::nullopt);
        EXPECT_EQ(store->recording(track)->summaryConfigurationMigrated(), std::optional<bool>(true));
    }
    EXPECT_NE(findByName<QLabel>(card, QStringLiteral("Zusammenfassungsmodell dieser Aufnahme")), nullptr);
    EXPECT_EQ(view->state().state().summaryReasoningDraft, QStringLiteral("high"));
}

TEST_F(ModelPickersTest, AnEmptyListWaitsAndRefreshesAndARefusedWriteSaysSo) {
    link.setLanguageModels({{}, QStringLiteral("Anmeldung abgelaufen"), std::nullopt});
    open(first, QStringLiteral("Zusammenfassung"), false);
    QWidget* card = this->card(QStringLiteral("Zusammenfassungsmodell"));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(findByName<QComboBox>(card, QStringLiteral("Anbieter und Modell")), nullptr);
    EXPECT_EQ(findByName<QLabel>(card, QStringLiteral("Modellliste"))->text(), QStringLiteral("Anmeldung abgelaufen"));
    link.setLanguageModels({{}, std::nullopt, std::nullopt});
    settle();
    EXPECT_EQ(findByName<QLabel>(card, QStringLiteral("Modellliste"))->text(), QStringLiteral("Modelle werden geladen …"));
    QTest::mouseClick(findByName<QPushButton>(card, QStringLiteral("Modelle aktualisieren")), Qt::LeftButton);
    settle();
    EXPECT_EQ(link.refreshes, 1);
    // The list arrived: the pickers replace the waiting text.
    ASSERT_NE(findByName<QComboBox>(card, QStringLiteral("Anbieter und Modell")), nullptr);
    EXPECT_EQ(findByName<QLabel>(card, QStringLiteral("Modellliste")), nullptr);

    // The chat card waits the same way in its own section.
    view->state().selectSection(QStringLiteral("Chat"));
    settle();
    EXPECT_NE(findByName<QComboBox>(this->card(QStringLiteral("Chat-Modell")), QStringLiteral("Modell")), nullptr);

    // A session gone from the store: the choice is not stored, and the card says so.
    view->state().selectSection(QStringLiteral("Zusammenfassung"));
    settle();
    ASSERT_TRUE(library::deletePermanently(*store, first));  // the whole session goes
    ASSERT_FALSE(store->recording(second).has_value());
    view->modelChoices().setSummaryModel(QStringLiteral("codex::c"));
    settle();
    auto* failure = findByName<QLabel>(card, QStringLiteral("Modellmeldung"));
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->text(), ui::detail::kSummaryModelFailure);
}
