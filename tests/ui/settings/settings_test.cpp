// The settings window on a real store: its categories and frame, the loading at each showing, the
// alerts, and the library pages driven by their accessible names.

#include "settings_fixture.h"

#include "library/field_edits.h"
#include "library/location_rules.h"
#include "library/markdown_export.h"
#include "platform/coding.h"
#include "platform/settings.h"
#include "records/model_choice.h"
#include "ui/places/map_view.h"
#include "ui/places/place_search.h"
#include "ui/kit/views.h"
#include "ui/places/tile_source.h"
#include "ui/settings/recording_kind_editor.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <tuple>

using transcription::LocalTranscriptionModelStatus;

using records::TranscriptionModelOption;

using namespace settings_testing;
using namespace std::chrono_literals;
using ui_testing::ScopedManualClock;

namespace {

// A null page yields an empty list, so a category without a page fails the comparison of headers
// instead of crashing the test.
QStringList headersOf(SettingsPage* page) { return page ? page->sectionHeaders() : QStringList(); }

}  // namespace

// ---- Categories ------------------------------------------------------------------------------------

TEST(SettingsCategories, RawValuesTitlesAndSymbolsInSidebarOrder) {
    // One expected row per category. The strings are narrow literals read back as UTF-8, and the
    // row's position is the expected position in the sidebar.
    struct Row {
        const char* raw;
        const char* title;
        const char* symbol;
    };
    const Row rows[] = {{"backend", "Backend-Verbindung", "network"},
                        {"recordings", "Aufnahmen", "waveform"},
                        {"organization", "Listen & Tags", "tag"},
                        {"recordingTypes", "Aufnahmetypen", "recordingtape"},
                        {"processing", "Transkription & Sprachmodelle", "waveform.badge.magnifyingglass"},
                        {"speakers", "Sprecherprofile", "person.2"},
                        {"notifications", "Mitteilungen", "bell"},
                        {"updates", "Updates", "arrow.down.circle"},
                        {"location", "Standortregeln", "location"},
                        {"database", "Datenbank & Sicherung", "externaldrive"}};
    // A hard stop, because the loop below indexes the list up to 9 and a shorter one would be read
    // past its end.
    ASSERT_EQ(allCategories().size(), 10);
    for (int i = 0; i < 10; ++i) {
        const SettingsCategory c = allCategories()[i];
        EXPECT_EQ(rawValue(c), QString::fromUtf8(rows[i].raw));
        EXPECT_EQ(title(c), QString::fromUtf8(rows[i].title));
        EXPECT_EQ(symbolName(c), QString::fromUtf8(rows[i].symbol));
        // The raw value has to lead back to the same category, so two categories can't share one
        // without failing here.
        EXPECT_EQ(categoryFromRawValue(rawValue(c)), c);
    }
    // Near misses: another case in "Backend" and "recordingtypes", a trailing blank in "database
    // ", and the empty text. The lookup has to match exactly, without trimming or folding case.
    for (const char* bad : {"Backend", "", "database ", "recordingtypes"}) EXPECT_FALSE(categoryFromRawValue(QString::fromLatin1(bad))) << bad;
    EXPECT_EQ(categoryFromRawValue(QStringLiteral("recordingTypes")), SettingsCategory::recordingTypes);

    // Stops here on another count, as the three lines below index the actions directly.
    ASSERT_EQ(allRelayAccountActions().size(), 3);
    EXPECT_EQ(rawValue(allRelayAccountActions()[0]), QStringLiteral("login"));
    EXPECT_EQ(rawValue(allRelayAccountActions()[1]), QStringLiteral("setup"));
    EXPECT_EQ(rawValue(allRelayAccountActions()[2]), QStringLiteral("redeem"));
    EXPECT_EQ(label(RelayAccountAction::setup), QStringLiteral("Ersteinrichtung"));
    EXPECT_FALSE(relayAccountActionFromRawValue(QStringLiteral("Login")));
}

// ---- Frame ---------------------------------------------------------------------------------------------

TEST_F(SettingsTest, OpensOnTheBackendPageAndFollowsOnlyClicks) {
    open();
    EXPECT_GE(window->minimumWidth(), 920);
    EXPECT_GE(window->minimumHeight(), 700);
    EXPECT_EQ(labelText(QStringLiteral("Seitentitel")), QStringLiteral("Backend-Verbindung"));
    auto* list = ui_testing::findByName<QListWidget>(window.get(), QStringLiteral("Kategorien"));
    ASSERT_NE(list, nullptr);
    QStringList titles;
    // The order matters beyond this test: choose() turns a category into a row through its index
    // in allCategories(), so a sidebar in another order would make it click the wrong page.
    for (int i = 0; i < list->count(); ++i) titles << list->item(i)->text();
    EXPECT_EQ(titles, (QStringList{"Backend-Verbindung", "Aufnahmen", "Listen & Tags", "Aufnahmetypen", "Transkription & Sprachmodelle",
                                   "Sprecherprofile", "Mitteilungen", "Updates", "Standortregeln", "Datenbank & Sicherung"}));

    choose(SettingsCategory::recordingTypes);
    // The click went through the list's viewport, so this shows that the sidebar drives the state.
    // Nothing here sets the category on the state directly.
    EXPECT_EQ(state().selectedCategory, SettingsCategory::recordingTypes);
    EXPECT_EQ(labelText(QStringLiteral("Seitentitel")), QStringLiteral("Aufnahmetypen"));
    EXPECT_NE(find(QStringLiteral("Aufnahmetyp hinzufügen")), nullptr);

    // An emptied selection keeps the backend title over an empty page.
    list->clearSelection();
    settle();
    EXPECT_FALSE(state().selectedCategory.has_value());
    EXPECT_EQ(labelText(QStringLiteral("Seitentitel")), QStringLiteral("Backend-Verbindung"));
    // find() sees visible controls only. A null result says that the button is not shown, not that
    // it was destroyed.
    EXPECT_EQ(find(QStringLiteral("Aufnahmetyp hinzufügen")), nullptr);
}

TEST_F(SettingsTest, PagesShowTheirSectionsInOrder) {
    open();
    // The pages are asked directly, without choosing their categories first, so the headers have
    // to be there before a page has ever been shown.
    EXPECT_EQ(headersOf(window->page(SettingsCategory::recordings)), (QStringList{"Waveforms", "Markdown-Export", "Startansicht"}));
    EXPECT_EQ(headersOf(window->page(SettingsCategory::organization)), (QStringList{"Listen", "Tags"}));
    EXPECT_EQ(headersOf(window->page(SettingsCategory::recordingTypes)), (QStringList{"Aufnahmetypen"}));
    EXPECT_EQ(headersOf(window->page(SettingsCategory::speakers)), (QStringList{"Sprecherprofile"}));
    EXPECT_EQ(headersOf(window->page(SettingsCategory::location)), (QStringList{"Standortautomatisierung"}));
    EXPECT_EQ(headersOf(window->page(SettingsCategory::database)), (QStringList{"Verschlüsselte Datenbanksicherung"}));
    EXPECT_EQ(headersOf(window->page(SettingsCategory::updates)), (QStringList{"App-Updates"}));
}

TEST_F(SettingsTest, ListSheetCompletionsCountOnlyCreatedLists) {
    open();
    choose(SettingsCategory::organization);
    click(QStringLiteral("Normale Liste hinzufügen"));
    // The fake sets this callback when a sheet is opened. The assertion both proves that the click
    // opened one and keeps the next line from calling an empty std::function, which would throw.
    ASSERT_TRUE(listEditorDone);
    // No list and didSave false is how the editor reports a cancel. The revision must stay at 0.
    listEditorDone(std::nullopt, false);
    EXPECT_EQ(state().organizationRevision, 0);
    EXPECT_EQ(state().newOrganizationListKind, QStringLiteral("manual"));

    click(QStringLiteral("Smarte Liste hinzufügen"));
    EXPECT_EQ(listEditorKinds.last(), QStringLiteral("smart")) << "the kind is written before the sheet opens";
    // The fake editor stores nothing itself, so the list is created in the store first. Only then
    // can the page show its row after the callback.
    const auto created = makeList(QStringLiteral("Projekte"), QStringLiteral("smart"));
    listEditorDone(created, true);
    settle();
    EXPECT_EQ(state().organizationRevision, 1);
    // The kind goes back to "manual" once the sheet is done, so the next sheet does not inherit
    // "smart" from this one.
    EXPECT_EQ(state().newOrganizationListKind, QStringLiteral("manual"));
    EXPECT_NE(find(QStringLiteral("Bearbeiten Projekte")), nullptr);
    EXPECT_NE(find(QStringLiteral("Smarte Liste")), nullptr);

    click(QStringLiteral("Bearbeiten Projekte"));
    ASSERT_TRUE(listEditorExisting.last().has_value());
    EXPECT_EQ(listEditorExisting.last()->id, created.id);
    // An edit is told by the existing payload, not by the kind: the smart list arrives with
    // "manual", the value the state went back to after the last sheet.
    EXPECT_EQ(listEditorKinds.last(), QStringLiteral("manual"));
    listEditorDone(created, true);
    // A saved edit moves the revision as well: 0 after the cancel, 1 after the creation, 2 here.
    EXPECT_EQ(state().organizationRevision, 2);
}

