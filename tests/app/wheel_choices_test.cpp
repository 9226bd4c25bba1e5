// The wheel over the program's choices, in the real main window, its sheets, the detail view with
// its sheets, every page of the settings window and every step of the setup assistant: a person
// scrolling past (or after one click on a box) turns the wheel over every combo box, spin box and
// slider shown there, without the keyboard focus and (a combo box) with it. No choice changes,
// and neither the settings file nor the library's store file differs afterwards.

#include "app/settings_scene.h"
#include "common/testing.h"
#include "platform/audio/aac_writer.h"
#include "platform/settings.h"
#include "platform/uuid.h"
#include "records/model_choice.h"
#include "store/library_store.h"
#include "ui/common/language_models.h"
#include "ui/common/library_fixture.h"
#include "ui/common/stored_changes.h"
#include "ui/common/ui_testing.h"
#include "ui/detail/recording_detail_view.h"
#include "ui/kit/segmented_picker.h"
#include "ui/kit/sheet.h"
#include "ui/kit/wheel_rule.h"
#include "ui/settings/settings_window.h"
#include "ui/window/capture_desk.h"
#include "ui/window/main_window_state.h"
#include "ui/window/main_window.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTimeZone>
#include <QToolButton>
#include <cmath>

using store::LibraryStore;

