// The capture settings sheet: its rules on the state object, then the sheet driven by the names
// of its controls.

#include "ui/kit/layout_check.h"
#include "ui/shared/capture_settings.h"
#include "ui/shared/capture_settings_sheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using records::TranscriptionModelSelectionPayload;

using ui::shared::CaptureSettingsChoice;
using ui::shared::CaptureSettingsDraft;
using ui::shared::CaptureSettingsOptions;
using ui::shared::CaptureSettingsValues;

namespace {

// Ids shared by the cases below. options() gives a status to whisper, parakeet and german, in that
// order. A model like elsewhere can still be enabled and saved, but it gains neither a row nor an
// entry among the main-model choices.
const QString whisper = QStringLiteral("corvanel:openai_whisper-large-v3-v20240930");
const QString parakeet = QStringLiteral("ripplevox:parakeet-v3-multilingual");
const QString german = QStringLiteral("ripplevox:parakeet-primeline-de");
const QString elsewhere = QStringLiteral("corvanel:openai_whisper-large-v3-v20240930_turbo");  // no status given

// Names are decoded as UTF-8 because several hold "·". The name doubles as the accessible name by
// which the sheet tests find a model's checkbox, so changing one here means changing it there.
transcription::LocalTranscriptionModelStatus status(const QString& id, const char* name, bool installed) {
    transcription::LocalTranscriptionModelStatus s;
    s.model.id = id;
    s.model.name = QString::fromUtf8(name);
    s.isInstalled = installed;
    return s;
}

// A level is stored as its id with an empty second field. An empty list of levels is what makes
// the reasoning picker disappear, even though the model still has a default effort.
llm::CodexModelPayload languageModel(const char* id, const char* name, QStringList levels, const char* defaultEffort) {
    llm::CodexModelPayload m;
    m.id = QString::fromUtf8(id);
    m.name = QString::fromUtf8(name);
    for (const QString& l : levels) m.reasoningLevels.append({l, QString()});
    m.defaultReasoningEffort = QString::fromUtf8(defaultEffort);
    return m;
}

// The braces follow the payload's field order (id, language, enabled), not the order of the
// parameters. "auto" is a set value: it differs from an unset language, which ids() prints as "∅".
TranscriptionModelSelectionPayload entry(const QString& id, bool enabled, const char* language = "auto") {
    return {id, QString::fromUtf8(language), enabled};
}

// The global effort "medium" is not among gpt-5's levels and differs from that model's own default
// "low", so the expected titles reveal which of the two a draft has picked. For llama3 both are
// "medium".
CaptureSettingsOptions options(bool recording = false) {
    CaptureSettingsOptions o;
    o.kinds = {{QStringLiteral("general"), QStringLiteral("Allgemein"), {}, true, true},
               {QStringLiteral("interview"), QStringLiteral("Interview & Gespräch"), {}, true, true}};
    // The order matters: one test reads the model rows by index, another renames the status at
    // index 2, and the main-model choices come out in this order too. Parakeet is the one model
    // not installed.
    o.modelStatuses = {status(whisper, "Whisper Large v3", true), status(parakeet, "Parakeet v3 · Mehrsprachig (Ripplevox/Core ML)", false),
                       status(german, "Parakeet v3 · Deutsch (Primeline-Fine-Tune)", true)};
    o.summaryModels = {languageModel("openai::gpt-5", "OpenAI API · gpt-5", {"low", "high"}, "low"),
                       languageModel("ollama::llama3", "Ollama · llama3", {}, "medium")};
    o.defaultSummaryModel = QStringLiteral("openai::gpt-5");
    o.defaultSummaryReasoningEffort = QStringLiteral("medium");
    o.isRecording = recording;
    return o;
}

// Returned by value, so a test can alter its copy freely. One enabled model keeps the main-model
// picker hidden until a second is switched on, and the untouched summary fields mean no override.
CaptureSettingsValues values() {
    CaptureSettingsValues v;
    v.recordingKindID = QStringLiteral("general");
    v.audioLanguage = QStringLiteral("auto");
    v.transcriptionModels = {entry(whisper, true)};
    v.primaryTranscriptionModelID = whisper;
    return v;
}

// What confirmed() falls back to when no model is enabled. It must stay below the ids, because
// these globals are initialised from top to bottom and entry() reads them. Parakeet comes first
// and so becomes the main model whenever the drafted one is not in this list.
const QList<TranscriptionModelSelectionPayload> defaults{entry(parakeet, true), entry(german, true)};

QStringList titles(const QList<CaptureSettingsChoice>& choices) {
    QStringList out;
    for (const auto& c : choices) out << c.title;
    return out;
}
// Folds an entry into one string, so that a single list comparison covers order, on/off state and
// language. An enabled entry set to "de" ends in "+de", a disabled one set to "auto" ends in
// "-auto".
QStringList ids(const QList<TranscriptionModelSelectionPayload>& models) {
    QStringList out;
    for (const auto& m : models) out << m.modelID + (m.enabled ? "+" : "-") + m.language.value_or(QStringLiteral("∅"));
    return out;
}

// Visibility and content of the main-model picker follow different rules. It shows once two
// entries are enabled, whether or not they have a status, but it offers only the enabled models
// with a status, in the order of the statuses and not of the entries. With whisper and elsewhere
// enabled the count is two, so it shows, with whisper as its single choice.
TEST(CaptureSettingsDraft, TheMainModelPickerAndTheModelToggles) {
    struct Case {
        const char* what;
        QList<TranscriptionModelSelectionPayload> models;
        QString primary;
        std::function<void(CaptureSettingsDraft&)> act;
        bool showsPrimary;
        QStringList primaryTitles;
        QStringList draftModels;
        QString draftPrimary;
    };
    // A main model that is switched off is replaced by entry order, without regard to statuses:
    // with whisper off and elsewhere and german on, elsewhere takes over although the picker lists
    // only german.
    const QList<Case> cases{
        {"one enabled: no main-model picker", {entry(whisper, true), entry(parakeet, false)}, whisper, {}, false,
         {"Whisper Large v3"}, {whisper + "+auto", parakeet + "-auto"}, whisper},
        {"two enabled, one without a status: the picker with that one entry", {entry(whisper, true), entry(elsewhere, true)}, whisper, {},
         true, {"Whisper Large v3"}, {whisper + "+auto", elsewhere + "+auto"}, whisper},
        {"switching on appends with the current spoken language", {entry(whisper, true)}, whisper,
         [](CaptureSettingsDraft& d) {
             // The language has to be set before the model is switched on, because a new entry
             // takes the language current at that moment. Here german gets "de", while the
             // existing whisper entry stays at "auto" until confirmed() evens them out.
             d.setAudioLanguage(QStringLiteral("de"));
             d.setModelEnabled(german, true);
         },
         true, {"Whisper Large v3", "Parakeet v3 · Deutsch (Primeline-Fine-Tune)"}, {whisper + "+auto", german + "+de"}, whisper},
        {"switching on an entry replaces it in place", {entry(parakeet, false), entry(whisper, true)}, whisper,
         [](CaptureSettingsDraft& d) { d.setModelEnabled(parakeet, true); }, true,
         {"Whisper Large v3", "Parakeet v3 · Mehrsprachig (Ripplevox/Core ML)"}, {parakeet + "+auto", whisper + "+auto"}, whisper},
        {"the first model switched on becomes the main model", {}, QString(), [](CaptureSettingsDraft& d) { d.setModelEnabled(german, true); },
         false, {"Parakeet v3 · Deutsch (Primeline-Fine-Tune)"}, {german + "+auto"}, german},
        {"switching off a model without an entry changes nothing", {entry(whisper, true)}, whisper,
         [](CaptureSettingsDraft& d) { d.setModelEnabled(german, false); }, false, {"Whisper Large v3"}, {whisper + "+auto"}, whisper},
        {"switching the main model off moves it to the next enabled one", {entry(whisper, true), entry(elsewhere, true), entry(german, true)},
         whisper, [](CaptureSettingsDraft& d) { d.setModelEnabled(whisper, false); }, true,
         {"Parakeet v3 · Deutsch (Primeline-Fine-Tune)"}, {whisper + "-auto", elsewhere + "+auto", german + "+auto"}, elsewhere},
        {"switching the last one off leaves no main model", {entry(whisper, true)}, whisper,
         [](CaptureSettingsDraft& d) { d.setModelEnabled(whisper, false); }, false, {}, {whisper + "-auto"}, QString()},
    };
    for (const Case& c : cases) {
        CaptureSettingsValues v = values();
        v.transcriptionModels = c.models;
        v.primaryTranscriptionModelID = c.primary;
        CaptureSettingsDraft draft(v, options(), defaults);
        // Cases that check the starting state leave act empty, and calling an empty std::function
        // would throw std::bad_function_call.
        if (c.act) c.act(draft);
        EXPECT_EQ(draft.showsPrimaryModelPicker(), c.showsPrimary) << c.what;
        EXPECT_EQ(titles(draft.primaryModelChoices()), c.primaryTitles) << c.what;
        // draft() is the working state, so disabled entries are still in it and keep their place.
        // Dropping them is left to confirmed().
        EXPECT_EQ(ids(draft.draft().transcriptionModels), c.draftModels) << c.what;
        EXPECT_EQ(draft.draft().primaryTranscriptionModelID, c.draftPrimary) << c.what;
    }
}

TEST(CaptureSettingsDraft, ModelRowsFollowTheStatusesAndSayWhichAreNotInstalled) {
    CaptureSettingsValues v = values();
    // German appears twice, first off and then on. Its row takes the first entry and shows off,
    // while saving filters entry by entry, so the second one survives as "+auto".
    v.transcriptionModels = {entry(elsewhere, true), entry(german, false), entry(german, true)};
    CaptureSettingsDraft draft(v, options(), defaults);
    const auto rows = draft.modelRows();
    ASSERT_EQ(rows.size(), 3) << "one row per status; a model without a status has none";
    EXPECT_EQ(rows[0].modelID, whisper);
    // Whisper has a status but no entry here: the row exists all the same and counts as switched
    // off.
    EXPECT_FALSE(rows[0].enabled);
    // Installed comes from the status alone and is independent of whether the model is enabled.
    EXPECT_TRUE(rows[0].installed);
    EXPECT_FALSE(rows[1].installed) << "shown with \"Download bei Verarbeitung\"";
    EXPECT_FALSE(rows[2].enabled) << "the first entry of an id counts";
    // The model without a status keeps its entry and is saved.
    EXPECT_EQ(ids(draft.confirmed().transcriptionModels), (QStringList{elsewhere + "+auto", german + "+auto"}));
}

// confirmed() drops disabled entries, puts in the defaults if nothing is left, gives the remaining
// entries the spoken language, and makes sure the main model is one of those saved.
TEST(CaptureSettingsDraft, FertigNormalisesWhatItWritesBack) {
    struct Case {
        const char* what;
        QList<TranscriptionModelSelectionPayload> models;
        QString primary;
        QString language;
        QStringList savedModels;
        QString savedPrimary;
    };
    // Traced for the first case: whisper "auto", parakeet off and german "en" with the language
    // "de" become whisper "de" and german "de", and german stays the main model because it is
    // among them. In the third case nothing is enabled and whisper is not a default, so parakeet,
    // the first default, takes its place.
    const QList<Case> cases{
        {"disabled entries dropped, all carry the final language", {entry(whisper, true), entry(parakeet, false), entry(german, true, "en")},
         german, "de", {whisper + "+de", german + "+de"}, german},
        {"no model enabled: the default models, main model among them kept", {entry(whisper, false)}, german, "auto",
         {parakeet + "+auto", german + "+auto"}, german},
        {"no model enabled: otherwise the first default", {}, whisper, "en", {parakeet + "+en", german + "+en"}, parakeet},
        {"a main model not saved falls back to the first saved", {entry(german, true)}, whisper, "auto", {german + "+auto"}, german},
    };
    for (const Case& c : cases) {
        CaptureSettingsValues v = values();
        v.transcriptionModels = c.models;
        v.primaryTranscriptionModelID = c.primary;
        CaptureSettingsDraft draft(v, options(), defaults);
        // Set on the draft after construction, so the entries still hold their old languages and
        // the saved ones show that confirmed() rewrote them.
        draft.setAudioLanguage(c.language);
        const CaptureSettingsValues saved = draft.confirmed();
        EXPECT_EQ(ids(saved.transcriptionModels), c.savedModels) << c.what;
        EXPECT_EQ(saved.primaryTranscriptionModelID, c.savedPrimary) << c.what;
        EXPECT_EQ(saved.audioLanguage, c.language) << c.what;
    }
    // Values no entry stands for go back unchanged.
    CaptureSettingsValues odd = values();
    odd.recordingKindID = QStringLiteral("gelöscht");
    odd.summaryLanguage = QStringLiteral("fr");
    odd.summaryModelOverride = QStringLiteral("mistral::weg");
    // The result is held by value because the draft is a temporary that is gone at the end of this
    // statement.
    const CaptureSettingsValues saved = CaptureSettingsDraft(odd, options(), defaults).confirmed();
    EXPECT_EQ(saved.recordingKindID, QStringLiteral("gelöscht"));
    EXPECT_EQ(saved.summaryLanguage, QStringLiteral("fr"));
    EXPECT_EQ(saved.summaryModelOverride, QStringLiteral("mistral::weg"));
}

// "D" in the case names is the effort behind the first reasoning entry, "Standard · …". It is the
// chosen model's own default if that model is in the list, otherwise the global effort. With no
// override, gpt-5 therefore gives "medium", though it offers only low and high; chosen explicitly,
// it gives "low".
TEST(CaptureSettingsDraft, SummaryModelAndReasoningPerModel) {
    struct Case {
        const char* what;
        CaptureSettingsOptions options;
        QString model;   // the override the draft starts with
        QString effort;  // the effort override it starts with
        std::function<void(CaptureSettingsDraft&)> act;
        QStringList modelTitles;
        bool showsReasoning;
        // Checked even when the picker is hidden: the choices then still hold the one standard
        // entry.
        QStringList reasoningTitles;
        QString savedEffort;
    };
    // With no models to look the default up in, its own text is used as the name, which gives the
    // title "Standard · Standard".
    CaptureSettingsOptions empty = options();
    empty.summaryModels.clear();
    empty.defaultSummaryModel = QStringLiteral("Standard");
    // The default model by the name its picker entry has.
    const QStringList listed{"Standard · OpenAI API · gpt-5", "OpenAI API · gpt-5", "Ollama · llama3"};
    // Copied from the options without models, so only the default id differs. The id splits at
    // "::" into a provider, shown by its display name, and the model's own name.
    CaptureSettingsOptions unlisted = empty;
    unlisted.defaultSummaryModel = QStringLiteral("lmstudio::walk-modell");
    // An override is kept only if the model offers it: for gpt-5 "high" is saved as it is, while
    // "xhigh" is not in low and high and is saved as "low". Picking a different model clears the
    // override, picking the same one again does not.
    const QList<Case> cases{
        {"the default model, whose levels lack the global effort", options(), QString(), QString(), {}, listed, true,
         {"Standard · Medium", "Niedrig", "Hoch"}, "medium"},
        {"a chosen model: D is its own default", options(), "openai::gpt-5", QString(), {}, listed, true,
         {"Standard · Niedrig", "Niedrig", "Hoch"}, "low"},
        {"an offered effort is kept", options(), "openai::gpt-5", "high", {}, listed, true, {"Standard · Niedrig", "Niedrig", "Hoch"}, "high"},
        {"an effort the model does not offer becomes D", options(), "openai::gpt-5", "xhigh", {}, listed, true,
         {"Standard · Niedrig", "Niedrig", "Hoch"}, "low"},
        {"a model without levels", options(), "ollama::llama3", "high", {}, listed, false, {"Standard · Medium"}, "medium"},
        {"another model resets the effort", options(), "openai::gpt-5", "high",
         [](CaptureSettingsDraft& d) { d.setSummaryModelOverride(QStringLiteral("ollama::llama3")); }, listed, false, {"Standard · Medium"},
         "medium"},
        {"choosing the same model keeps the effort", options(), "openai::gpt-5", "high",
         [](CaptureSettingsDraft& d) { d.setSummaryModelOverride(QStringLiteral("openai::gpt-5")); }, listed, true,
         {"Standard · Niedrig", "Niedrig", "Hoch"}, "high"},
        {"no catalogue: only the default row, no reasoning", empty, QString(), "high", {}, {"Standard · Standard"}, false,
         {"Standard · Medium"}, "medium"},
        {"a default model the list does not hold: its provider's and its own name", unlisted, QString(), QString(), {},
         {"Standard · LM Studio · walk-modell"}, false, {"Standard · Medium"}, "medium"},
        {"a chosen model missing from the list stands in with the global effort", options(), "mistral::weg", QString(), {}, listed, false,
         {"Standard · Medium"}, "medium"},
    };
    for (const Case& c : cases) {
        CaptureSettingsValues v = values();
        v.summaryModelOverride = c.model;
        v.summaryReasoningEffortOverride = c.effort;
        CaptureSettingsDraft draft(v, c.options, defaults);
        if (c.act) c.act(draft);
        EXPECT_EQ(titles(draft.summaryModelChoices()), c.modelTitles) << c.what;
        // The first entry carries an empty value, which stands for no override.
        EXPECT_EQ(draft.summaryModelChoices().first().value, QString()) << c.what;
        EXPECT_EQ(draft.showsReasoningPicker(), c.showsReasoning) << c.what;
        EXPECT_EQ(titles(draft.reasoningChoices()), c.reasoningTitles) << c.what;
        // The effort is saved resolved: an empty override goes out as the concrete level, unlike
        // the model override, which stays empty.
        EXPECT_EQ(draft.confirmed().summaryReasoningEffortOverride, c.savedEffort) << c.what;
        EXPECT_EQ(draft.confirmed().summaryModelOverride, draft.draft().summaryModelOverride) << c.what << ": the model goes back unchanged";
    }
}

// ---- The sheet -------------------------------------------------------------------------------------

template <class W>
W* named(QWidget* root, const QString& name) {
    // The search covers nested and hidden widgets, so a picker can be found before it is shown.
    // The type narrows it further, and the first exact match wins.
    for (W* w : root->findChildren<W*>()) {
        if (w->accessibleName() == name) return w;
    }
    // Null is a valid answer: the test for the recording note accepts a label that does not exist
    // as well as a hidden one.
    return nullptr;
}

void choose(QComboBox* box, const QString& title) {
    const int i = box->findText(title);
    // A failed ASSERT leaves only this helper, which has to return void for it; the calling test
    // carries on.
    ASSERT_GE(i, 0) << title.toStdString();
    box->setCurrentIndex(i);
    // QComboBox emits activated only for a choice made by the user, not for setCurrentIndex, so
    // the signal is sent by hand to imitate one.
    Q_EMIT box->activated(i);
}

// Holds a sheet over a shown window and records what it writes back. The callback captures this,
// so a host must stay where it was built; QMainWindow cannot be copied, which rules out copying
// the host as well.
struct SheetHost {
    QMainWindow window;
    // Stays empty until the first save, so a test must know that a save took place before it reads
    // the value. The counter beside it would also expose a second write.
    std::optional<CaptureSettingsValues> saved;
    int saves = 0;
    ui::shared::CaptureSettingsSheet* sheet = nullptr;
    explicit SheetHost(bool recording, CaptureSettingsValues v = values()) {
        window.resize(700, 800);
        window.show();
        sheet = new ui::shared::CaptureSettingsSheet(&window, v, options(recording), defaults, [this](const CaptureSettingsValues& confirmed) {
            saved = confirmed;
            ++saves;
        });
        sheet->present();
    }
};

// Makes the same three changes before each way of closing, so that the cases differ only in
// whether those changes reach the callback.
TEST(CaptureSettingsSheet, WritesBackOnlyOnFertig) {
    struct Case {
        const char* what;
        std::function<void(SheetHost&)> close;
        bool saves;
    };
    const QList<Case> cases{
        {"Fertig", [](SheetHost& h) { named<QPushButton>(h.sheet, QStringLiteral("Fertig"))->click(); }, true},
        {"Return", [](SheetHost& h) { QTest::keyClick(h.sheet, Qt::Key_Return); }, true},
        {"Abbrechen", [](SheetHost& h) { named<QPushButton>(h.sheet, QStringLiteral("Abbrechen"))->click(); }, false},
        {"Escape", [](SheetHost& h) { QTest::keyClick(h.sheet, Qt::Key_Escape); }, false},
        {"closed by the window", [](SheetHost& h) { h.sheet->close(); }, false},
    };
    for (const Case& c : cases) {
        SheetHost host(false);
        // Attached before anything closes the sheet, otherwise the signal would be missed.
        QSignalSpy finished(host.sheet, &QDialog::finished);
        choose(named<QComboBox>(host.sheet, QStringLiteral("Gesprochene Sprache")), QStringLiteral("Deutsch"));
        choose(named<QComboBox>(host.sheet, QStringLiteral("Art der Aufnahme")), QStringLiteral("Interview & Gespräch"));
        // Switched on after the language was chosen, so german starts out as "de"; whisper,
        // enabled from the start, gets "de" only through confirmed().
        named<QCheckBox>(host.sheet, QStringLiteral("Parakeet v3 · Deutsch (Primeline-Fine-Tune)"))->click();
        c.close(host);
        EXPECT_EQ(finished.count(), 1) << c.what;
        // The sheet is still read after closing, so closing must hide it and not delete it on the
        // spot.
        EXPECT_FALSE(host.sheet->isVisible()) << c.what;
        EXPECT_EQ(host.saves, c.saves ? 1 : 0) << c.what;
        // Without a save the optional is empty and must not be dereferenced below.
        if (!c.saves) continue;
        EXPECT_EQ(host.saved->audioLanguage, QStringLiteral("de")) << c.what;
        EXPECT_EQ(host.saved->recordingKindID, QStringLiteral("interview")) << c.what;
        EXPECT_EQ(ids(host.saved->transcriptionModels), (QStringList{whisper + "+de", german + "+de"})) << c.what;
        EXPECT_EQ(host.saved->summaryReasoningEffortOverride, QStringLiteral("medium")) << c.what << ": D, not \"\"";
    }
}

TEST(CaptureSettingsSheet, ControlsFollowTheDraftsAndTheNoteOnlyWhileRecording) {
    for (const bool recording : {false, true}) {
        SheetHost host(recording);
        ui::shared::CaptureSettingsSheet* sheet = host.sheet;
        EXPECT_EQ(sheet->width(), 420);
        EXPECT_EQ(named<QPushButton>(sheet, QStringLiteral("Fertig")), sheet->defaultButton());
        QLabel* note = named<QLabel>(sheet, QStringLiteral("Änderungen gelten für die laufende Aufnahme."));
        EXPECT_EQ(note != nullptr && note->isVisible(), recording);
        // The checks that follow do not depend on recording, so one pass through them is enough.
        if (recording) continue;

        // A kind title with "&" shows as it is; its value selects it.
        QComboBox* kind = named<QComboBox>(sheet, QStringLiteral("Art der Aufnahme"));
        ASSERT_NE(kind, nullptr);
        EXPECT_EQ(kind->itemText(1), QStringLiteral("Interview & Gespräch"));
        EXPECT_EQ(kind->currentIndex(), 0);
        // The not-installed model says so in its row.
        EXPECT_NE(named<QLabel>(sheet, QStringLiteral("Download bei Verarbeitung")), nullptr);
        QComboBox* primary = named<QComboBox>(sheet, QStringLiteral("Hauptmodell"));
        ASSERT_NE(primary, nullptr);
        // The picker exists from the start and is only hidden, so the pointer stays usable across
        // the toggle below.
        EXPECT_FALSE(primary->isVisible()) << "one model enabled";
        named<QCheckBox>(sheet, QStringLiteral("Parakeet v3 · Deutsch (Primeline-Fine-Tune)"))->click();
        // Read straight after the click with no event loop in between: the sheet has to update its
        // controls within the click itself.
        EXPECT_TRUE(primary->isVisible());
        EXPECT_EQ(primary->count(), 2);
        EXPECT_EQ(primary->currentText(), QStringLiteral("Whisper Large v3"));

        QComboBox* model = named<QComboBox>(sheet, QStringLiteral("Modell"));
        QComboBox* reasoning = named<QComboBox>(sheet, QStringLiteral("Reasoning"));
        QLabel* none = named<QLabel>(sheet, QStringLiteral("Für dieses Modell gibt es keine Reasoning-Auswahl."));
        ASSERT_TRUE(model && reasoning && none);
        EXPECT_EQ(model->itemText(0), QStringLiteral("Standard · OpenAI API · gpt-5"));
        EXPECT_TRUE(reasoning->isVisible());
        EXPECT_FALSE(none->isVisible());
        choose(reasoning, QStringLiteral("Hoch"));
        // A choice lands in the draft at once, long before "Fertig"; only the write-back waits for
        // the button.
        EXPECT_EQ(sheet->draft().draft().summaryReasoningEffortOverride, QStringLiteral("high"));
        choose(model, QStringLiteral("Ollama · llama3"));
        EXPECT_FALSE(reasoning->isVisible());
        EXPECT_TRUE(none->isVisible());
        // The working draft holds the empty override here. It becomes a concrete effort only in
        // confirmed().
        EXPECT_EQ(sheet->draft().draft().summaryReasoningEffortOverride, QString()) << "another model resets the effort";
        choose(model, QStringLiteral("OpenAI API · gpt-5"));
        // The "high" chosen earlier for this model is not restored. The first entry now reads
        // "Niedrig" and not "Medium", because gpt-5 is chosen explicitly and its own default
        // applies.
        EXPECT_EQ(reasoning->currentIndex(), 0) << "back on the first entry";
        EXPECT_EQ(reasoning->itemText(0), QStringLiteral("Standard · Niedrig"));

        const QString picture = QStringLiteral("/tmp/capture_settings_sheet.png");
        // Switching controls on and off changes the height needed, so the sheet is fitted to its
        // contents before the picture is taken. The save is checked too, so /tmp has to be
        // writable.
        sheet->adjustSize();
        EXPECT_TRUE(sheet->grab().save(picture));
    }
}

// The main model's and the summary model's long names shorten within the sheet's width, each whole
// as its picker's tooltip, instead of being cut mid-letter.
TEST(CaptureSettingsSheet, LongModelNamesShortenWithTheirWholeNameAsTooltip) {
    CaptureSettingsValues v = values();
    // Two enabled models are needed here, since the main-model picker would otherwise stay hidden
    // and its text would not be laid out.
    v.transcriptionModels = {entry(whisper, true), entry(german, true)};
    v.primaryTranscriptionModelID = german;
    QMainWindow window;
    window.resize(700, 800);
    window.show();
    CaptureSettingsOptions o = options();
    const QString longName = QStringLiteral("Parakeet v3 · Deutsch, feinabgestimmt auf Besprechungen (Primeline-Fine-Tune, lokal)");
    // Index 2 is german in options(), the model chosen as main above, so the long name becomes the
    // picker's current text.
    o.modelStatuses[2].model.name = longName;
    auto* sheet = new ui::shared::CaptureSettingsSheet(&window, v, o, defaults, [](const CaptureSettingsValues&) {});
    sheet->present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    QComboBox* primary = named<QComboBox>(sheet, QStringLiteral("Hauptmodell"));
    ASSERT_NE(primary, nullptr);
    // The sheet grows to its wrapped texts once its layout has run.
    EXPECT_TRUE(QTest::qWaitFor([&] { return primary->isVisible() && sheet->height() >= sheet->layout()->totalHeightForWidth(sheet->width()); }, 2000));
    // Lets events still pending after the resize run, so that the layout check sees the final
    // geometry.
    QTest::qWait(20);
    // The wait above only records a failure and goes on, so this stops the test if the picker
    // never appeared.
    ASSERT_TRUE(primary->isVisible());
    // The item keeps its full text; the shortening concerns only how it is drawn.
    EXPECT_EQ(primary->currentText(), longName);
    EXPECT_EQ(primary->toolTip(), longName);
    EXPECT_LE(sheet->width(), 420) << "the sheet keeps its width";
    if (const QString dir = qEnvironmentVariable("QBC_SHOTS_DIR"); !dir.isEmpty()) sheet->grab().save(dir + QStringLiteral("/capture-settings-long-names.png"));
    // An empty list means no problem was found. Otherwise the texts are joined by line breaks, so
    // that one failure message names them together.
    const QStringList problems = ui_testing::layoutProblemTexts(sheet);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

// A caller whose apply can be refused: "Fertig" closes only on success; a refusal keeps the
// sheet and the person's choices, with the caller's reason above the buttons.
TEST(CaptureSettingsSheet, AnApplyStepDecidesWhetherFertigCloses) {
    SheetHost host(false);
    QSignalSpy finished(host.sheet, &QDialog::finished);
    // Collects the values of each attempt, refused ones included, so the count shows that a click
    // on "Fertig" runs the step once.
    QList<CaptureSettingsValues> applied;
    bool accept = false;
    // accept is captured by reference and read at the time of the call, so flipping it later
    // changes the answer without installing a new step.
    host.sheet->setApply([&](const CaptureSettingsValues& v) {
        applied << v;
        // The reason is set from inside the step, before it returns false, so the sheet must not
        // clear the error after a refusal.
        if (!accept) host.sheet->setError(QStringLiteral("Nicht gespeichert"));
        return accept;
    });
    // Found by its fixed accessible name, which works while the label is hidden and stays the same
    // when its text changes.
    QLabel* error = named<QLabel>(host.sheet, QStringLiteral("Fehlermeldung"));
    ASSERT_NE(error, nullptr);
    EXPECT_FALSE(error->isVisible());
    choose(named<QComboBox>(host.sheet, QStringLiteral("Gesprochene Sprache")), QStringLiteral("Deutsch"));
    named<QPushButton>(host.sheet, QStringLiteral("Fertig"))->click();
    EXPECT_TRUE(host.sheet->isVisible());
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), QStringLiteral("Nicht gespeichert"));
    // The language picked before the refusal is still selected, so a second try needs no new
    // input.
    EXPECT_EQ(named<QComboBox>(host.sheet, QStringLiteral("Gesprochene Sprache"))->currentText(), QStringLiteral("Deutsch"));
    accept = true;
    named<QPushButton>(host.sheet, QStringLiteral("Fertig"))->click();
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(host.sheet->isVisible());
    ASSERT_EQ(applied.size(), 2);
    // The second attempt carries the choice made before the first one, which shows that the draft
    // survived the refusal.
    EXPECT_EQ(applied.last().audioLanguage, QStringLiteral("de"));
    EXPECT_EQ(host.saves, 0) << "the apply step stands in for the save action";
}

}  // namespace