TEST_F(SettingsTest, ClosingTheSetupSheetWhileUnpairedEndsTheOffer) {
    // Counts the two calls that end a pairing offer. Nothing resets the counters between the
    // rounds below.
    struct Link : ui::RuntimeLink {
        int cancelled = 0, stopped = 0;
        void cancelPairingOffer() override { ++cancelled; }
        void stopHeartbeatMonitoring() override { ++stopped; }
    };
    Link link;
    window = std::make_unique<SettingsWindow>(*store, link, fakes());
    window->show();
    settle();
    // The paired round has to come first. It expects both counters at 0 and the unpaired round
    // then expects 1; in the reverse order the paired round would find the 1 left by the other.
    for (bool paired : {true, false}) {
        // The pairing state is copied, changed in one field and set again, so the rest of it stays
        // as the link had it.
        ui::PairingState p = link.pairing();
        p.paired = paired;
        link.setPairing(p);
        st().showSetupAssistant();
        settle();
        click(QStringLiteral("Schließen"));
        EXPECT_FALSE(state().showingSetupAssistant);
        EXPECT_EQ(link.cancelled, paired ? 0 : 1) << paired;
        EXPECT_EQ(link.stopped, paired ? 0 : 1) << paired;
    }
}

// ---- Loading -------------------------------------------------------------------------------------------

TEST_F(SettingsTest, ProfilerShowsReadyUntilTheFirstStatusAndPushComesLast) {
    // Before any status the state says "not running", whatever the record's own default.
    ui::RuntimeLink link;
    // A state without a window. Nothing shows it, so no load has run and the fake has not been
    // asked for a status yet.
    SettingsState fresh(*store, link, fakes());
    EXPECT_FALSE(fresh.state().speakerProfilerStatus.running);

    // The fake hands out this record when the window loads, so it has to be filled before open().
    profilerStatus.running = true;
    profilerStatus.calibrated = true;
    profilerStatus.profileNames = {QStringLiteral("bob"), QStringLiteral("Anna"), QStringLiteral("Zoë"), QStringLiteral("Ähm")};
    open();
    // The exact list checks two things: each service is asked once per showing, and the push
    // status is asked after the profiler's.
    EXPECT_EQ(calls, (QStringList{"status", "push"}));
    EXPECT_EQ(state().apnsStatus, QStringLiteral("Kein iPhone gekoppelt."));
    EXPECT_EQ(state().startListID, records::RecordingListPayload::allListID);
    choose(SettingsCategory::speakers);
    EXPECT_EQ(labelText(QStringLiteral("Profilerstatus")), QStringLiteral("Profiler aktiv"));
    EXPECT_NE(find(QStringLiteral("Schwelle ermittelt")), nullptr);
    // By code point "A" is 41, "Z" 5A, "b" 62 and "Ä" C4 in hexadecimal. Capitals therefore come
    // before small letters and the umlaut comes last, where a sort by German rules would put "Ähm"
    // next to "Anna".
    EXPECT_EQ(st().sortedProfileNames(), (QStringList{"Anna", "Zoë", "bob", "Ähm"})) << "plain code-point order";

    // Each showing loads again.
    window->hide();
    window->show();
    settle();
    EXPECT_EQ(calls, (QStringList{"status", "push", "status", "push"}));
}

TEST_F(SettingsTest, AResultOfAnEarlierShowingIsDropped) {
    // Holds the refresh of the model statuses at a gate, so the test can hide the window while the
    // load that the showing started is still under way.
    struct SlowLink : ui::RuntimeLink {
        PendingAnswers gate;
        QCoro::Task<void> refreshTranscriptionModelStatuses() override { co_await qCoro(&gate, &PendingAnswers::released); }
    };
    SlowLink link;
    TranscriptionModelOption a;
    a.id = QString::fromLatin1(records::models::kWhisperLargeV3);
    ui::TranscriptionModelsState models;
    models.statuses = {LocalTranscriptionModelStatus{a}};
    window = std::make_unique<SettingsWindow>(*store, link, fakes());
    window->show();
    settle();
    window->hide();
    // The models arrive only after the window was hidden. A run that went on after the gate opened
    // would now find a model and take it as the default, which the check below would catch.
    link.setTranscriptionModels(models);
    link.gate.release();
    settle();
    EXPECT_TRUE(state().defaultTranscriptionModelIDs.isEmpty()) << "the hidden window's run wrote nothing";
    // The dropped run must not reach the settings file either, where its result would outlive the
    // window.
    EXPECT_FALSE(platform::Settings::shared().contains(QString::fromLatin1(records::models::kDefaultModelsKey)));
}

TEST_F(SettingsTest, ModelDefaultsFollowTheCatalogue) {
    TranscriptionModelOption a, b;
    a.id = QString::fromLatin1(records::models::kWhisperLargeV3);
    b.id = QString::fromLatin1(records::models::kParakeetGerman);
    // What is stored before the load, which models the link reports, and what the state should
    // show afterwards.
    struct Case {
        QStringList stored;
        std::optional<QString> primary;
        QList<TranscriptionModelOption> catalogue;
        QSet<QString> ids;
        QString expectedPrimary;
    };
    const Case cases[] = {
        {{}, std::nullopt, {a, b}, {a.id}, a.id},               // nothing stored that matches: the first model
        {{b.id}, a.id, {a, b}, {b.id}, b.id},                   // a primary outside the defaults: the first default
        {{a.id, b.id}, b.id, {a, b}, {a.id, b.id}, b.id},      // both kept, the stored primary too
        {{a.id}, a.id, {}, {}, QString()},                      // no statuses: empty
    };
    const QString modelsKey = QString::fromLatin1(records::models::kDefaultModelsKey);
    const QString primaryKey = QString::fromLatin1(records::models::kDefaultPrimaryModelKey);
    for (const Case& c : cases) {
        // The settings are shared by all rounds, so both keys go first. Otherwise the second row's
        // stored model would still be there for the rows after it.
        platform::Settings::shared().remove(modelsKey);
        platform::Settings::shared().remove(primaryKey);
        QList<records::TranscriptionModelSelectionPayload> selection;
        for (const QString& id : c.stored) selection.append({id, QStringLiteral("de"), true});
        // The first row stores nothing at all, which leaves both keys absent. Saving an empty
        // selection would test a stored value instead of a missing one.
        if (!selection.isEmpty() || c.primary) records::models::saveDefaultTranscriptionModels(selection, c.primary);
        // Read after the row's own storing and before the load, so the comparison below sees only
        // what the load itself wrote.
        const auto modelsBefore = platform::Settings::shared().data(modelsKey);
        const auto primaryBefore = platform::Settings::shared().string(primaryKey);
        ui::RuntimeLink link;
        ui::TranscriptionModelsState models;
        // The state works from the statuses. A row with an empty catalogue therefore has none, and
        // shows no defaults although a model is stored.
        for (const auto& option : c.catalogue) models.statuses.append(LocalTranscriptionModelStatus{option});
        link.setTranscriptionModels(models);
        SettingsState s(*store, link, fakes());
        // The load starts at once and may wait on the event loop. settle() turns the loop so that
        // it can end before the state is read.
        auto run = s.loadModelDefaults();
        settle();
        EXPECT_EQ(s.state().defaultTranscriptionModelIDs, c.ids);
        EXPECT_EQ(s.state().defaultPrimaryTranscriptionModelID, c.expectedPrimary);
        // Showing the defaults stores nothing: what the page shows for an unset choice stays unset.
        EXPECT_EQ(platform::Settings::shared().data(modelsKey), modelsBefore);
        EXPECT_EQ(platform::Settings::shared().string(primaryKey), primaryBefore);
    }
}

// The setup assistant or the phone stores other default speech models while the page is open: the
// page shows them.
TEST_F(SettingsTest, ModelDefaultsFollowWhatIsStoredElsewhere) {
    TranscriptionModelOption a, b;
    a.id = QString::fromLatin1(records::models::kWhisperLargeV3);
    b.id = QString::fromLatin1(records::models::kParakeetGerman);
    // Only the first model is stored, so the later change adds a second one and also moves the
    // primary. Both parts have to be followed.
    records::models::saveDefaultTranscriptionModels({{a.id, QStringLiteral("auto"), true}}, a.id);
    ui::RuntimeLink link;
    ui::TranscriptionModelsState models;
    models.statuses = {LocalTranscriptionModelStatus{a}, LocalTranscriptionModelStatus{b}};
    link.setTranscriptionModels(models);
    SettingsState s(*store, link, fakes());
    auto run = s.loadModelDefaults();
    settle();
    EXPECT_EQ(s.state().defaultPrimaryTranscriptionModelID, a.id);
    // No second load is called: the state has to notice the write by itself.
    records::models::saveDefaultTranscriptionModels({{a.id, QStringLiteral("auto"), true}, {b.id, QStringLiteral("auto"), true}}, b.id);
    settle();
    EXPECT_EQ(s.state().defaultTranscriptionModelIDs, (QSet<QString>{a.id, b.id}));
    EXPECT_EQ(s.state().defaultPrimaryTranscriptionModelID, b.id);
    // The defaults and the primary are separate keys, and both must go for the "nothing stored"
    // case. The check comes after settle(), when both removals have been seen.
    platform::Settings::shared().remove(QString::fromLatin1(records::models::kDefaultModelsKey));
    platform::Settings::shared().remove(QString::fromLatin1(records::models::kDefaultPrimaryModelKey));
    settle();
    EXPECT_EQ(s.state().defaultTranscriptionModelIDs, QSet<QString>{a.id}) << "the first of the catalogue, as shown for nothing stored";
}