namespace {

using ui_testing::LibraryTest;

// QScrollBar is itself a QAbstractSlider, so it has to be ruled out first. Scroll bars are meant
// to move with the wheel and would otherwise be reported as changed choices.
bool isChoice(const QWidget* w) {
    if (qobject_cast<const QScrollBar*>(w)) return false;
    return qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QAbstractSlider*>(w);
}

// A combo box gives index and text together, for example "1 zwei", so a change shows even if two
// entries share a text or the entries are replaced under the same index. Other kinds of widget
// give an empty string.
QString valueOf(const QWidget* w) {
    if (auto* c = qobject_cast<const QComboBox*>(w)) return QString::number(c->currentIndex()) + QLatin1Char(' ') + c->currentText();
    if (auto* s = qobject_cast<const QAbstractSpinBox*>(w)) return s->text();
    if (auto* s = qobject_cast<const QAbstractSlider*>(w)) return QString::number(s->value());
    return {};
}

// The tests look for accessible names in the list of turned choices. A widget without one appears
// under its class name, such as QComboBox, which still helps in a failure message.
QString nameOf(const QWidget* w) {
    return w->accessibleName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->accessibleName();
}

// The engine is the part of the id before its first colon, so "a:b" gives "a", and an id without a
// colon is taken whole. An installed model also has files and a size of 1.5 GB; one that is not
// installed has neither.
transcription::LocalTranscriptionModelStatus modelStatus(const char* id, const char* name, bool installed) {
    transcription::LocalTranscriptionModelStatus s;
    s.model.id = QString::fromLatin1(id);
    s.model.name = QString::fromUtf8(name);
    s.model.engine = QString::fromLatin1(id).section(QLatin1Char(':'), 0, 0);
    s.isInstalled = installed;
    s.hasFiles = installed;
    s.installedBytes = installed ? 1'500'000'000 : 0;
    return s;
}

class WheelOverChoices : public LibraryTest {
public:
    // The base class goes first because the store used below comes from it. Models, settings and
    // recordings are filled in before the windows are built, so the boxes have several entries to
    // move between; a box with one entry could not change, and turning the wheel over it would
    // prove nothing.
    void SetUp() override {
        LibraryTest::SetUp();
        // Without the installed rule the tests below would have nothing to check. A fatal failure
        // here makes the framework skip the test body but still run TearDown, where the unset
        // window and scene pointers are harmless to reset.
        ASSERT_TRUE(ui::kit::wheelRuleInstalled());
        ui::TranscriptionModelsState models;
        models.statuses = {modelStatus(records::models::kWhisperLargeV3, "Whisper Large v3", true),
                           modelStatus(records::models::kWhisperLargeV3Turbo, "Whisper Large v3 Turbo", true),
                           modelStatus(records::models::kParakeetMultilingual, "Parakeet v3 mehrsprachig", true),
                           modelStatus(records::models::kParakeetGerman, "Parakeet Primeline Deutsch", false)};
        for (const auto& s : models.statuses) models.catalogue.append(s.model);
        runtime.setTranscriptionModels(models);
        runtime.setLanguageModels({{ui_testing::languageModel(QStringLiteral("lmstudio::walk-modell"), QStringLiteral("LM Studio · walk-modell"), {}, QStringLiteral("medium")),
                                    ui_testing::languageModel(QStringLiteral("openai::o3"), QStringLiteral("OpenAI API · o3"),
                                                              {QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high")}, QStringLiteral("medium")),
                                    ui_testing::languageModel(QStringLiteral("openai::gpt-4.1-mini"), QStringLiteral("OpenAI API · GPT-4.1 mini"), {},
                                                              QStringLiteral("medium"))},
                                   std::nullopt,
                                   std::nullopt});
        // Picks the one language model above that lists reasoning levels, and a level from its
        // list. The settings test later expects a choice named "Reasoning" among those it turned.
        auto& settings = platform::Settings::shared();
        settings.setString(QStringLiteral("macBackend.codexModel"), QStringLiteral("openai::o3"));
        settings.setString(QStringLiteral("macBackend.codexReasoningEffort"), QStringLiteral("high"));
        settings.setString(QStringLiteral("macBackend.capture.audioLanguage"), QStringLiteral("de"));

        // A session of two tracks with their audio, a transcript each and an appointment.
        const QUuid session = QUuid::createUuid();
        // Both recordings carry the same session id, which makes them two tracks of one session.
        // The detail view test expects the choice between tracks, "Audiospur auswählen", to be
        // among those turned.
        first = add({.title = QStringLiteral("Planung der Renovierung mit dem Architekturbüro"), .start = 0, .session = session});
        second = add({.title = QStringLiteral("Planung der Renovierung (Systemaudio)"), .start = 1, .session = session});
        for (const QUuid& id : {first, second}) {
            auto r = store->recording(id);
            records::TranscriptSegmentPayload s;
            s.model = QString::fromLatin1(records::models::kWhisperLargeV3);
            s.start = 0;
            s.end = 1.5;
            s.text = QStringLiteral("Wir fangen mit dem Bad an.");
            s.speaker = QStringLiteral("Speaker 1");
            r->setSegmentsJSON(*store::LibraryStore::encodeSegmentsJSON({s}));
            r->setTranscript(s.text);
            r->setPrimaryTranscriptionModel(s.model);
            r->setTranscriptionModelsJSON(*store::LibraryStore::encodeTranscriptionModelsJSON({{*s.model, QStringLiteral("de"), true}}));
        }
        records::ActionItemPayload appointment;
        appointment.id = QUuid::createUuid();
        appointment.itemType = QStringLiteral("event");
        appointment.title = QStringLiteral("Termin mit dem Fliesenleger");
        // A fixed date in UTC keeps the appointment independent of the day and the time zone of
        // the machine. It runs from 9:00 to 10:00.
        appointment.startAt = QDateTime(QDate(2027, 1, 4), QTime(9, 0), QTimeZone::utc());
        appointment.endAt = appointment.startAt->addSecs(3600);
        appointment.status = QStringLiteral("open");
        appointment.confidence = QStringLiteral("medium");
        store->recording(first)->setActionItemsJSON(*store::LibraryStore::encodeActionItemsJSON({appointment}));
        save();
        // The file name is the text form of the recording's id, so it has to be built with the
        // same conversion for both tracks.
        for (const QUuid& id : {first, second}) writeTone(store::recordingsDirectory() + QLatin1Char('/') + platform::uuid::toText(id) + QStringLiteral(".m4a"));
        ASSERT_TRUE(store->createList(QStringLiteral("Kundengespräche"), QStringLiteral("manual"), records::ListRulesPayload::empty()).has_value());

        // The window and the settings scene hold the same store and runtime, so both must exist by
        // now and outlive them.
        window = std::make_unique<ui::MainWindow>(*store, runtime, nullptr, nullptr);
        scene = std::make_unique<app::SettingsScene>(*store, runtime);
        // The callback reads the scene pointer when it is called, not now. It must therefore not
        // run after TearDown has reset the scene.
        window->setSettingsOpener([this] { scene->open(); });
        window->resize(1280, 800);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle(50);
    }
    // Open dialogs are rejected first, so none is left standing over a window that is being
    // destroyed, and rejecting rather than accepting avoids saving their contents. The scene and
    // the window go before the base class cleans up, because both refer to the store.
    void TearDown() override {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(top); d && d->isVisible()) d->reject();
        settle();
        scene.reset();
        window.reset();
        LibraryTest::TearDown();
    }

    // Writes a mono sine of 220 Hz at 0.4 of full scale, computed for 44100 samples a second;
    // 88200 samples make two seconds, and 6.283 stands for two pi. A failed assertion leaves just
    // this helper, so SetUp goes on after it with the failure recorded.
    static void writeTone(const QString& path) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        platform::audio::AacWriterOptions options;
        options.channels = 1;
        auto writer = platform::audio::AacWriter::create(path, options);
        ASSERT_TRUE(writer.ok());
        std::vector<float> samples(44100 * 2);
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.4f * std::sin(6.283f * 220.0f * static_cast<float>(i) / 44100.0f);
        ASSERT_TRUE((*writer)->write(samples.data(), static_cast<int>(samples.size())));
        ASSERT_TRUE((*writer)->finish());
    }