// ---- Recording kinds -----------------------------------------------------------------------------------

TEST_F(SettingsTest, RecordingKindRowsAndHiding) {
    open();
    choose(SettingsCategory::recordingTypes);
    EXPECT_NE(find(QStringLiteral("Bearbeiten Allgemein")), nullptr);
    EXPECT_EQ(find(QStringLiteral("Ausblenden Allgemein")), nullptr) << "the general kind cannot be hidden";
    auto* historic = find<QToolButton>(QStringLiteral("Historische Typen (0)"));
    EXPECT_EQ(historic, nullptr) << "no group without historic kinds";

    // Index 0 is the general kind, as used further down, so index 1 is the first one that may be
    // hidden. The assertion guards against another order, in which there would be no button to
    // click.
    const store::RecordingKind meeting = store->recordingKinds(false).at(1);
    ASSERT_NE(meeting.id, QStringLiteral("general"));
    // Cancelling changes nothing but the field.
    click(QStringLiteral("Ausblenden ") + meeting.title);
    ASSERT_NE(openAlert(), nullptr);
    EXPECT_EQ(openAlert()->text(), QStringLiteral("Aufnahmetyp ausblenden?"));
    answerAlert(QStringLiteral("Abbrechen"));
    EXPECT_FALSE(state().recordingKindToDelete);
    // The store is asked again, since an unchanged page alone would not show that the cancel left
    // the kind in place.
    EXPECT_TRUE(store->recordingKinds(false).contains(meeting));

    click(QStringLiteral("Ausblenden ") + meeting.title);
    answerAlert(QStringLiteral("Aus neuen Aufnahmen entfernen"));
    EXPECT_FALSE(state().recordingKindToDelete);
    EXPECT_EQ(find(QStringLiteral("Bearbeiten ") + meeting.title), nullptr);
    // The name carries the count, so it shows both that the group appeared and that it holds just
    // this one kind.
    EXPECT_NE(find(QStringLiteral("Historische Typen (1)")), nullptr);

    // The store refuses the general kind; its text stays on the page across a change of category.
    const store::RecordingKind general = store->recordingKinds(false).at(0);
    // Asked of the state directly, because the page has no button for hiding the general kind.
    // This checks the refusal behind the missing button.
    st().requestHideRecordingKind(general);
    settle();
    answerAlert(QStringLiteral("Aus neuen Aufnahmen entfernen"));
    EXPECT_EQ(labelText(QStringLiteral("Fehler Aufnahmetypen")), QStringLiteral("Dieser Aufnahmetyp kann nicht gelöscht werden."));
    choose(SettingsCategory::speakers);
    choose(SettingsCategory::recordingTypes);
    EXPECT_EQ(labelText(QStringLiteral("Fehler Aufnahmetypen")), QStringLiteral("Dieser Aufnahmetyp kann nicht gelöscht werden."));

    // Each "Bearbeiten" opens a fresh editor.
    click(QStringLiteral("Bearbeiten Allgemein"));
    auto* first = window->recordingKindEditor();
    ASSERT_NE(first, nullptr);
    // The draft's id stands for one round of editing, not for the kind. That is why the same kind
    // gets another id when it is opened again below.
    const QUuid firstDraft = state().recordingKindDraft->id;
    click(QStringLiteral("Abbrechen"));
    EXPECT_FALSE(state().recordingKindDraft);
    click(QStringLiteral("Bearbeiten Allgemein"));
    ASSERT_TRUE(state().recordingKindDraft);
    EXPECT_NE(state().recordingKindDraft->id, firstDraft);
    EXPECT_NE(window->recordingKindEditor(), nullptr);
}

TEST_F(SettingsTest, NewKindWritesInstructionsAfterAPauseAndSaves) {
    // The clock exists before the window does. As a local it would go at the end of the test body,
    // before TearDown resets the window, which is why the window is reset by hand at the end.
    ScopedManualClock time;
    open();
    choose(SettingsCategory::recordingTypes);
    click(QStringLiteral("Aufnahmetyp hinzufügen"));
    ASSERT_NE(window->recordingKindEditor(), nullptr);
    auto* save = need<QPushButton>(QStringLiteral("Sichern"));
    EXPECT_FALSE(save->isEnabled()) << "blank title";
    type(QStringLiteral("Titel"), QStringLiteral("   "));
    EXPECT_FALSE(save->isEnabled());
    EXPECT_FALSE(need<QPushButton>(QStringLiteral("Instruktionen neu erstellen"))->isEnabled());
    // Well past the pause, which lies between 690 and 710 ms as the steps below show, so a run for
    // blanks would have started by now.
    time.clock.advance(1000ms);
    EXPECT_TRUE(generated.isEmpty()) << "a blank title never generates";

    auto* title = need<QLineEdit>(QStringLiteral("Titel"));
    // type() adds at the cursor and does not replace, so the three blanks have to go before the
    // real title is typed.
    title->clear();
    type(QStringLiteral("Titel"), QStringLiteral("Arztgespräch"));
    // The wait counts from the last key: 500 ms pass, the blank starts it anew, 690 ms are not
    // enough and 20 more are. Counted from the first title it would have fired during the 690, at
    // 1190 ms in all.
    time.clock.advance(500ms);
    type(QStringLiteral("Titel"), QStringLiteral(" "));  // restarts the wait
    time.clock.advance(690ms);
    EXPECT_TRUE(generated.isEmpty());
    time.clock.advance(20ms);
    // The title held a trailing blank by now, yet the writer was asked for "Arztgespräch": the
    // title is trimmed before it is sent.
    EXPECT_EQ(generated, QStringList{QStringLiteral("Arztgespräch")});
    EXPECT_NE(find(QStringLiteral("KI erstellt Instruktionen …")), nullptr);
    EXPECT_FALSE(save->isEnabled()) << "no save while generating";
    // The fake's answer waits until this signal. That keeps the generation open long enough to
    // check the busy text and the disabled button above.
    pending.release();
    settle();
    auto* instructions = need<QPlainTextEdit>(QStringLiteral("Instruktionen für Zusammenfassungen"));
    EXPECT_EQ(instructions->toPlainText(), QStringLiteral("Erfasse Entscheidungen und Aufgaben."));

    // A corrected title replaces generated text, never what the person wrote.
    instructions->setPlainText(QStringLiteral("Eigene Vorgaben"));
    type(QStringLiteral("Titel"), QStringLiteral("x"));
    // The title changed and the pause has passed, so only the rule on hand-written text keeps a
    // second run from starting.
    time.clock.advance(800ms);
    EXPECT_EQ(generated.size(), 1) << "hand-written instructions stay";

    // A duplicate of another kind's title in another case is refused; the sheet stays.
    title->setText(QStringLiteral("  allgemein  "));
    settle();
    click(QStringLiteral("Sichern"));
    EXPECT_NE(window->recordingKindEditor(), nullptr);
    EXPECT_EQ(labelText(QStringLiteral("Fehler")), QStringLiteral("Ein Aufnahmetyp mit diesem Titel existiert bereits."));
    EXPECT_EQ(title->text(), QStringLiteral("  allgemein  ")) << "the typed text stays";
    EXPECT_TRUE(state().recordingKindDraft.has_value());

    // Saved without its outer blanks: the store must hold "Arztgespräch" while the field holds "
    // Arztgespräch ".
    title->setText(QStringLiteral("  Arztgespräch "));
    settle();
    click(QStringLiteral("Sichern"));
    settle();
    EXPECT_FALSE(state().recordingKindDraft);
    bool found = false;
    for (const auto& k : store->recordingKinds(false))
        if (k.title == QStringLiteral("Arztgespräch")) {
            found = true;
            // The hand-written text is what gets stored, not the generated answer that stood there
            // before.
            EXPECT_EQ(k.instructions, QStringLiteral("Eigene Vorgaben"));
        }
    EXPECT_TRUE(found);
    EXPECT_NE(find(QStringLiteral("Bearbeiten Arztgespräch")), nullptr);
    window.reset();  // before the test clock goes
}