    // Both files as they are now: the settings file and the store's contents.
    QString stored() {
        // Settings may still be held in memory, so they are written out before the file is read.
        // Without this a changed setting could be missed, or show up in a later comparison where
        // it does not belong.
        platform::Settings::shared().sync();
        QFile file(settingsFile);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        // Joining the settings text and the database dump lets one line-by-line comparison cover
        // both and name what changed.
        return QString::fromUtf8(file.readAll()) + testing_support::databaseDump(store::defaultStorePath());
    }

    // Turns the wheel over every choice shown in `top` (brought into view first), down and up,
    // without the focus and, a combo box, with it; each keeps its value. Returns what was turned.
    QStringList turnEveryChoice(QWidget* top) {
        QStringList turned;
        // A widget can have the keyboard focus only in the active window, and the focused round
        // below checks for it.
        top->activateWindow();
        settle();
        // A choice that did change may rebuild what is shown: each is held weakly.
        QList<QPointer<QWidget>> choices;
        // The choices are collected before the first turn, since the search also finds hidden ones
        // and the widget tree may change during the loop. Whether a choice is shown is decided
        // when its turn comes.
        for (QWidget* c : top->findChildren<QWidget*>())
            if (isChoice(c)) choices << c;
        for (const QPointer<QWidget>& c : choices) {
            // The search also returns children that are windows of their own, such as a dialog
            // whose parent is this window. Those are skipped here, and the tests turn the sheets
            // separately.
            if (!c || !c->isVisibleTo(top) || !c->isEnabled() || c->window() != top) continue;
            // Walks up to the nearest enclosing scroll area and stops there. A choice can count as
            // visible and still lie outside the part of the page that is scrolled into view.
            for (QWidget* p = c->parentWidget(); p && p != top; p = p->parentWidget())
                if (auto* area = qobject_cast<QScrollArea*>(p)) {
                    area->ensureWidgetVisible(c);
                    break;
                }
            settle();
            // Read after the events from scrolling are processed, so the comparison covers the
            // turns alone.
            const QString before = valueOf(c);
            for (const bool focused : {false, true}) {
                // A spin box or slider may turn once it has the focus, as the last test shows, so
                // the focused round is for combo boxes.
                if (focused && !qobject_cast<QComboBox*>(c)) continue;
                if (focused) {
                    // As after one click on the box and Escape.
                    c->setFocus(Qt::MouseFocusReason);
                    EXPECT_TRUE(c->hasFocus()) << nameOf(c).toStdString();
                } else if (QWidget* f = QApplication::focusWidget()) {
                    // Takes the focus from whichever widget has it, because showing a page can
                    // place it on the very choice about to be turned.
                    f->clearFocus();
                }
                // Noted before the turns, because the widget may be gone by the time the message
                // is built.
                const QString name = nameOf(c);
                // Two turns down, three up, one down. A box on the first of three entries that
                // took them would go to index 1, 2, 1, 0, stay at 0 and end at 1. The pointer is
                // tested before each turn, as an earlier one may have destroyed the widget.
                for (int notches : {-1, -1, 1, 1, 1, -1})
                    if (c) ui_testing::turnWheel(c, c->rect().center(), notches);
                settle();
                // A widget that disappeared counts as a failure too, since rebuilding the page
                // means that something reacted to the wheel.
                EXPECT_TRUE(c && valueOf(c) == before) << name.toStdString() << (focused ? " with the focus" : " without the focus") << ": "
                                                      << before.toStdString() << " -> " << (c ? valueOf(c).toStdString() : "(gone)");
                if (!c) break;
            }
            if (!c) continue;
            c->clearFocus();
            // A choice is listed once it has been through its rounds and still exists. The callers
            // use the list to make sure that the expected choices were really reached.
            turned << nameOf(c);
        }
        return turned;
    }
    // Finds a visible dialog by its exact title. It returns null if there is none, so callers can
    // either assert on it or poll until the sheet appears.
    QDialog* shownDialog(const QString& title) {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(top); d && d->isVisible() && d->windowTitle() == title) return d;
        return nullptr;
    }
    void chooseCategory(ui::settings::SettingsCategory category) {
        auto* list = ui_testing::findByName<QListWidget>(scene->window(), QStringLiteral("Kategorien"));
        ASSERT_NE(list, nullptr);
        // The position of the category in allCategories() is used as the row, so the list must
        // show the categories in that same order. The rectangle is in viewport coordinates, which
        // is why the click goes to the viewport and not to the list.
        const QRect r = list->visualItemRect(list->item(int(ui::settings::allCategories().indexOf(category))));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
        settle();
    }
    // Triggers the action directly instead of opening the menu, whose own event loop would block
    // the test. The text must match exactly, including the space and the ellipsis at its end, and
    // the entry must be in the menu before it is shown.
    void trigger(QToolButton* button, const QString& entry) {
        ASSERT_NE(button, nullptr);
        ASSERT_NE(button->menu(), nullptr);
        for (QAction* a : button->menu()->actions())
            if (a->text() == entry) {
                ASSERT_TRUE(a->isEnabled()) << entry.toStdString();
                a->trigger();
                settle(50);
                return;
            }
        // Does not stop the caller: a sheet expected from the missing entry is then waited for in
        // vain, and that wait fails as well.
        ADD_FAILURE() << "no entry " << entry.toStdString();
    }

    // Declared before the window and the scene, which use it, so it is destroyed after them.
    ui::RuntimeLink runtime;
    std::unique_ptr<ui::MainWindow> window;
    std::unique_ptr<app::SettingsScene> scene;
    QUuid first, second;
};

TEST_F(WheelOverChoices, EveryPageOfTheSettingsAndEveryStepOfTheSetupAssistant) {
    window->settingsAction()->trigger();
    settle(50);
    ASSERT_NE(scene->window(), nullptr);
    QStringList turned;
    for (ui::settings::SettingsCategory category : ui::settings::allCategories()) {
        chooseCategory(category);
        SCOPED_TRACE(ui::settings::title(category).toStdString());
        // Taken after the page has been opened, so anything that opening it stores is not blamed
        // on the wheel.
        const QString before = stored();
        turned += turnEveryChoice(scene->window());
        EXPECT_EQ(ui_testing::changedLines(before, stored()), QStringList());
    }
    // A page that shows no choice would pass the loop above without testing anything. These names
    // show that the important ones were found and turned.
    for (const char* name : {"Hauptmodell", "Anbieter und Modell", "Reasoning", "Beim Start anzeigen", "Aufnahme"})
        EXPECT_TRUE(turned.contains(QString::fromUtf8(name))) << name << " was turned: " << turned.join(", ").toStdString();

    // The list sheet of the organisation page.
    chooseCategory(ui::settings::SettingsCategory::organization);
    auto* add = ui_testing::findVisible<QAbstractButton>(QStringLiteral("Smarte Liste hinzufügen"));
    ASSERT_NE(add, nullptr);
    QTest::mouseClick(add, Qt::LeftButton, {}, add->rect().center());
    settle(50);
    QDialog* list = shownDialog(QStringLiteral("Neue Liste"));
    ASSERT_NE(list, nullptr);
    {
        const QString before = stored();
        // At least one choice must have been turned, or the comparison below would say nothing
        // about the wheel.
        EXPECT_FALSE(turnEveryChoice(list).isEmpty());
        list->reject();
        settle();
        // Compared after the sheet is rejected, so this also covers that cancelling it creates no
        // list.
        EXPECT_EQ(ui_testing::changedLines(before, stored()), QStringList());
    }

    // The setup assistant, each of its four steps.
    chooseCategory(ui::settings::SettingsCategory::backend);
    auto* again = ui_testing::findVisible<QAbstractButton>(QStringLiteral("Einrichtung erneut anzeigen"));
    ASSERT_NE(again, nullptr);
    QTest::mouseClick(again, Qt::LeftButton, {}, again->rect().center());
    settle(50);
    auto* steps = ui_testing::findVisible<ui::kit::SegmentedPicker>(QStringLiteral("Einrichtungsschritt"));
    ASSERT_NE(steps, nullptr);
    // The assistant is reached through the step picker inside it, so its title does not matter
    // here.
    QWidget* assistant = steps->window();
    QStringList inAssistant;
    for (const char* step : {"pairing", "recordings", "transcription", "languageModel"}) {
        SCOPED_TRACE(step);
        // The step is changed before the state is noted, so whatever the change itself stores
        // stays out of the comparison.
        QTest::mouseClick(steps->button(QString::fromLatin1(step)), Qt::LeftButton);
        settle(50);
        const QString before = stored();
        inAssistant += turnEveryChoice(assistant);
        EXPECT_EQ(ui_testing::changedLines(before, stored()), QStringList());
    }
    // The names are gathered over the four steps, so it does not matter which step shows which of
    // them.
    for (const char* name : {"Hauptmodell", "Anbieter", "Modell"})
        EXPECT_TRUE(inAssistant.contains(QString::fromUtf8(name))) << name << " was turned: " << inAssistant.join(", ").toStdString();
}