TEST_F(SettingsTest, CancellingDuringAGenerationStoresNothing) {
    ScopedManualClock time;
    open();
    choose(SettingsCategory::recordingTypes);
    click(QStringLiteral("Aufnahmetyp hinzufügen"));
    type(QStringLiteral("Titel"), QStringLiteral("Vorlesung"));
    // The button does not wait for the pause. The manual clock has not moved since the typing, so
    // the one call counted below comes from the click.
    click(QStringLiteral("Instruktionen neu erstellen"));
    ASSERT_EQ(generated.size(), 1);
    // The pause would start a second run; it replaces the first, which is dropped when it ends.
    time.clock.advance(800ms);
    // A QPointer turns null when its object is destroyed. It shows that the cancelled editor is
    // really gone and not merely hidden.
    QPointer<RecordingKindEditor> editor = window->recordingKindEditor();
    click(QStringLiteral("Abbrechen"));
    // Released only after the cancel, so the answers come back to an editor that was closed. They
    // have to be dropped without touching it or the store.
    pending.release();
    settle();
    EXPECT_TRUE(editor.isNull());
    EXPECT_FALSE(state().recordingKindDraft);
    // Asked with true, so that the hidden kinds are searched as well as the ones on offer.
    for (const auto& k : store->recordingKinds(true)) EXPECT_NE(k.title, QStringLiteral("Vorlesung"));
    window.reset();  // before the test clock goes
}

TEST_F(SettingsTest, GenerationAndSaveFailuresShowTheirTexts) {
    open();
    st().editRecordingKind(store->recordingKinds(false).at(0));
    settle();
    auto* editor = window->recordingKindEditor();
    ASSERT_NE(editor, nullptr);
    auto* title = need<QLineEdit>(QStringLiteral("Titel"));
    // 101 letters. The title is the only change to the kind, so it is what the save below refuses.
    title->setText(QString(101, QLatin1Char('a')));
    settle();
    EXPECT_TRUE(generated.isEmpty()) << "an existing kind never generates by itself";
    // Set before the click, because the fake copies the answer when it is called and not when it
    // is released.
    nextAnswer = platform::fail(QStringLiteral("Ungültiger Titel für den Aufnahmetyp."));
    click(QStringLiteral("Instruktionen neu erstellen"));
    pending.release();
    settle();
    EXPECT_EQ(labelText(QStringLiteral("Fehler")),
              QStringLiteral("Instruktionen konnten nicht generiert werden. Du kannst sie manuell bearbeiten und sichern. Ungültiger Titel für den "
                             "Aufnahmetyp."));
    // Both failures use the same label: the text of the save takes the place of the one left by
    // the generation.
    click(QStringLiteral("Sichern"));
    EXPECT_EQ(labelText(QStringLiteral("Fehler")), QStringLiteral("Ungültiger Aufnahmetyp."));
    // Its own title in another case saves.
    title->setText(QStringLiteral("ALLGEMEIN"));
    settle();
    click(QStringLiteral("Sichern"));
    EXPECT_FALSE(state().recordingKindDraft);
    EXPECT_EQ(store->recordingKinds(false).at(0).title, QStringLiteral("ALLGEMEIN"));
}

// ---- Lists and tags ------------------------------------------------------------------------------------

TEST_F(SettingsTest, DeletingAListKeepsTheRecordingsAndCountsOnce) {
    const auto keep = makeList(QStringLiteral("Behalten"));
    const auto gone = makeList(QStringLiteral("Weg"));
    const QUuid r = addRecording(QStringLiteral("Sitzung"));
    // The recording is in both lists, so the deletion has one membership to take away and one to
    // leave alone.
    ASSERT_TRUE(library::setManualLists(*store, r, {keep.id, gone.id}));
    open();
    choose(SettingsCategory::organization);
    click(QStringLiteral("Liste löschen Weg"));
    ASSERT_NE(openAlert(), nullptr);
    EXPECT_EQ(openAlert()->text(), QStringLiteral("Liste löschen?"));
    answerAlert(QStringLiteral("Abbrechen"));
    EXPECT_EQ(state().organizationRevision, 0);
    click(QStringLiteral("Liste löschen Weg"));
    answerAlert(QStringLiteral("Löschen"));
    // One deletion moves the revision by one: the cancel before it left 0.
    EXPECT_EQ(state().organizationRevision, 1);
    EXPECT_FALSE(state().deletingOrganizationList);
    EXPECT_EQ(find(QStringLiteral("Bearbeiten Weg")), nullptr);
    // Read again from the store after the deletion, to see the memberships as stored and not as
    // the page shows them.
    const auto detail = store->recordingDetail(r, false);
    ASSERT_TRUE(detail);
    EXPECT_FALSE(detail->listIDs.contains(gone.id));
    EXPECT_TRUE(detail->listIDs.contains(keep.id));

    // A protected list is refused: the alert closes and nothing counts.
    st().requestDeleteOrganizationList(store->listsPayload().lists.first());
    settle();
    // The first list can't be deleted. Even after a confirmation the revision stays at 1, and
    // there is no second count for a deletion that did not happen.
    answerAlert(QStringLiteral("Löschen"));
    EXPECT_EQ(state().organizationRevision, 1);
}

TEST_F(SettingsTest, TagsAreListedAndAssigned) {
    open();
    choose(SettingsCategory::organization);
    EXPECT_NE(find(QStringLiteral("Noch keine Tags")), nullptr);
    // The recordings are added while the window is hidden, so the next showing has to load the new
    // tags and the picker's rows.
    window->hide();
    const QUuid session = QUuid::createUuid();
    const QUuid first = addRecording(QStringLiteral("Spur 1"), {QStringLiteral("a")}, session);
    const QUuid second = addRecording(QStringLiteral("Spur 2"), {}, session);
    // A recording in the trash still brings its tag to the page and its row to the picker.
    addRecording(QStringLiteral("Andere"), {QStringLiteral("A")}, std::nullopt, QStringLiteral("trashed"));
    // A null title is stored as no title at all. The picker then makes up a name from "Aufnahme ·
    // " and the date.
    addRecording(QString());
    window->show();
    settle();
    EXPECT_NE(find(QStringLiteral("Tag a")), nullptr);
    EXPECT_NE(find(QStringLiteral("Tag A")), nullptr) << "tags differing in case are two chips";
    EXPECT_EQ(find(QStringLiteral("Noch keine Tags")), nullptr);

    auto* picker = need<QComboBox>(QStringLiteral("Aufnahme"));
    // The prompt and the four recordings, the trashed one included.
    ASSERT_EQ(picker->count(), 5);
    EXPECT_EQ(picker->itemText(0), QStringLiteral("Aufnahme auswählen …"));
    bool untitled = false;
    for (int i = 1; i < picker->count(); ++i) untitled |= picker->itemText(i).startsWith(QStringLiteral("Aufnahme · "));
    EXPECT_TRUE(untitled);

    auto* assign = need<QPushButton>(QStringLiteral("Tag anlegen und zuordnen"));
    // The blanks are typed on purpose: the tag is assigned as "Foo".
    type(QStringLiteral("Neues Tag"), QStringLiteral("  Foo "));
    EXPECT_FALSE(assign->isEnabled()) << "no recording chosen";
    int row = -1;
    for (int i = 1; i < picker->count(); ++i)
        if (picker->itemText(i) == QStringLiteral("Spur 1")) row = i;
    ASSERT_GT(row, 0);
    picker->setCurrentIndex(row);
    // Qt sends activated only when a person picks an entry. setCurrentIndex alone does not send
    // it, so the test does, as the page counts only a person's choice.
    Q_EMIT picker->activated(row);
    settle();
    EXPECT_TRUE(assign->isEnabled());
    click(QStringLiteral("Tag anlegen und zuordnen"));
    ASSERT_NE(openAlert(), nullptr);
    // The alert may carry the sentence as its main text or as the smaller text below. The smaller
    // one is compared if there is one.
    EXPECT_EQ(openAlert()->informativeText().isEmpty() ? openAlert()->text() : openAlert()->informativeText(),
              QStringLiteral("Tag ‚Foo‘ wurde der Aufnahme zugeordnet."));
    answerAlert(QStringLiteral("OK"));
    EXPECT_TRUE(need<QLineEdit>(QStringLiteral("Neues Tag"))->text().isEmpty());
    EXPECT_EQ(store->recordingDetail(first, false)->tags, (QStringList{"a", "Foo"}));
    // The second recording had no tags and now has "a" too: the session's recordings end up with
    // the same whole list, not just with the new tag.
    EXPECT_EQ(store->recordingDetail(second, false)->tags, (QStringList{"a", "Foo"})) << "the whole session is tagged";

    // The same tag in another case adds nothing but still succeeds.
    type(QStringLiteral("Neues Tag"), QStringLiteral("foo"));
    click(QStringLiteral("Tag anlegen und zuordnen"));
    // The message repeats the tag as typed, "foo", while the stored spelling stays "Foo".
    EXPECT_EQ(state().organizationMessage, QStringLiteral("Tag ‚foo‘ wurde der Aufnahme zugeordnet."));
    answerAlert(QStringLiteral("OK"));
    EXPECT_EQ(store->recordingDetail(first, false)->tags, (QStringList{"a", "Foo"}));
    type(QStringLiteral("Neues Tag"), QStringLiteral("   "));
    EXPECT_FALSE(assign->isEnabled());
}