TEST_F(WheelOverChoices, TheMainWindowItsSheetsAndTheDetailViewWithItsSheets) {
    // "Aufnahmeeinstellungen" of the capture bar, and the new-list sheet.
    for (const auto& [open, title] : std::initializer_list<std::pair<std::function<void()>, QString>>{
             {[&] { window->captureDesk().requestCaptureSettings(); }, QStringLiteral("Aufnahmeeinstellungen")},
             {[&] { window->state().requestNewList(); }, QStringLiteral("Neue Liste")}}) {
        SCOPED_TRACE(title.toStdString());
        // Noted before the sheet opens, unlike on the settings pages, so opening, turning and
        // cancelling together must leave no trace.
        const QString before = stored();
        open();
        settle(50);
        // Reached only if the request returns while the sheet is still open; a sheet run in its
        // own event loop would stop the test before this line.
        QDialog* sheet = shownDialog(title);
        ASSERT_NE(sheet, nullptr);
        EXPECT_FALSE(turnEveryChoice(sheet).isEmpty());
        sheet->reject();
        settle(50);
        EXPECT_EQ(ui_testing::changedLines(before, stored()), QStringList());
    }

    // The detail view, section by section, with its inspector.
    runtime.setSelectedRecordingID(first);
    settle(100);
    ui::detail::RecordingDetailView* view = window->detailView();
    ASSERT_NE(view, nullptr);
    QStringList turned;
    for (const QString& section : {ui::detail::section::summary, ui::detail::section::notes, ui::detail::section::transcript,
                                   ui::detail::section::chat, ui::detail::section::tasks, ui::detail::section::versions}) {
        SCOPED_TRACE(section.toStdString());
        view->state().selectSection(section);
        settle(100);
        const QString before = stored();
        // Turns the choices of the whole window and not just those of the section, so the ones
        // outside the detail view are covered again with every section.
        turned += turnEveryChoice(window.get());
        settle(1000);  // longer than every debounced save
        EXPECT_EQ(ui_testing::changedLines(before, stored()), QStringList());
    }
    EXPECT_TRUE(turned.contains(QStringLiteral("Audiospur auswählen"))) << turned.join(", ").toStdString();

    // Its sheets: the capture settings, the audio edit and the appointment's editor.
    view->state().selectSection(ui::detail::section::transcript);
    settle(100);
    // Opens a sheet, turns its choices, rejects it and compares what is stored. It returns nothing
    // because the fatal assertions need that, and such a failure ends just this sheet, so the
    // following ones are still tried.
    const auto sheetOf = [&](const std::function<void()>& open, const QString& title) {
        SCOPED_TRACE(title.toStdString());
        const QString before = stored();
        open();
        QDialog* sheet = nullptr;
        // The sheet may appear some time after the request, so it is polled for, and the condition
        // also keeps the pointer it found.
        ASSERT_TRUE(testing_support::pumpUntil([&] { return (sheet = shownDialog(title)) != nullptr; }, 10000));
        settle(50);
        EXPECT_FALSE(turnEveryChoice(sheet).isEmpty());
        sheet->reject();
        settle(50);
        EXPECT_EQ(ui_testing::changedLines(before, stored()), QStringList());
    };
    // The menu entry ends in an ellipsis, while the title of the sheet it opens does not.
    sheetOf([&] { trigger(ui_testing::findVisible<QToolButton>(QStringLiteral("Aktionen")), QStringLiteral("Aufnahmeeinstellungen …")); },
            QStringLiteral("Aufnahmeeinstellungen"));
    sheetOf([&] { trigger(ui_testing::findVisible<QToolButton>(QStringLiteral("Audiospur bearbeiten oder Audiofassung wählen")),
                          QStringLiteral("Audio bearbeiten …")); },
            QStringLiteral("Audio bearbeiten"));
    view->state().selectSection(ui::detail::section::tasks);
    settle(100);
    sheetOf([&] {
        // The button's name contains the title of the appointment made in SetUp, so the two texts
        // have to be changed together.
        auto* edit = ui_testing::findVisible<QPushButton>(QStringLiteral("Bearbeiten: Termin mit dem Fliesenleger"));
        ASSERT_NE(edit, nullptr);
        edit->click();
    },
            QStringLiteral("Termin"));
}