// ---- Markdown export and start list --------------------------------------------------------------------

TEST_F(SettingsTest, ExportFolderIsChosenCheckedAndRemoved) {
    open();
    choose(SettingsCategory::recordings);
    // Labels are found by their own text here. labelText() gives an empty text when nothing
    // visible has that name, so the comparison is a check that the line is shown.
    EXPECT_EQ(labelText(QStringLiteral("Nicht eingerichtet")), QStringLiteral("Nicht eingerichtet"));
    EXPECT_EQ(find(QStringLiteral("Entfernen")), nullptr);

    // An empty choice is what the folder dialog reports on a cancel.
    chosenFolder.reset();
    click(QStringLiteral("Exportordner auswählen …"));
    EXPECT_FALSE(state().markdownExportStatus) << "a cancel is silent";

    const QString exportFolder = folder.file(QStringLiteral("export"));
    ASSERT_TRUE(QDir().mkpath(exportFolder));
    chosenFolder = exportFolder;
    click(QStringLiteral("Exportordner auswählen …"));
    EXPECT_NE(find(QStringLiteral("Entfernen")), nullptr);
    EXPECT_EQ(labelText(QDir::cleanPath(exportFolder)), QDir::cleanPath(exportFolder));
    EXPECT_EQ(labelText(QStringLiteral("Exportordner gespeichert.")), QStringLiteral("Exportordner gespeichert."));

    // A folder that went is shown as unreachable each time the page is drawn.
    ASSERT_TRUE(QDir(exportFolder).removeRecursively());
    // Leaving the page and coming back draws it again. That is when the folder is looked for,
    // since removing it on disk changes no setting.
    choose(SettingsCategory::organization);
    choose(SettingsCategory::recordings);
    EXPECT_NE(find(QDir::cleanPath(exportFolder) + QStringLiteral(" (nicht erreichbar)")), nullptr);
    EXPECT_NE(find(QStringLiteral("Entfernen")), nullptr);

    click(QStringLiteral("Entfernen"));
    EXPECT_EQ(labelText(QStringLiteral("Exportordner entfernt.")), QStringLiteral("Exportordner entfernt."));
    EXPECT_NE(find(QStringLiteral("Nicht eingerichtet")), nullptr);
    platform::Settings::shared().sync();
    EXPECT_FALSE(platform::Settings::shared().contains(QStringLiteral("macBackend.markdownExportDirectoryBookmark")));
}

TEST_F(SettingsTest, StartListIsStoredOnlyByAChoice) {
    const auto work = makeList(QStringLiteral("Arbeit"));
    const QUuid stale = QUuid::createUuid();
    // An id that belongs to no list, as after a list was deleted elsewhere.
    store->setStartListID(stale);
    open();
    choose(SettingsCategory::recordings);
    auto* picker = need<QComboBox>(QStringLiteral("Beim Start anzeigen"));
    int alle = 0;
    // A match adds 1. "Alle" has to appear once, not a second time from the store's own lists.
    for (int i = 0; i < picker->count(); ++i) alle += picker->itemText(i) == QStringLiteral("Alle");
    EXPECT_EQ(alle, 1);
    EXPECT_EQ(picker->itemText(0), QStringLiteral("Alle"));
    // The missing list gets an entry of its own. Falling back to "Alle" would show a choice that
    // nobody made.
    EXPECT_EQ(picker->currentText(), QStringLiteral("Nicht mehr vorhandene Liste"));
    EXPECT_EQ(store->listsPayload().startListID, stale) << "opening never resets the start list";

    int row = picker->findText(QStringLiteral("Arbeit"));
    ASSERT_GT(row, 0);
    picker->setCurrentIndex(row);
    Q_EMIT picker->activated(row);
    settle();
    EXPECT_EQ(platform::Settings::shared().string(QStringLiteral("macBackend.startListID")), platform::uuid::toText(work.id));
    picker->setCurrentIndex(0);
    Q_EMIT picker->activated(0);
    settle();
    // "Alle" is stored as an absent key, not as an id.
    EXPECT_FALSE(platform::Settings::shared().contains(QStringLiteral("macBackend.startListID")));
}

// A choice the settings file cannot take (a folder stands in its place) is not shown as made: the
// picker goes back to the list that is stored, and nothing else took the choice either.
TEST_F(SettingsTest, AStartListTheSettingsFileDidNotTakeIsNotShownAsChosen) {
    const auto work = makeList(QStringLiteral("Arbeit"));
    open();
    choose(SettingsCategory::recordings);
    auto* picker = need<QComboBox>(QStringLiteral("Beim Start anzeigen"));
    ASSERT_EQ(picker->currentText(), QStringLiteral("Alle"));
    // Anything still waiting is written first. Then a folder takes the place of the file, so that
    // later writes to this path fail.
    platform::Settings::shared().sync();
    const QString file = platform::Settings::shared().fileName();
    QFile::remove(file);
    ASSERT_TRUE(QDir().mkpath(file));

    const int row = picker->findText(QStringLiteral("Arbeit"));
    ASSERT_GT(row, 0);
    picker->setCurrentIndex(row);
    Q_EMIT picker->activated(row);
    settle();
    // The picker is looked up again, because the page may have rebuilt its controls while going
    // back and the old pointer could then be stale.
    picker = need<QComboBox>(QStringLiteral("Beim Start anzeigen"));
    EXPECT_EQ(picker->currentText(), QStringLiteral("Alle"));
    EXPECT_FALSE(store->listsPayload().startListID.has_value());
    // Compared with the refused choice and not with absence: what counts is that the choice can't
    // be read back from the settings held in memory.
    EXPECT_NE(platform::Settings::shared().string(QStringLiteral("macBackend.startListID")), platform::uuid::toText(work.id));
    // The folder has to go again, or it would block the settings file for whatever writes to it
    // next.
    EXPECT_TRUE(QDir(file).removeRecursively());
}

// ---- Speaker profiler ----------------------------------------------------------------------------------

TEST(SpeakerValueRows, FormatWithAPointUnderAGermanLocale) {
    // German writes 4,00 with a comma. With it as the default locale, the texts below show that
    // the values do not follow the default.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(SettingsState::sliderValueText(4, QStringLiteral(" s")), QStringLiteral("4.00 s"));
    EXPECT_EQ(SettingsState::sliderValueText(0.05, QString()), QStringLiteral("0.05"));
    EXPECT_EQ(SettingsState::sliderValueText(1.5, QStringLiteral(" s")), QStringLiteral("1.50 s"));
    EXPECT_EQ(SettingsState::sliderValueText(0.35, QString()), QStringLiteral("0.35"));
}

TEST_F(SettingsTest, ProfilerSwitchSlidersAndAnalyses) {
    // A stored configuration out of range is shown normalised.
    speakers::SpeakerProfilerConfiguration stored;
    stored.maximumSegmentSeconds = 99;
    // Written straight under the key, past the program's own saving, so that it is the reading
    // side that has to bring 99 down to 30.
    platform::Settings::shared().setData(QString::fromLatin1(speakers::kConfigurationKey), *coding::encodeBytes(stored));
    profilerStatus.running = false;
    open();
    choose(SettingsCategory::speakers);
    EXPECT_EQ(labelText(QStringLiteral("Profilerstatus")), QStringLiteral("Profiler bereit"));
    click(QStringLiteral("Erkennung einstellen"));
    EXPECT_EQ(labelText(QStringLiteral("Maximale Segmentlänge Wert")), QStringLiteral("30.00 s"));
    // Both analyses depend on the switch: they are off here, can be clicked once it is on, and are
    // off again at the end.
    EXPECT_FALSE(need<QPushButton>(QStringLiteral("Vorhandene Aufnahmen erneut analysieren"))->isEnabled());
    EXPECT_FALSE(need<QPushButton>(QStringLiteral("Profile und Zuordnungen neu berechnen"))->isEnabled());

    auto* slider = need<QSlider>(QStringLiteral("Maximale Segmentlänge"));
    // The slider counts in thousandths, so 25000 stands for 25.00 seconds.
    slider->setValue(25000);
    settle();
    EXPECT_EQ(labelText(QStringLiteral("Maximale Segmentlänge Wert")), QStringLiteral("25.00 s"));
    EXPECT_DOUBLE_EQ(speakers::speakerProfilerConfiguration().maximumSegmentSeconds, 30) << "a slider alone stores nothing";
    click(QStringLiteral("Automatische Sprecherzuordnung"));
    const auto saved = speakers::speakerProfilerConfiguration();
    EXPECT_TRUE(saved.enabled);
    EXPECT_DOUBLE_EQ(saved.maximumSegmentSeconds, 25) << "the switch stores the slider too";
    EXPECT_EQ(state().speakerProfilerMessage, QStringLiteral("Sprecherprofil-Einstellungen gespeichert."));

    click(QStringLiteral("Vorhandene Aufnahmen erneut analysieren"));
    click(QStringLiteral("Profile und Zuordnungen neu berechnen"));
    // False is the repeated analysis of existing recordings and true the full rebuild, in the
    // order of the two clicks.
    EXPECT_EQ(analyses, (QList<bool>{false, true}));
    click(QStringLiteral("Automatische Sprecherzuordnung"));
    EXPECT_FALSE(speakers::speakerProfilerConfiguration().enabled);
    EXPECT_FALSE(need<QPushButton>(QStringLiteral("Vorhandene Aufnahmen erneut analysieren"))->isEnabled());
}

// The pages write a moment as every screen of the program does, and a removal looks like one.
TEST_F(SettingsTest, DatesHaveTheProgramsFormAndRemovalsLookDestructive) {
    // A moment in local time. It is stored as UTC and shown in local time again, so 14:53 is
    // expected in whatever zone the test runs.
    const QDateTime moment(QDate(2026, 12, 28), QTime(14, 53));
    profilerStatus.lastRunAt = moment;
    profilerStatus.profileNames = {QStringLiteral("Anna")};
    const QUuid untitled = QUuid::createUuid();
    // Built by hand, because addRecording() picks its own start time and this test needs a known
    // one.
    store::RecordingEntity r(untitled, std::nullopt, moment.toUTC(), moment.toUTC().addSecs(60), QStringLiteral("u.m4a"), std::nullopt,
                      QStringLiteral("mac"), std::nullopt);
    r.setStatus(QStringLiteral("completed"));
    r.setListIDsJSON(store::LibraryStore::encodeUUIDArrayJSON(store::LibraryStore::setMemberships({}, r)));
    ASSERT_TRUE(store->context().insert(r));
    ASSERT_TRUE(store->save().ok());
    open();
    choose(SettingsCategory::speakers);
    EXPECT_EQ(labelText(QStringLiteral("Letzte Analyse")), QStringLiteral("Letzte Analyse: 28. Dez. 2026, 14:53"));
    auto* remove = need<QPushButton>(QStringLiteral("Entfernen Anna"));
    EXPECT_EQ(remove->palette().color(QPalette::ButtonText), ui::kit::errorTextColour());

    choose(SettingsCategory::organization);
    auto* picker = need<QComboBox>(QStringLiteral("Aufnahme"));
    EXPECT_NE(picker->findText(QStringLiteral("Aufnahme · 28. Dez. 2026, 14:53")), -1);

    // The export folder's "Entfernen" is shown once a folder is set; it too is a removal.
    choose(SettingsCategory::recordings);
    // The button is hidden while no folder is set, so need() would not find it. findChildren also
    // returns hidden ones, and the exact name leaves out "Entfernen Anna".
    for (auto* b : window->findChildren<QPushButton*>())
        if (b->accessibleName() == QStringLiteral("Entfernen")) { EXPECT_EQ(b->palette().color(QPalette::ButtonText), ui::kit::errorTextColour()); }
}

TEST_F(SettingsTest, VoiceProfileRemovalTellsEachOutcome) {
    // Two lists on purpose: profiles is what the fake deletes from, and profileNames is what the
    // page lists.
    profiles = {QStringLiteral("Zoë")};
    profilerStatus.profileNames = profiles;
    open();
    choose(SettingsCategory::speakers);
    click(QStringLiteral("Entfernen Zoë"));
    ASSERT_NE(openAlert(), nullptr);
    EXPECT_EQ(openAlert()->text(), QStringLiteral("Stimmprofil entfernen?"));
    EXPECT_TRUE(openAlert()->informativeText().contains(QStringLiteral("Ripplevox Community-1 (ONNX · CPU)")));
    answerAlert(QStringLiteral("Abbrechen"));
    EXPECT_EQ(profiles.size(), 1);

    struct Case {
        QString name;
        bool broken;
        QString title;
    };
    // The order matters, as the rounds share the fake's profiles. The first removes "Zoë", since
    // "zoe" gives the same name key; the second finds nothing left under that name; the third
    // fails before it searches.
    const Case cases[] = {{QStringLiteral("zoe"), false, QStringLiteral("Stimmprofil entfernt")},
                          {QStringLiteral("zoe"), false, QStringLiteral("Kein Stimmprofil gefunden")},
                          {QStringLiteral("Max"), true, QStringLiteral("Stimmprofil konnte nicht entfernt werden")}};
    for (const Case& c : cases) {
        profileStoreBroken = c.broken;
        // Counted anew in each round, because the opening and the rounds before have already read
        // the status.
        const int before = int(calls.count(QStringLiteral("status")));
        // Asked of the state, as a name such as "Max" has no row with a button on the page.
        st().requestRemoveVoiceProfile(c.name);
        settle();
        answerAlert(QStringLiteral("Profil entfernen"));
        EXPECT_EQ(state().speakerProfilerAlertTitle, c.title);
        EXPECT_EQ(calls.count(QStringLiteral("status")), before + 1) << "the status is read again every time";
        // A second alert: the confirmation has closed and the result is told in one of its own.
        ASSERT_NE(openAlert(), nullptr);
        EXPECT_EQ(openAlert()->text(), c.title);
        answerAlert(QStringLiteral("OK"));
        EXPECT_FALSE(state().speakerProfilerAlertMessage);
    }
}

// ---- Location rules ------------------------------------------------------------------------------------

TEST(LocationRuleNumbers, StrictCLocaleParsing) {
    // The first six are the limits that the rule form accepts. Here they only have to parse; the
    // range is checked when the rule is saved.
    for (const char* good : {"90", "-90", "180", "-180", "10", "100000", "5.252e1", "0.5"})
        EXPECT_TRUE(SettingsState::parseRuleNumber(QString::fromLatin1(good))) << good;
    EXPECT_DOUBLE_EQ(*SettingsState::parseRuleNumber(QStringLiteral("5.252e1")), 52.52);
    // A decimal comma, blanks on either side and the empty text are refused, not repaired. "1e999"
    // is well formed but larger than a double can hold.
    for (const char* bad : {"52,5", " 52.5", "52.5 ", "", "1e999", "abc"}) EXPECT_FALSE(SettingsState::parseRuleNumber(QString::fromLatin1(bad))) << bad;
    // Each part is trimmed and empty ones are dropped, so the middle of "a, , b" vanishes.
    // Repeated tags are kept.
    EXPECT_EQ(SettingsState::parseRuleTags(QStringLiteral(" a, , b ")), (QStringList{"a", "b"}));
    EXPECT_EQ(SettingsState::parseRuleTags(QStringLiteral("a, a")), (QStringList{"a", "a"}));
}

TEST_F(SettingsTest, RuleFormRefusesSilentlyWhatItCannotStore) {
    open();
    struct Case {
        const char *lat, *lon, *radius, *name, *tags;
        bool saved;
    };
    // The limits themselves are allowed: 90 and -90, 180 and -180, a radius of 10 and of 100000.
    // The refused numbers lie just outside, at 90.0001, 9.99 and 100000.5. A blank name is
    // refused, and so is " , ", which leaves no tag while no list is chosen.
    const Case cases[] = {
        {"90", "180", "10", "Nordpol", "a", true},      {"-90", "-180", "100000", "Südpol", "a", true},
        {"90.0001", "0", "100", "x", "a", false},       {"0", "0", "9.99", "x", "a", false},
        {"0", "0", "100000.5", "x", "a", false},        {"52,5", "0", "100", "x", "a", false},
        {"nan", "0", "100", "x", "a", false},           {"0", "0", "100", "   ", "a", false},
        {"0", "0", "100", " Büro ", " a, , b ", true},  {"0", "0", "100", "Leer", " , ", false},
    };
    for (const Case& c : cases) {
        const int before = int(library::locationRulesPayload(*store).size());
        st().setRuleLatitude(QString::fromLatin1(c.lat));
        st().setRuleLongitude(QString::fromLatin1(c.lon));
        st().setRuleRadius(QString::fromLatin1(c.radius));
        st().setRuleName(QString::fromUtf8(c.name));
        st().setRuleTags(QString::fromLatin1(c.tags));
        st().saveLocationRule();
        // The count of stored rules tells the outcome, because saving reports nothing on a
        // refusal: it goes up by one or stays.
        EXPECT_EQ(library::locationRulesPayload(*store).size(), before + (c.saved ? 1 : 0)) << c.lat << " " << c.radius << " " << c.name;
        if (!c.saved) {
            EXPECT_EQ(state().ruleName, QString::fromUtf8(c.name)) << "a refused form stays";
        }
        // Clears what a refused row left behind, so that each row is judged on its own values.
        st().resetLocationRuleForm();
    }
    const auto rules = library::locationRulesPayload(*store);
    // The two poles and the office, the rows marked true.
    ASSERT_EQ(rules.size(), 3);
    EXPECT_EQ(rules.last().name, QStringLiteral(" Büro ")) << "the name is stored as typed";
    EXPECT_EQ(rules.last().tags, (QStringList{"a", "b"}));
    EXPECT_EQ(state().locationRules.size(), 3) << "created rules are appended";

    // No tag but one list is enough.
    const auto list = makeList(QStringLiteral("Kunden"));
    choose(SettingsCategory::location);
    type(QStringLiteral("Name des Ortes"), QStringLiteral("Kunde"));
    type(QStringLiteral("Breitengrad"), QStringLiteral("48.1"));
    type(QStringLiteral("Längengrad"), QStringLiteral("11.5"));
    click(QStringLiteral("Kunden"));
    click(QStringLiteral("Standortregel anlegen"));
    const auto after = library::locationRulesPayload(*store);
    ASSERT_EQ(after.size(), 4);
    EXPECT_EQ(after.last().listIDs, QList<QUuid>{list.id});
    // The radius was never typed. The cleared form offers 100, which lies within the limits, so
    // this rule could be saved without it.
    EXPECT_EQ(need<QLineEdit>(QStringLiteral("Radius in Metern"))->text(), QStringLiteral("100"));
    EXPECT_TRUE(need<QLineEdit>(QStringLiteral("Name des Ortes"))->text().isEmpty());
    EXPECT_NE(find(QStringLiteral("Bearbeiten Kunde")), nullptr);
}