// The rule itself: a spin box or slider turns only with the focus and the pointer over it; a
// combo box never; a wheel they do not take scrolls the area under them.
TEST_F(WheelOverChoices, ASpinBoxOrSliderTurnsOnlyWithTheFocusAndAComboBoxNever) {
    QDialog dialog(window.get());
    auto* area = new QScrollArea(&dialog);
    area->setGeometry(0, 0, 400, 300);
    auto* page = new QWidget;
    // The page is 1200 high in an area of 300, so there is plenty of room to scroll and the bar
    // can show where a refused turn went.
    page->resize(380, 1200);
    auto* box = new QComboBox(page);
    box->addItems({QStringLiteral("eins"), QStringLiteral("zwei"), QStringLiteral("drei")});
    box->setGeometry(10, 40, 200, 30);
    auto* spin = new QSpinBox(page);
    spin->setRange(0, 100);
    // The middle of the range leaves room in both directions, so an accepted turn has to show. The
    // same holds for the slider, while the combo box stands on its first entry and could move
    // down.
    spin->setValue(50);
    spin->setGeometry(10, 100, 200, 30);
    auto* slider = new QSlider(Qt::Horizontal, page);
    slider->setRange(0, 100);
    slider->setValue(50);
    slider->setGeometry(10, 160, 200, 30);
    area->setWidget(page);
    // A sibling of the scroll area and not part of its page, so a turn it refuses has nothing to
    // scroll.
    auto* outside = new QComboBox(&dialog);
    outside->addItems({QStringLiteral("a"), QStringLiteral("b")});
    outside->setGeometry(0, 310, 200, 30);
    dialog.resize(400, 360);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.activateWindow();
    settle();
    QScrollBar* bar = area->verticalScrollBar();

    for (QWidget* w : {static_cast<QWidget*>(box), static_cast<QWidget*>(spin), static_cast<QWidget*>(slider)}) {
        SCOPED_TRACE(nameOf(w).toStdString());
        bar->setValue(0);
        w->clearFocus();
        const QString before = valueOf(w);
        // Uses the default turn, which has to go down: the bar stands at 0 and could not move the
        // other way.
        ui_testing::turnWheel(w, w->rect().center());
        settle();
        EXPECT_EQ(valueOf(w), before) << "without the focus";
        EXPECT_GT(bar->value(), 0) << "the area scrolls on";
        // Back to the top before the second turn, so the widget lies under the pointer position
        // again.
        bar->setValue(0);
        settle();
        w->setFocus(Qt::MouseFocusReason);
        ui_testing::turnWheel(w, w->rect().center());
        settle();
        if (w == box) EXPECT_EQ(valueOf(w), before) << "a combo box never";
        else EXPECT_NE(valueOf(w), before) << "with the focus and the pointer over it";
    }
    outside->setFocus(Qt::MouseFocusReason);
    ui_testing::turnWheel(outside, outside->rect().center());
    settle();
    EXPECT_EQ(outside->currentIndex(), 0) << "a combo box outside a scroll area neither";
    // This is a plain QComboBox that the test registers nowhere, so the rule has to reach it by
    // itself.
    EXPECT_TRUE(ui::kit::wheelGuarded(outside));
}

}  // namespace