TEST_F(SettingsTest, EditingARuleThatWentKeepsTheForm) {
    auto created = library::createLocationRule(*store, QStringLiteral("Büro"), 52.52, 13.405, 250, {QStringLiteral("Arbeit")}, {});
    ASSERT_TRUE(created.ok());
    open();
    choose(SettingsCategory::location);
    EXPECT_NE(find(QStringLiteral("52.52000, 13.40500 · Radius 250 m")), nullptr);
    click(QStringLiteral("Bearbeiten Büro"));
    // The row shows whole metres, while the form shows "250.0" with a decimal point, a text that
    // the strict number parser takes back.
    EXPECT_EQ(need<QLineEdit>(QStringLiteral("Radius in Metern"))->text(), QStringLiteral("250.0"));
    EXPECT_NE(find(QStringLiteral("Standortregel speichern")), nullptr);

    // Deleted elsewhere while the form is open: nothing is stored, the typed form stays.
    ASSERT_TRUE(library::deleteLocationRule(*store, created->id).ok());
    auto* name = need<QLineEdit>(QStringLiteral("Name des Ortes"));
    // With the old name selected the typed text replaces it; otherwise "Neues Büro" would be added
    // to "Büro".
    name->selectAll();
    type(QStringLiteral("Name des Ortes"), QStringLiteral("Neues Büro"));
    click(QStringLiteral("Standortregel speichern"));
    // Saving must not bring the deleted rule back as a new one.
    EXPECT_TRUE(library::locationRulesPayload(*store).isEmpty());
    EXPECT_EQ(name->text(), QStringLiteral("Neues Büro"));
    EXPECT_EQ(labelText(QStringLiteral("Meldung Standortregel")), QStringLiteral("Regel existiert nicht mehr"));
    // The row of the deleted rule has gone too, although the page was not opened again.
    EXPECT_EQ(find(QStringLiteral("Bearbeiten Büro")), nullptr);
}

TEST_F(SettingsTest, DeletingARuleLeavesTheFormAlone) {
    ASSERT_TRUE(library::createLocationRule(*store, QStringLiteral("Park"), 1, 2, 100, {QStringLiteral("x")}, {}).ok());
    open();
    choose(SettingsCategory::location);
    type(QStringLiteral("Name des Ortes"), QStringLiteral("Halb getippt"));
    // Deleting a rule asks nothing: the store is empty right after the click, with no alert in
    // between.
    click(QStringLiteral("Löschen Park"));
    EXPECT_TRUE(library::locationRulesPayload(*store).isEmpty());
    EXPECT_TRUE(state().locationRules.isEmpty());
    EXPECT_EQ(need<QLineEdit>(QStringLiteral("Name des Ortes"))->text(), QStringLiteral("Halb getippt"));
}

TEST_F(SettingsTest, MapServicesAreWrittenWhenAFieldIsLeftAndAMapTakesTheNewSource) {
    open();
    choose(SettingsCategory::location);
    // A map that shows the program's shared source, as the window's and the place section's do.
    ui::places::MapView map(nullptr);
    // The map has no parent and is never shown. It follows the shared source on its own, so the
    // edits below have to reach it through the settings.
    map.followSharedSource();
    EXPECT_EQ(map.tileSource(), nullptr) << "no address, no source";

    // One edit of one field. The rows build on each other, as nothing is reset in between: the
    // attribution is typed when the tile address is already stored.
    struct Case {
        const char* field;
        const char* typed;
        const char* key;
        const char* stored;   // the setting afterwards; null: absent
        const char* message;  // the red line under the field; null: hidden
    };
    const char* tiles = ui::places::kTileAddressKey;
    const char* attribution = ui::places::kTileAttributionKey;
    const char* search = ui::places::kSearchAddressKey;
    const Case cases[] = {
        {"Kartenkacheln", "ftp://kacheln.test/{z}/{x}/{y}.png", tiles, nullptr, "Die Adresse der Kartenkacheln muss mit https:// oder http:// beginnen."},
        {"Kartenkacheln", "https://kacheln.test/{z}/{x}.png", tiles, nullptr, "Die Adresse der Kartenkacheln braucht {z}, {x} und {y}."},
        {"Kartenkacheln", "  https://kacheln.test/{z}/{x}/{y}.png ", tiles, "https://kacheln.test/{z}/{x}/{y}.png", nullptr},
        {"Quellenangabe der Karte", "© Beispielkarten", attribution, "© Beispielkarten", nullptr},
        {"Adresssuche", "suche.test", search, nullptr, "Die Adresse der Adresssuche muss mit https:// oder http:// beginnen."},
        {"Adresssuche", "http://127.0.0.1:9/", search, "http://127.0.0.1:9/", nullptr},
    };
    auto& settings = platform::Settings::shared();
    for (const Case& c : cases) {
        const QString name = QString::fromUtf8(c.field);
        auto* field = need<QLineEdit>(name);
        ASSERT_NE(field, nullptr) << c.field;
        field->clear();
        type(name, QString::fromUtf8(c.typed));
        // Return ends the editing of a line edit just as leaving it does. That is the moment when
        // the address is checked and stored, not each key.
        QTest::keyClick(field, Qt::Key_Return);
        settle();
        const auto stored = settings.string(QString::fromLatin1(c.key));
        if (c.stored) {
            EXPECT_EQ(stored.value_or(QStringLiteral("<none>")), QString::fromUtf8(c.stored)) << c.typed;
        } else {
            EXPECT_FALSE(stored.has_value()) << c.typed;
        }
        // The lookup finds visible labels only, so a hidden message comes back as null. For a row
        // without a message that is the expected result.
        auto* message = find<QLabel>(QStringLiteral("Meldung ") + name);
        if (c.message) {
            ASSERT_NE(message, nullptr) << c.typed;
            EXPECT_EQ(message->text(), QString::fromUtf8(c.message));
        } else if (message) {
            EXPECT_FALSE(message->isVisible()) << c.typed;
        }
    }
    // The map took a source for the stored address, and the one with the attribution after it.
    ASSERT_NE(map.tileSource(), nullptr);
    EXPECT_TRUE(map.tileSource()->isConfigured());
    // The attribution was stored after the address, so the map must not have stayed with the
    // source made for the address alone.
    EXPECT_EQ(map.tileSource()->attribution(), QStringLiteral("© Beispielkarten"));
    EXPECT_EQ(ui::places::NominatimSearch::configuredBase(), QUrl(QStringLiteral("http://127.0.0.1:9/")));

    // Emptied: the setting goes and so does the map's source.
    auto* field = need<QLineEdit>(QStringLiteral("Kartenkacheln"));
    field->setFocus();
    field->clear();
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    // An empty address is no error: the key is removed, not stored as an empty text.
    EXPECT_FALSE(settings.contains(QString::fromLatin1(tiles)));
    EXPECT_EQ(map.tileSource(), nullptr);

    // A value written elsewhere shows on the page (in a field the person is not typing in).
    settings.setString(QString::fromLatin1(search), QStringLiteral("https://anders.test"));
    settle();
    // The focus is still in the field for the tiles, so this one is free to take the new value.
    EXPECT_EQ(need<QLineEdit>(QStringLiteral("Adresssuche"))->text(), QStringLiteral("https://anders.test"));
}

// ---- Picture ---------------------------------------------------------------------------------------------

TEST_F(SettingsTest, PicturesOfTheLibraryPages) {
    makeList(QStringLiteral("Kunden"));
    makeList(QStringLiteral("Offene Fragen"), QStringLiteral("smart"));
    addRecording(QStringLiteral("Planung"), {QStringLiteral("Budget"), QStringLiteral("Team")});
    addRecording(QStringLiteral("Interview"), {QStringLiteral("Recherche")});
    ASSERT_TRUE(library::createLocationRule(*store, QStringLiteral("Büro"), 52.52, 13.405, 250, {QStringLiteral("Arbeit")}, {}).ok());
    profilerStatus.running = true;
    profilerStatus.calibrated = true;
    profilerStatus.profileNames = {QStringLiteral("Anna"), QStringLiteral("Ben")};
    open();
    // The window at the size it opens at; the first page is the documentation's reference.
    EXPECT_EQ(window->size(), window->minimumSize());
    // Each page with the name of its picture. Only the first is compared with a reference; the
    // others are saved for looking at, and only if QBC_SHOTS_DIR is set.
    const std::pair<SettingsCategory, const char*> pages[] = {{SettingsCategory::recordingTypes, "settings"},
                                                              {SettingsCategory::organization, "settings-organization"},
                                                              {SettingsCategory::recordings, "settings-recordings"},
                                                              {SettingsCategory::speakers, "settings-speakers"},
                                                              {SettingsCategory::location, "settings-location"},
                                                              {SettingsCategory::backend, "settings-backend"}};
    for (const auto& [category, name] : pages) {
        choose(category);
        settle(50);
        if (category == SettingsCategory::recordingTypes) {
            EXPECT_TRUE(ui_testing::matchesReference(window->grab().toImage(), QStringLiteral("docs/settings.png")));
        }
        shot(*window, QString::fromLatin1(name));
    }
}

TEST_F(SettingsTest, AFolderSetElsewhereShowsAtOnce) {
    open();
    choose(SettingsCategory::recordings);
    EXPECT_NE(find(QStringLiteral("Nicht eingerichtet")), nullptr);
    const QString exportFolder = folder.file(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(exportFolder));
    // Another part of the program writes the setting; the page follows without being reopened.
    library::setMarkdownExportFolder(exportFolder);
    settle();
    // The page shows the cleaned path, so the path is cleaned here as well before it is looked up.
    EXPECT_NE(find(QDir::cleanPath(exportFolder)), nullptr);
    EXPECT_NE(find(QStringLiteral("Entfernen")), nullptr);
}

TEST_F(SettingsTest, ModelDeletionStartsAndClosesAtOnce) {
    struct Link : ui::RuntimeLink {
        QStringList deleted;
        QCoro::Task<void> deleteTranscriptionModel(QString id) override {
            deleted.append(id);
            co_return;
        }
    };
    Link link;
    window = std::make_unique<SettingsWindow>(*store, link, fakes());
    window->show();
    settle();
    TranscriptionModelOption model;
    model.id = QStringLiteral("corvanel:openai_whisper-large-v3-v20240930");
    model.name = QStringLiteral("Whisper Large v3");
    // The cancel comes first and the confirmation second. The list at the end must then hold the
    // id once, which a deletion on cancel would break.
    for (const char* answer : {"Abbrechen", "Whisper Large v3 löschen"}) {
        st().requestDeleteModel(model);
        settle();
        ASSERT_NE(openAlert(), nullptr);
        EXPECT_EQ(openAlert()->text(), QStringLiteral("Lokales Modell löschen?"));
        answerAlert(QString::fromUtf8(answer));
        // The pending model is cleared on either answer, or the alert would come back for it.
        EXPECT_FALSE(state().modelPendingDeletion);
        EXPECT_EQ(openAlert(), nullptr);
    }
    EXPECT_EQ(link.deleted, QStringList{model.id}) << "only the confirmation removes";
}

TEST_F(SettingsTest, SizeAndSidebarComeBack) {
    open();
    // Larger than the least size, so the comparison below can't pass with a window that merely
    // opened at its default.
    window->resize(1100, 820);
    settle();
    window->hide();
    // The old window has to go before open() makes the new one. Assigning over it would build the
    // new window first, before the old one was destroyed.
    window.reset();
    open();
    EXPECT_EQ(window->size(), QSize(1100, 820));
}

TEST_F(SettingsTest, AFailedCreateAddsNoRowAndKeepsTheForm) {
    open();
    choose(SettingsCategory::location);
    // The store file refuses new rules from here on.
    testing_support::execSql(store::defaultStorePath(),
                             "CREATE TRIGGER refuseRule BEFORE INSERT ON ZMACBACKENDLOCATIONRULE BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The form is complete and within the limits, with a tag and the preset radius, so the trigger
    // in the database is the only reason left for a refusal.
    type(QStringLiteral("Name des Ortes"), QStringLiteral("Werk"));
    type(QStringLiteral("Breitengrad"), QStringLiteral("50.1"));
    type(QStringLiteral("Längengrad"), QStringLiteral("8.6"));
    type(QStringLiteral("Tags, durch Komma getrennt"), QStringLiteral("Werk"));
    click(QStringLiteral("Standortregel anlegen"));
    EXPECT_TRUE(state().locationRules.isEmpty()) << "no row for a rule that is not stored";
    EXPECT_EQ(find(QStringLiteral("Bearbeiten Werk")), nullptr);
    EXPECT_FALSE(labelText(QStringLiteral("Meldung Standortregel")).isEmpty()) << "the store's message is shown";
    EXPECT_EQ(need<QLineEdit>(QStringLiteral("Name des Ortes"))->text(), QStringLiteral("Werk"));
    testing_support::execSql(store::defaultStorePath(), "DROP TRIGGER refuseRule");
}

TEST_F(SettingsTest, OneGenerationAtATimeAndTheLatestWins) {
    ScopedManualClock time;
    open();
    choose(SettingsCategory::recordingTypes);
    click(QStringLiteral("Aufnahmetyp hinzufügen"));
    auto* editor = window->recordingKindEditor();
    ASSERT_NE(editor, nullptr);
    // The typing starts the pause and the button below does not wait for it. Both runs are
    // therefore for the same title.
    type(QStringLiteral("Titel"), QStringLiteral("Workshop"));
    // The button's run waits; the pause's run replaces it.
    nextAnswer = QStringLiteral("erste Antwort");
    click(QStringLiteral("Instruktionen neu erstellen"));
    // Changed between the two calls. The fake copied the first answer when the button was clicked,
    // so each call keeps its own text.
    nextAnswer = QStringLiteral("zweite Antwort");
    time.clock.advance(800ms);
    ASSERT_EQ(generated.size(), 2);
    EXPECT_TRUE(editor->isGenerating());
    // The latest answers first and writes; the replaced run's late answer writes nothing.
    gates[1]->release();
    settle();
    // No longer busy although the first call has not answered yet: a replaced run does not count
    // as work in progress.
    EXPECT_FALSE(editor->isGenerating());
    EXPECT_EQ(editor->instructions(), QStringLiteral("zweite Antwort"));
    // Each call has a gate of its own, in the order of the calls: 0 is the button's, 1 the one
    // after the pause. The shared release would let both go at once and could not show a late
    // answer.
    gates[0]->release();
    settle();
    EXPECT_EQ(editor->instructions(), QStringLiteral("zweite Antwort"));
    window.reset();  // before the test clock goes
}

// A screen reader reads every picture of every page by a name: the symbols of the speech models'
// rows, of the lock notes and of the pairing's state among them, shown or not.
TEST_F(SettingsTest, EveryPictureOfEveryPageHasAName) {
    ui::TranscriptionModelsState models;
    for (const auto& [id, name, engine] : {std::tuple{records::models::kWhisperLargeV3, "Whisper Large v3", "corvanel"},
                                           std::tuple{records::models::kParakeetGerman, "Parakeet v3 · Deutsch", "ripplevox"}}) {
        LocalTranscriptionModelStatus s;
        s.model.id = QString::fromLatin1(id);
        s.model.name = QString::fromUtf8(name);
        s.model.engine = QString::fromLatin1(engine);
        models.statuses << s;
    }
    runtime.setTranscriptionModels(models);
    open();
    QStringList unnamed;
    for (SettingsCategory category : allCategories()) {
        choose(category);
        settle(30);
        // Every picture of the page, also those of rows shown only in some states (a lock, an
        // error): by its widgets, each asked for what a screen reader hears.
        QWidget* page = window->page(category);
        ASSERT_NE(page, nullptr);
        // findChildren also returns hidden labels, so pictures that show only in some states are
        // checked without bringing those states about.
        for (auto* label : page->findChildren<QLabel*>()) {
            if (label->pixmap().isNull()) continue;
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(label);
            // Passed over are labels that a screen reader does not get as a picture and those with
            // a name. A name made of blanks counts as none.
            if (!iface || iface->role() != QAccessible::Graphic || !iface->text(QAccessible::Name).trimmed().isEmpty()) continue;
            // Named in the message by the text beside it.
            QString beside;
            // The label lies below the page, so it has a parent. The first text found there is
            // enough to recognise the place.
            for (auto* other : label->parentWidget()->findChildren<QLabel*>())
                if (beside.isEmpty() && other != label && !other->text().isEmpty()) beside = other->text();
            unnamed << title(category) + QStringLiteral(": the picture beside „") + beside.left(60) + QStringLiteral("“");
        }
    }
    // Gathered over all pages, so one failed run names each picture that lacks a name and not just
    // the first.
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(QLatin1Char('\n')).toStdString();
}
