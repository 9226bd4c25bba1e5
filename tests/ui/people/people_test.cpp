// The people views: the sheet that names a speaker (its search, mark and new-name rules), the
// card of speaking shares (its rounding and lines), and the directory of people over a real
// store, a real people list and real voice profiles behind an in-memory keychain.

#include "common/memory_keychain.h"
#include "common/testing.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "speakers/held_profile_service.h"
#include "speakers/profile_service.h"
#include "speakers/profile_store.h"
#include "speakers/profiler_settings.h"
#include "store/library_store.h"
#include "ui/common/ui_testing.h"
#include "ui/people/speaker_assignment_sheet.h"
#include "ui/people/speaker_directory.h"
#include "ui/people/speaker_statistics_card.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <atomic>
#include <gtest/gtest.h>

using store::LibraryStore;

using ui_testing::findVisible;

// Lets a failed comparison print the text readably. It stands outside the unnamed namespace
// because googletest finds it by argument-dependent lookup, which searches the namespace of
// QString, the global one.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Handles pending events and then the deferred deletions, which processEvents() alone does not
// carry out when no event loop is running. It goes round three times because handling one event
// may post another.
void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Saves a picture to look at, and does so only when QBC_SHOTS_DIR is set; otherwise it returns an
// empty string. A failed save fails no test.
QString shot(QWidget& w, const QString& name) {
    const QString dir = qEnvironmentVariable("QBC_SHOTS_DIR");
    if (dir.isEmpty()) return {};
    QDir().mkpath(dir);
    const QString file = QDir(dir).filePath(name + QStringLiteral(".png"));
    w.grab().save(file);
    return file;
}

// Three near spellings: with the accent dropped, "Müller" becomes "muller", which is also inside
// "Müllerová" but not inside "Mueller".
const QStringList kMuellers{QStringLiteral("Müller"), QStringLiteral("Mueller"), QStringLiteral("Anna Müllerová")};

}  // namespace

// ---- Assignment sheet ------------------------------------------------------------------------

TEST(SpeakerAssignmentRules, SearchIgnoresCaseAndAccentsAndKeepsOrder) {
    // The search text is trimmed and folded before it is compared. "muller" therefore finds both
    // names with ü, "MUEL" finds just the one spelled with ue, and blanks alone count as no search
    // and keep the whole list.
    const QList<std::pair<QString, QStringList>> cases{
        {QStringLiteral(" müller "), {QStringLiteral("Müller"), QStringLiteral("Anna Müllerová")}},
        {QStringLiteral("muller"), {QStringLiteral("Müller"), QStringLiteral("Anna Müllerová")}},
        {QStringLiteral("MUEL"), {QStringLiteral("Mueller")}},
        {QStringLiteral("   "), kMuellers},
        {QStringLiteral("anna"), {QStringLiteral("Anna Müllerová")}},
        {QStringLiteral("xyz"), {}},
    };
    for (const auto& [search, shown] : cases)
        EXPECT_EQ(ui::people::filteredSpeakerNames(kMuellers, search), shown) << search.toStdString();
    // A match may start in the middle of a word: "anna" is found inside "Johanna".
    EXPECT_EQ(ui::people::filteredSpeakerNames({QStringLiteral("Johanna")}, QStringLiteral("anna")), QStringList{QStringLiteral("Johanna")});
}

TEST(SpeakerAssignmentRules, CurrentMarkAndNewNames) {
    // The mark uses the same loose comparison as the search, so "José" is marked when the present
    // name is "Jose". An absent name and an empty one both mark nothing.
    EXPECT_TRUE(ui::people::isCurrentSpeakerName(QStringLiteral("José"), QStringLiteral("Jose")));
    EXPECT_FALSE(ui::people::isCurrentSpeakerName(QStringLiteral("José"), std::nullopt));
    EXPECT_FALSE(ui::people::isCurrentSpeakerName(QStringLiteral("José"), QString()));
    const QStringList known{QStringLiteral("Anna"), QStringLiteral("Bernd")};
    // A name may be added when, trimmed and folded, it is neither empty nor equal to a known one.
    // "Ánna" folds to "anna" and is refused, while "Anna Maria" merely begins like a known name
    // and is allowed.
    const QList<std::pair<QString, bool>> cases{{QStringLiteral(" anna "), false}, {QStringLiteral("Ánna"), false}, {QStringLiteral("Anna Maria"), true},
                                                {QStringLiteral(" Ben "), true},   {QStringLiteral("   "), false},  {QString(), false}};
    for (const auto& [name, allowed] : cases) EXPECT_EQ(ui::people::canAddSpeakerName(name, known), allowed) << name.toStdString();
}

// Opens the sheet on a host window and writes each of its callbacks into `calls` as a word and a
// name, so a test compares one list to see what was called, with which name and how often.
class AssignmentSheetTest : public ::testing::Test {
public:
    // May be called several times in a test. Replacing the host destroys the previous one together
    // with its sheet, so later searches for visible widgets cannot hit an old sheet. `calls` is
    // not cleared here; a test does that itself between rounds.
    ui::people::SpeakerAssignmentSheet* open(const std::optional<QString>& current, const QStringList& names) {
        host = std::make_unique<QWidget>();
        host->resize(600, 600);
        host->show();
        ui::people::SpeakerAssignmentSheet::Actions actions;
        actions.choose = [this](const QString& n) { calls << QStringLiteral("choose ") + n; };
        actions.create = [this](const QString& n) { calls << QStringLiteral("create ") + n; };
        actions.remove = [this] { calls << QStringLiteral("remove"); };
        sheet = new ui::people::SpeakerAssignmentSheet(host.get(), QStringLiteral("SPEAKER_01"), current, names, std::move(actions));
        // Closing deletes the sheet, so after a close the tests accept either a null pointer or a
        // hidden sheet.
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->present();
        settle();
        return sheet;
    }
    // The sheet's callbacks write to `calls`, which is declared after the host and so would be
    // destroyed before it. Dropping the host here takes the sheet away while `calls` still exists.
    void TearDown() override { host.reset(); }

    std::unique_ptr<QWidget> host;
    // Turns null by itself when the sheet is deleted, by its own close or along with the host.
    QPointer<ui::people::SpeakerAssignmentSheet> sheet;
    QStringList calls;
};

TEST_F(AssignmentSheetTest, ChoosingAddingAndRemoving) {
    open(QStringLiteral("Jose"), {QStringLiteral("Anna"), QStringLiteral("José")});
    EXPECT_EQ(sheet->size(), QSize(460, 520));
    EXPECT_NE(findVisible(QStringLiteral("Wähle einen vorhandenen Namen für SPEAKER_01 oder lege einen neuen an.")), nullptr);
    auto* list = findVisible<QListWidget>(QStringLiteral("Vorhandene Sprecher"));
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->item(0)->icon().isNull());
    EXPECT_FALSE(list->item(1)->icon().isNull());  // José is the present name

    // A known name hidden by the search still counts as existing.
    QTest::keyClicks(findVisible<QLineEdit>(QStringLiteral("Vorhandene Sprecher suchen")), QStringLiteral("jos"));
    // "Anna" is now hidden from the list, which sets up the next step: typing " anna " must still
    // be refused, so the check has to use the full list of names and not the shown one.
    EXPECT_EQ(sheet->shownNames(), QStringList{QStringLiteral("José")});
    auto* add = findVisible<QPushButton>(QStringLiteral("Hinzufügen"));
    auto* field = findVisible<QLineEdit>(QStringLiteral("Neuen Sprechernamen eingeben"));
    QTest::keyClicks(field, QStringLiteral(" anna "));
    EXPECT_FALSE(add->isEnabled());
    field->clear();
    QTest::keyClicks(field, QStringLiteral(" Ben "));
    EXPECT_TRUE(add->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);  // Return adds nothing
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(sheet && sheet->isVisible());
    add->click();
    // The name arrives trimmed: " Ben " was typed and "Ben" is passed on. The list also proves
    // that the button called nothing else.
    EXPECT_EQ(calls, QStringList{QStringLiteral("create Ben")});
    // The deletion after the close is deferred, so it takes a round of events before the pointer
    // can turn null.
    settle();
    EXPECT_TRUE(!sheet || !sheet->isVisible());

    calls.clear();
    open(QStringLiteral("Jose"), {QStringLiteral("Anna"), QStringLiteral("José")});
    auto* l = findVisible<QListWidget>(QStringLiteral("Vorhandene Sprecher"));
    // Item views receive the mouse on their viewport, and visualItemRect() is given in its
    // coordinates. A click sent to the list widget itself would not reach the row.
    QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, l->visualItemRect(l->item(1)).center());
    EXPECT_EQ(calls, QStringList{QStringLiteral("choose José")});

    calls.clear();
    open(QStringLiteral(" "), {});  // blanks only: still a name that can be taken away
    // With no names at all the list shows the same message as a search without a match.
    EXPECT_NE(findVisible(QStringLiteral("Keine passenden Sprecher")), nullptr);
    findVisible<QPushButton>(QStringLiteral("Zuordnung entfernen"))->click();
    EXPECT_EQ(calls, QStringList{QStringLiteral("remove")});
}

TEST_F(AssignmentSheetTest, CancelAndEscapeCallNothing) {
    // No name and an empty name are treated alike: there is nothing to take away, so the button
    // for removing is not offered. This differs from the blank name in the test above, which can
    // be removed.
    for (const std::optional<QString>& current : {std::optional<QString>(), std::optional<QString>(QString())}) {
        open(current, kMuellers);
        EXPECT_EQ(findVisible(QStringLiteral("Zuordnung entfernen")), nullptr);
        // A half-typed name must be dropped by Escape, not created.
        QTest::keyClicks(findVisible<QLineEdit>(QStringLiteral("Neuen Sprechernamen eingeben")), QStringLiteral("Neu"));
        QTest::keyClick(sheet, Qt::Key_Escape);
        settle();
        EXPECT_TRUE(!sheet || !sheet->isVisible());
    }
    open(QStringLiteral("Anna"), kMuellers);
    findVisible<QPushButton>(QStringLiteral("Abbrechen"))->click();
    settle();
    // One check at the end covers both Escape rounds and the Cancel click, since nothing clears
    // the log in between.
    EXPECT_TRUE(calls.isEmpty());
}

// ---- Statistics card -------------------------------------------------------------------------

TEST(SpeakerStatisticsTexts, RoundingAndLines) {
    // Shares are rounded to whole percents with halves going up: 0.005 is 0.5 percent and shows
    // 1%, 0.0049 shows 0%, and 0.125 is 12.5 percent and shows 13%.
    const QList<std::pair<double, QString>> shares{{0.005, QStringLiteral("1%")}, {0.0049, QStringLiteral("0%")}, {0.125, QStringLiteral("13%")},
                                                   {0.5, QStringLiteral("50%")},  {1.0, QStringLiteral("100%")}, {0, QStringLiteral("0%")}};
    for (const auto& [share, text] : shares) EXPECT_EQ(ui::people::speakerSharePercent(share), text) << share;

    speakers::SpeakerTimeMetric m;
    // 754 seconds are 12:34, and 754 / 12 = 62.8 seconds a turn, rounded to 1:03.
    m.seconds = 754;
    m.turns = 12;
    EXPECT_EQ(ui::people::speakerDetailLine(m), QStringLiteral("12:34 · 12 Beiträge · Ø 1:03"));
    // From one hour on the time gains an hour part. With no turns the average is 0:00 rather than
    // a division by zero.
    m.seconds = 3600;
    m.turns = 0;
    EXPECT_EQ(ui::people::speakerDetailLine(m), QStringLiteral("1:00:00 · 0 Beiträge · Ø 0:00"));
    // 3599.4 rounds down to 3599 seconds, so the text stays at 59:59 and does not tip over to
    // 1:00:00. A single turn takes the singular "Beitrag".
    m.seconds = 3599.4;
    m.turns = 1;
    EXPECT_EQ(ui::people::speakerDetailLine(m), QStringLiteral("59:59 · 1 Beitrag · Ø 59:59"));

    QList<speakers::SpeakerTopicMetric> topics;
    // Five topics in falling order of share; the line below names the first three and leaves out D
    // and E.
    for (const auto& [title, share] : QList<std::pair<QString, double>>{
             {QStringLiteral("A"), 0.4}, {QStringLiteral("B"), 0.25}, {QStringLiteral("C"), 0.1}, {QStringLiteral("D"), 0.05}, {QStringLiteral("E"), 0.01}})
        topics << speakers::SpeakerTopicMetric{title, title, 0, share};
    EXPECT_EQ(ui::people::speakerTopicsLine(topics), QStringLiteral("Themen: A (40%) · B (25%) · C (10%)"));
    EXPECT_EQ(ui::people::speakerTopicsLine({}), QString());
}

TEST(SpeakerStatisticsCardView, StatesOfTheCard) {
    using Card = ui::people::SpeakerStatisticsCard;
    // A card that has been given no statistics yet says that they are being calculated, which is a
    // different state from statistics without any speaker.
    Card card(Card::Style::card);
    card.resize(360, 420);
    card.show();
    EXPECT_NE(findVisible(QStringLiteral("Sprecherstatistik wird berechnet …")), nullptr);
    EXPECT_NE(findVisible(QStringLiteral("Sprechanteile")), nullptr);

    speakers::TranscriptSpeakerStatistics none;
    // Set to more than zero on purpose: without a named speaker the card shows its explanation and
    // no line for the unassigned time, even though there are 30 seconds of it.
    none.unassignedSeconds = 30;
    none.overlapSeconds = 5;
    card.setStatistics(none);
    settle();
    EXPECT_NE(findVisible(QStringLiteral("Für dieses Transkript sind noch keine benannten Sprecher mit Zeitangaben verfügbar.")), nullptr);
    EXPECT_EQ(findVisible(QStringLiteral("Nicht zugeordnet: 0:30")), nullptr);

    speakers::TranscriptSpeakerStatistics s;
    // The shares fit the times: 754 + 462 = 1216 seconds, of which Anna has 62 percent and Ben 38.
    s.speakers = {{QStringLiteral("anna"), QStringLiteral("Anna"), 754, 12, 0.62, 0}, {QStringLiteral("ben"), QStringLiteral("Ben"), 462, 9, 0.38, 0}};
    s.topicSeconds.insert(QStringLiteral("anna"), {{QStringLiteral("x"), QStringLiteral("Planung"), 0, 0.4}, {QStringLiteral("y"), QStringLiteral("Budget"), 0, 0.25}});
    // Whether the line appears depends on the raw value and not on its rounded text. 0.4 seconds
    // is above zero and shows as 0:00, while an overlap of exactly zero gets no line.
    s.unassignedSeconds = 0.4;
    s.overlapSeconds = 0;
    card.setStatistics(s);
    settle();
    EXPECT_EQ(findVisible<QLabel>(QStringLiteral("Anteil Anna"))->text(), QStringLiteral("62%"));
    EXPECT_EQ(findVisible<QLabel>(QStringLiteral("Sprechzeit Anna"))->text(), QStringLiteral("12:34 · 12 Beiträge · Ø 1:03"));
    EXPECT_EQ(findVisible<QLabel>(QStringLiteral("Themen Anna"))->text(), QStringLiteral("Themen: Planung (40%) · Budget (25%)"));
    // Ben has no entry among the topics, so his row has no topics label at all rather than an
    // empty one.
    EXPECT_EQ(findVisible(QStringLiteral("Themen Ben")), nullptr);
    EXPECT_NE(findVisible(QStringLiteral("Nicht zugeordnet: 0:00")), nullptr);
    EXPECT_EQ(findVisible(QStringLiteral("Erkannte Überschneidungen: 0:00 · separat ausgewiesen")), nullptr);
    shot(card, QStringLiteral("statistics-card"));

    Card inlined(Card::Style::inlined);
    inlined.show();
    settle();
    // The labels are counted inside this card because the first card is still on screen with the
    // same heading, and a search over the visible widgets would find that one.
    int titles = 0;
    for (auto* l : inlined.findChildren<QLabel*>())
        if (l->text() == QStringLiteral("Sprechanteile")) ++titles;
    EXPECT_EQ(titles, 0);
}

// ---- Directory -------------------------------------------------------------------------------

TEST(SpeakerDirectoryRules, EntriesMergeByNameKeyAndSortIgnoringCase) {
    // The two durations sit on either side of the rounding limit: 12.5 seconds show as 13 and
    // 12.49 as 12.
    const QUuid a = QUuid::createUuid();
    records::SpeakerDirectoryPayload rene{QStringLiteral("Rene"), 12.5, 3, {a}, {QStringLiteral("Planung")}};
    records::SpeakerDirectoryPayload clara{QStringLiteral("clara"), 12.49, 1, {}, {}};
    // "rené" from the people list has the same key as "Rene" from the transcripts, so the two
    // become one entry with the transcripts' spelling and counts. "Bernd" and "anna" occur in the
    // list alone and get zeros.
    const auto entries = ui::people::speakerDirectoryEntries({rene, clara}, {QStringLiteral("rené"), QStringLiteral("Bernd"), QStringLiteral("anna")});
    QStringList names;
    for (const auto& e : entries) names << e.name;
    EXPECT_EQ(names, (QStringList{QStringLiteral("anna"), QStringLiteral("Bernd"), QStringLiteral("clara"), QStringLiteral("Rene")}));
    // Each of the three counts picks its own singular or plural: one recording is "Aufnahme",
    // while none is "Aufnahmen".
    EXPECT_EQ(ui::people::speakerCountsLine(entries[3]), QStringLiteral("13 Sekunden · 3 Beiträge · 1 Aufnahme"));
    EXPECT_EQ(ui::people::speakerCountsLine(entries[2]), QStringLiteral("12 Sekunden · 1 Beitrag · 0 Aufnahmen"));
    EXPECT_EQ(ui::people::speakerCountsLine(entries[0]), QStringLiteral("0 Sekunden · 0 Beiträge · 0 Aufnahmen"));
}

// Runs the directory view over a real store file, with settings in a temporary folder and keys in
// memory. The two voice-profile operations are replaced by functions that log to `calls` and
// answer with what the test has set, so a test can see whether, and with which names, the view
// reached for the profiles.
class DirectoryTest : public ::testing::Test {
public:
    void SetUp() override {
        // The texts under test are German, so the default locale is fixed and does not depend on
        // the machine.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        platform::Settings::useFile(folder.file(QStringLiteral("settings.ini")));
        keychain = testing_support::useInMemoryKeychain();
        // The store lives at the default path, so a file left by an earlier test is removed before
        // the container is opened.
        QFile::remove(store::defaultStorePath());
        auto c = store::openContainer();
        ASSERT_TRUE(c.ok()) << c.errorMessage().toStdString();
        store = std::make_unique<LibraryStore>(*c);
        profiles.rename = [this](QString o, QString n) -> QCoro::Task<platform::Status> {
            // The brackets make leading and trailing blanks visible in the log; the test of
            // renaming relies on that. The answer is read when the call happens, so a test may
            // change it after the view is open.
            calls << QStringLiteral("rename [%1] [%2]").arg(o, n);
            co_return renameResult;
        };
        profiles.remove = [this](QString n) -> QCoro::Task<platform::Expected<bool>> {
            calls << QStringLiteral("remove [%1]").arg(n);
            // An error text makes the removal fail; while it is empty, `hadProfile` is the answer
            // and decides what the closing message says about a stored profile.
            if (!removeError.isEmpty()) co_return platform::fail(removeError);
            co_return hadProfile;
        };
    }
    // The order matters: the view uses the store and goes first, and the store is let go before
    // its file is removed.
    void TearDown() override {
        view.reset();
        // Work still on the profile service would write into the next test's settings.
        while (speakers::ProfileService::shared().pendingOperations() > 0) QThread::msleep(2);
        store.reset();
        QFile::remove(store::defaultStorePath());
    }
    // The events of the moment, and the voice-profile work the directory waits for.
    void settle() {
        // Waits for background work for up to ten seconds and then fails the test instead of
        // hanging. The view is checked for null because it may not be open. A test that holds the
        // profile service must call the global settle() instead, or it would wait here until the
        // limit.
        QElapsedTimer waited;
        waited.start();
        ::settle();
        while (view && view->directory().isBusy() && waited.elapsed() < 10'000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            ::settle();
        }
        ASSERT_FALSE(view && view->directory().isBusy()) << "the voice-profile work did not end";
    }
    // A completed recording in which the label S1 is `name` for `seconds`.
    QUuid addRecording(const QString& title, const QString& name, double seconds, const QString& status = QStringLiteral("completed"),
                       bool named = true) {
        // The id also serves as the file name, so no two recordings share one.
        const QUuid id = QUuid::createUuid();
        // The counter moves every start one hour on, so recordings of the same test never begin at
        // the same moment.
        const QDateTime start = QDateTime::fromSecsSinceEpoch(1'735'725'600 + count++ * 3600, Qt::UTC);
        store::RecordingEntity r(id, std::nullopt, start, start.addSecs(600), id.toString(QUuid::WithoutBraces) + QStringLiteral(".m4a"), std::nullopt,
                          QStringLiteral("mac"), title);
        r.setStatus(status);
        r.setLifecycleState(QStringLiteral("active"));
        // Unnamed, the label itself is what the transcript shows (as the diarization leaves it).
        if (named) r.setSpeakerNamesJSON(LibraryStore::encodeSpeakerNamesJSON({{QStringLiteral("S1"), name}}));
        // One segment from 0 to `seconds`, so a recording adds exactly that many seconds and one
        // contribution to its speaker. The sums in the tests build on this.
        records::TranscriptSegmentPayload s;
        s.model = QStringLiteral("m1");
        s.start = 0;
        s.end = seconds;
        s.text = QStringLiteral("Text");
        s.speaker = named ? QStringLiteral("S1") : name;
        r.setSegmentsJSON(*LibraryStore::encodeSegmentsJSON({s}));
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this
        // function must return the id.
        EXPECT_TRUE(store->context().insert(r));
        EXPECT_TRUE(store->save().ok());
        return id;
    }
    // The profile operations are handed over here, so a test that wants others has to replace
    // `profiles` before it calls this. Opening ids of recordings are collected in `opened`.
    ui::people::SpeakerDirectoryView& open(bool embedded = true) {
        view = std::make_unique<ui::people::SpeakerDirectoryView>(*store, embedded, [this](const QUuid& id) { opened << id; }, nullptr, profiles);
        view->resize(700, 520);
        view->show();
        settle();
        return *view;
    }
    // Reads the directory's entries, not the widgets, so it gives the order and spelling of the
    // rows without depending on the layout.
    QStringList rowNames() const {
        QStringList names;
        for (const auto& e : view->directory().entries()) names << e.name;
        return names;
    }
    // Message boxes are windows of their own, so the search runs over the top-level widgets and
    // not below the view. It returns null when none is visible.
    QMessageBox* alert() const {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
        return nullptr;
    }
    // Presses a button of the open alert by its text and then waits for the work this starts. A
    // missing alert or button fails the test here.
    void answer(const QString& button) {
        QMessageBox* box = alert();
        ASSERT_NE(box, nullptr);
        for (QAbstractButton* b : box->buttons())
            if (b->text() == button) {
                b->click();
                settle();
                return;
            }
        FAIL() << "no button " << button.toStdString();
    }

    // Declared first and so destroyed last: the folder with the settings file outlasts the store
    // and the view.
    testing_support::TempFolder folder;
    std::shared_ptr<testing_support::InMemoryKeychain> keychain;
    std::unique_ptr<LibraryStore> store;
    std::unique_ptr<ui::people::SpeakerDirectoryView> view;
    ui::people::VoiceProfileOperations profiles;
    QStringList calls;
    platform::Status renameResult;
    QString removeError;
    bool hadProfile = false;
    QList<QUuid> opened;
    int count = 0;
};

TEST_F(DirectoryTest, AnEmptyLibraryShowsThePanelOnly) {
    // Opened on its own, the view needs a button to close it; embedded in a window it has none, as
    // the second half checks.
    open(false);
    EXPECT_NE(findVisible(QStringLiteral("Noch keine Sprecher")), nullptr);
    EXPECT_NE(findVisible(QStringLiteral("Fertig")), nullptr);
    EXPECT_NE(findVisible(QStringLiteral("Person hinzufügen")), nullptr);
    view.reset();
    open(true);
    EXPECT_EQ(findVisible(QStringLiteral("Fertig")), nullptr);
    EXPECT_NE(findVisible(QStringLiteral("Person hinzufügen")), nullptr);
}

TEST_F(DirectoryTest, RowsComeFromTranscriptsAndThePeopleList) {
    const QUuid planning = addRecording(QStringLiteral("Planung"), QStringLiteral("Rene"), 12.5);
    addRecording(QStringLiteral("Noch offen"), QStringLiteral("Otto"), 30, QStringLiteral("queued"));  // not completed: not counted
    // Fills the people list. "rené" has the same key as the transcript's "Rene" and must not add a
    // second row.
    speakers::normalizePersonNames({QStringLiteral("rené"), QStringLiteral("clara"), QStringLiteral("Bernd")});
    open();
    EXPECT_EQ(rowNames(), (QStringList{QStringLiteral("Bernd"), QStringLiteral("clara"), QStringLiteral("Rene")}));
    EXPECT_EQ(findVisible<QLabel>(QStringLiteral("Umfang: Rene"))->text(), QStringLiteral("13 Sekunden · 1 Beitrag · 1 Aufnahme"));
    EXPECT_EQ(findVisible<QLabel>(QStringLiteral("Umfang: clara"))->text(), QStringLiteral("0 Sekunden · 0 Beiträge · 0 Aufnahmen"));
    findVisible<QToolButton>(QStringLiteral("Aufnahme öffnen: Planung"))->click();
    EXPECT_EQ(opened, QList<QUuid>{planning});
    shot(*view, QStringLiteral("people"));
    // Compares the whole view with a stored picture, so a change to its look at this size and with
    // these rows has to be matched by a new reference.
    EXPECT_TRUE(ui_testing::matchesReference(view->grab().toImage(), QStringLiteral("docs/people.png")));
}

TEST_F(DirectoryTest, AddingAPersonThroughTheEditor) {
    open();
    findVisible<QToolButton>(QStringLiteral("Person hinzufügen"))->click();
    settle();
    auto* name = findVisible<QLineEdit>(QStringLiteral("Name"));
    ASSERT_NE(name, nullptr);
    auto* save = findVisible<QPushButton>(QStringLiteral("Sichern"));
    QTest::keyClicks(name, QStringLiteral("   "));
    EXPECT_FALSE(save->isEnabled());
    // The field already holds three blanks, so the full text is "   Ben  "; what gets stored is
    // "Ben".
    QTest::keyClicks(name, QStringLiteral("Ben  "));
    QTest::keyClick(name, Qt::Key_Return);  // "Sichern" is the default
    settle();
    EXPECT_EQ(speakers::speakerProfilerPeople(), QStringList{QStringLiteral("Ben")});
    EXPECT_EQ(rowNames(), QStringList{QStringLiteral("Ben")});
    EXPECT_TRUE(calls.isEmpty());  // adding leaves the voice profiles alone

    view->directory().startAdding();
    // An empty old name means adding. "BEN" has the same key as "Ben", so no second person appears
    // and the first spelling stays.
    view->directory().saveName(QString(), QStringLiteral("BEN"));
    EXPECT_EQ(speakers::speakerProfilerPeople(), QStringList{QStringLiteral("Ben")});
}

TEST_F(DirectoryTest, RenamingPassesTheOldNameAsItWas) {
    addRecording(QStringLiteral("Planung"), QStringLiteral(" Anna"), 20);
    open();
    ASSERT_EQ(rowNames().size(), 1);
    // The old name is passed exactly as the transcripts hold it, with its leading blank, because
    // it has to match what is stored. The new name is trimmed.
    view->directory().saveName(QStringLiteral(" Anna"), QStringLiteral("  Anja "));
    settle();
    EXPECT_EQ(calls, QStringList{QStringLiteral("rename [ Anna] [Anja]")});
    EXPECT_EQ(rowNames(), QStringList{QStringLiteral("Anja")});
    EXPECT_EQ(view->directory().errorMessage(), std::nullopt);

    // The voice profiles refuse: their message, the store's rename stays.
    renameResult = platform::fail(QStringLiteral("Stimmprofil gesperrt"));
    findVisible<QPushButton>(QStringLiteral("Bearbeiten: Anja"))->click();
    settle();
    auto* name = findVisible<QLineEdit>(QStringLiteral("Name"));
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("Anke"));
    findVisible<QPushButton>(QStringLiteral("Sichern"))->click();
    settle();
    // The library is renamed before the profiles, so a refusal by the profiles arrives when the
    // new name is already saved, and it is not taken back.
    EXPECT_EQ(rowNames(), QStringList{QStringLiteral("Anke")});
    ASSERT_NE(alert(), nullptr);
    EXPECT_EQ(alert()->windowTitle(), QStringLiteral("Sprecheraktion"));
    EXPECT_EQ(alert()->informativeText(), QStringLiteral("Stimmprofil gesperrt"));
    answer(QStringLiteral("OK"));
    // Closing the alert also clears the message, so it does not come up again.
    EXPECT_EQ(view->directory().errorMessage(), std::nullopt);
}

// "Speaker 1" is a label nobody has named: its 19 recordings move to the new name, no empty
// person is added, and the list keeps its place after each save.
TEST_F(DirectoryTest, RenamingAnUnnamedLabelMovesAllItsRecordingsAndTheListKeepsItsPlace) {
    // Nineteen unnamed recordings of one second each give the counts checked below: 19 seconds, 19
    // contributions and 19 recordings.
    QList<QUuid> spoken;
    for (int i = 0; i < 19; ++i) spoken << addRecording(QStringLiteral("Runde %1").arg(i + 1), QStringLiteral("Speaker 1"), 1, QStringLiteral("completed"), false);
    // Twelve more people, "Person 10" to "Person 21", make the list longer than the view, without
    // which there would be no scroll position to keep.
    for (int i = 0; i < 12; ++i) addRecording(QStringLiteral("Andere %1").arg(i + 1), QStringLiteral("Person %1").arg(i + 10), 5);
    open();
    view->resize(900, 640);
    settle();
    auto* area = view->findChildren<QScrollArea*>().first();
    auto* bar = area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "a list longer than the screen";
    // Renames through the editor as a user would and checks the scroll position. The position is
    // taken after the row has been scrolled into view, since that step may itself move the list.
    const auto rename = [&](const QString& from, const QString& to) {
        auto* edit = findVisible<QPushButton>(QStringLiteral("Bearbeiten: ") + from);
        ASSERT_NE(edit, nullptr);
        area->ensureWidgetVisible(edit);
        const int scrolled = bar->value();
        QTest::mouseClick(edit, Qt::LeftButton);  // the button takes the focus, as under the mouse
        settle();
        auto* name = findVisible<QLineEdit>(QStringLiteral("Name"));
        ASSERT_NE(name, nullptr);
        name->selectAll();
        name->insert(to);
        findVisible<QPushButton>(QStringLiteral("Sichern"))->click();
        settle();
        EXPECT_EQ(bar->value(), scrolled) << "the list keeps its place";
    };
    rename(QStringLiteral("Speaker 1"), QStringLiteral("Bernd Müller"));
    EXPECT_EQ(calls, QStringList{QStringLiteral("rename [Speaker 1] [Bernd Müller]")});
    EXPECT_FALSE(rowNames().contains(QStringLiteral("Speaker 1")));
    // Exactly one row: an additional entry in the people list would show as a second, empty person
    // of the same name.
    EXPECT_EQ(rowNames().count(QStringLiteral("Bernd Müller")), 1);
    ASSERT_NE(findVisible<QLabel>(QStringLiteral("Umfang: Bernd Müller")), nullptr);
    EXPECT_EQ(findVisible<QLabel>(QStringLiteral("Umfang: Bernd Müller"))->text(), QStringLiteral("19 Sekunden · 19 Beiträge · 19 Aufnahmen"));
    // The rename does not rewrite the transcript's label. It adds an entry to the recording's name
    // map, from "Speaker 1" to the new name, and has to do so in every one of the recordings.
    for (const QUuid& id : spoken)
        EXPECT_EQ(LibraryStore::decodeSpeakerNamesJSON(store->recording(id)->speakerNamesJSON().value_or(QString())).value_or(QMap<QString, QString>()),
                  (QMap<QString, QString>{{QStringLiteral("Speaker 1"), QStringLiteral("Bernd Müller")}}));

    // Further down the list, and back at its top: the first row stays below the heading.
    rename(QStringLiteral("Person 21"), QStringLiteral("Zora"));
    EXPECT_TRUE(rowNames().contains(QStringLiteral("Zora")));
    bar->setValue(0);
    settle();
    // "Bernd Müller" sorts before the numbered people, and so does "Bernd", so the renamed row
    // stays the first one.
    rename(QStringLiteral("Bernd Müller"), QStringLiteral("Bernd"));
    EXPECT_EQ(bar->value(), 0);
    QWidget* first = findVisible(QStringLiteral("Person ") + rowNames().first());
    ASSERT_NE(first, nullptr);
    // The position is measured in the viewport, where zero is the upper edge of the visible list;
    // a negative value would mean that the row has slid up out of sight.
    EXPECT_GE(first->mapTo(area->viewport(), QPoint(0, 0)).y(), 0) << "the first row is not hidden under the heading";
}

// "Speaker 2" is a label nobody has named: deleting it takes the label off its segments in all its
// 18 recordings, and the message counts them. A recording where the same label was named "Carla"
// is Carla's and stays as it is.
TEST_F(DirectoryTest, DeletingAnUnnamedLabelRemovesItFromAllItsRecordings) {
    QList<QUuid> spoken;
    for (int i = 0; i < 18; ++i) spoken << addRecording(QStringLiteral("Runde %1").arg(i + 1), QStringLiteral("Speaker 2"), 2, QStringLiteral("completed"), false);
    addRecording(QStringLiteral("Andere"), QStringLiteral("Ben"), 10);
    // Created with the bare label like the others, then given a name map in the block below. The
    // same label thus stands for a different person in this one recording.
    const QUuid carla = addRecording(QStringLiteral("Mit Carla"), QStringLiteral("Speaker 2"), 3, QStringLiteral("completed"), false);
    {
        auto r = store->recording(carla);
        ASSERT_TRUE(r.has_value());
        r->setSpeakerNamesJSON(LibraryStore::encodeSpeakerNamesJSON({{QStringLiteral("Speaker 2"), QStringLiteral("Carla")}}));
        ASSERT_TRUE(store->save().ok());
    }
    // The stored text is kept as it is, so that the check at the end finds even a rewrite that
    // would mean the same.
    const QString carlasSegments = *store->recording(carla)->segmentsJSON();
    open();
    // The label and "Carla" are separate rows although both come from segments labelled "Speaker
    // 2": a name in the map takes the place of the label.
    EXPECT_EQ(rowNames(), (QStringList{QStringLiteral("Ben"), QStringLiteral("Carla"), QStringLiteral("Speaker 2")}));
    findVisible<QPushButton>(QStringLiteral("Löschen: Speaker 2"))->click();
    settle();
    answer(QStringLiteral("Person löschen"));
    EXPECT_EQ(calls, QStringList{QStringLiteral("remove [Speaker 2]")});
    ASSERT_NE(alert(), nullptr);
    // Eighteen and not nineteen, because Carla's recording is not counted. The second sentence
    // follows from `hadProfile` being false.
    EXPECT_EQ(alert()->informativeText(), QStringLiteral("Person und Zuordnungen wurden aus 18 Aufnahmen entfernt. Es war kein Stimmprofil gespeichert."));
    answer(QStringLiteral("OK"));
    EXPECT_EQ(rowNames(), (QStringList{QStringLiteral("Ben"), QStringLiteral("Carla")}));
    for (const QUuid& id : spoken) {
        const auto segments = LibraryStore::decodeSegmentsJSON(*store->recording(id)->segmentsJSON());
        ASSERT_TRUE(segments && segments->size() == 1);
        // With no name to take out of a map, the label itself is removed from the segment, while
        // the segment and its text remain.
        EXPECT_EQ(segments->first().speaker, std::nullopt);
        EXPECT_EQ(segments->first().text, QStringLiteral("Text")) << "the transcript stays";
    }
    EXPECT_EQ(*store->recording(carla)->segmentsJSON(), carlasSegments);
}

TEST_F(DirectoryTest, ARenameTheLibraryCouldNotSaveLeavesTheProfilesAlone) {
    addRecording(QStringLiteral("Planung"), QStringLiteral("Anna"), 20);
    open();
    // The trigger makes SQLite abort each update of the recordings, so the save fails with the
    // text "refused". It is set after the recording has been written and the view opened.
    testing_support::execSql(store::defaultStorePath(),
                             "CREATE TRIGGER refuseUpdate BEFORE UPDATE ON ZMACBACKENDRECORDING BEGIN SELECT RAISE(ABORT, 'refused'); END");
    view->directory().saveName(QStringLiteral("Anna"), QStringLiteral("Anja"));
    settle();
    // Renaming saves the library first and goes on to the profiles only when that has worked, so
    // the two cannot end up with different names through a failed save.
    EXPECT_TRUE(calls.isEmpty());  // no profile renamed to a name the library does not have
    ASSERT_TRUE(view->directory().errorMessage());
    EXPECT_TRUE(view->directory().errorMessage()->contains(QStringLiteral("refused")));
    ASSERT_NE(alert(), nullptr);
    EXPECT_EQ(alert()->windowTitle(), QStringLiteral("Sprecheraktion"));
    // The row is back at the stored name; the new one was not left standing in the list.
    EXPECT_EQ(rowNames(), QStringList{QStringLiteral("Anna")});
    answer(QStringLiteral("OK"));
    testing_support::execSql(store::defaultStorePath(), "DROP TRIGGER refuseUpdate");
}

TEST_F(DirectoryTest, DeletingAPerson) {
    // Three recordings for Anna, which is the number the closing message must give; Ben's
    // recording is there to show that others are not counted.
    for (int i = 0; i < 3; ++i) addRecording(QStringLiteral("Runde %1").arg(i + 1), QStringLiteral("Anna"), 10);
    addRecording(QStringLiteral("Andere"), QStringLiteral("Ben"), 10);
    open();
    findVisible<QPushButton>(QStringLiteral("Löschen: Anna"))->click();
    settle();
    ASSERT_NE(alert(), nullptr);
    EXPECT_EQ(alert()->windowTitle(), QStringLiteral("Person vollständig löschen?"));
    EXPECT_TRUE(alert()->informativeText().startsWith(QStringLiteral("„Anna“ wird aus beiden Stimm-Modellen")));
    answer(QStringLiteral("Abbrechen"));
    EXPECT_TRUE(calls.isEmpty());
    // Cancelling also forgets whom the question was about, so nothing is left waiting to be
    // deleted.
    EXPECT_EQ(view->directory().pendingDeletion(), std::nullopt);

    findVisible<QPushButton>(QStringLiteral("Löschen: Anna"))->click();
    settle();
    answer(QStringLiteral("Person löschen"));
    // One entry: the cancelled attempt before it reached no profile.
    EXPECT_EQ(calls, QStringList{QStringLiteral("remove [Anna]")});
    // Anna's segments keep their label, which now counts under itself.
    const QStringList remaining{QStringLiteral("Ben"), QStringLiteral("S1")};
    EXPECT_EQ(rowNames(), remaining);
    ASSERT_NE(alert(), nullptr);
    EXPECT_EQ(alert()->informativeText(), QStringLiteral("Person und Zuordnungen wurden aus 3 Aufnahmen entfernt. Es war kein Stimmprofil gespeichert."));
    answer(QStringLiteral("OK"));

    // The profiles fail: their message; the library is not touched.
    calls.clear();
    removeError = QStringLiteral("Profil nicht lesbar");
    // Called directly, which skips the question and goes straight to the deletion.
    view->directory().deletePersonEverywhere(QStringLiteral("Ben"));
    settle();
    EXPECT_EQ(view->directory().errorMessage(), QStringLiteral("Profil nicht lesbar"));
    // Deleting works in the opposite order to renaming: the profiles go first, and when they fail
    // the library keeps the person.
    EXPECT_EQ(rowNames(), remaining);
    answer(QStringLiteral("OK"));

    // A queued recording: refused before anything changes.
    calls.clear();
    removeError.clear();
    // Added while the view is already open. One waiting recording of the person is enough to
    // refuse the deletion, although such a recording is not counted in the rows.
    addRecording(QStringLiteral("Wartet"), QStringLiteral("Ben"), 10, QStringLiteral("queued"));
    view->directory().deletePersonEverywhere(QStringLiteral("Ben"));
    settle();
    // The check for unfinished recordings comes before the profiles are touched, so a refusal
    // leaves nothing half deleted.
    EXPECT_TRUE(calls.isEmpty());
    ASSERT_TRUE(view->directory().errorMessage());
    EXPECT_TRUE(view->directory().errorMessage()->startsWith(QStringLiteral("Eine Person kann während einer laufenden oder wartenden Verarbeitung")));
    answer(QStringLiteral("OK"));
}

// The program's own voice-profile work over real profile files: it runs on the profile service
// while the window goes on and shows that it is busy, and a store that cannot be read fails the
// deletion with its description before the library is touched.
TEST_F(DirectoryTest, VoiceProfileWorkIsAwaitedOnTheProfileServiceAndAFailureIsShown) {
    // Replaces the logging functions of the fixture, and has to happen before the view is opened
    // with them.
    profiles = ui::people::VoiceProfileOperations::programDefault();
    // Starts without profiles from earlier tests. A folder that does not exist also passes.
    ASSERT_TRUE(QDir(platform::paths::appDataFolder() + QStringLiteral("/SpeakerProfiles")).removeRecursively());
    const QString model = QStringLiteral("campplus");
    speakers::StoredVoiceProfile anna;
    anna.id = QUuid::createUuid();
    anna.name = QStringLiteral("Anna");
    anna.embedding = speakers::VoiceVector(4, 0.5f);
    anna.sampleCount = 1;
    anna.updatedAt = QDateTime::fromSecsSinceEpoch(1'735'725'600, Qt::UTC);
    // Profiles are stored under the folded name, "anna", while the profile itself keeps the
    // spelling "Anna".
    ASSERT_TRUE(speakers::saveModelProfiles(model, {{QStringLiteral("anna"), anna}}));
    const QUuid planning = addRecording(QStringLiteral("Planung"), QStringLiteral("Anna"), 20);
    open();

    auto& service = speakers::ProfileService::shared();
    // Holds back the work on the service until release() is called, so the busy state lasts as
    // long as the checks need. Up to then the steps use the global settle(), because the fixture's
    // own would wait for the work to end.
    testing_support::HeldProfileService held(service);
    findVisible<QPushButton>(QStringLiteral("Bearbeiten: Anna"))->click();
    ::settle();
    auto* name = findVisible<QLineEdit>(QStringLiteral("Name"));
    ASSERT_NE(name, nullptr);
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("Anja"));
    findVisible<QPushButton>(QStringLiteral("Sichern"))->click();
    ::settle();
    // Held on the service: the library's rename shows at once, the directory says it is busy and
    // the window answers (a new person's editor opens and closes).
    EXPECT_TRUE(view->directory().isBusy());
    EXPECT_NE(findVisible(QStringLiteral("Stimmprofile werden aktualisiert")), nullptr);
    EXPECT_EQ(rowNames(), QStringList{QStringLiteral("Anja")});
    shot(*view, QStringLiteral("people-busy"));
    // As wide as the window's middle column: the busy line wraps under the heading, not clipped.
    view->resize(286, 760);
    ::settle();
    // The label is searched by the start of its text, and the last visible match is taken.
    QLabel* busyText = nullptr;
    for (QLabel* l : view->findChildren<QLabel*>())
        if (l->isVisible() && l->text().startsWith(QStringLiteral("Stimmprofile werden aktualisiert"))) busyText = l;
    ASSERT_NE(busyText, nullptr);
    // The label's right edge, carried over into the view's coordinates, must lie within the view.
    EXPECT_LE(busyText->mapTo(view.get(), QPoint(busyText->width(), 0)).x(), view->width());
    // Being narrow enough is not sufficient: the label must also be as high as its wrapped text
    // needs at this width, or the last line would be cut off.
    EXPECT_GE(busyText->height(), busyText->heightForWidth(busyText->width()));
    shot(*view, QStringLiteral("people-busy-narrow"));
    view->resize(700, 520);
    ::settle();
    findVisible<QToolButton>(QStringLiteral("Person hinzufügen"))->click();
    ::settle();
    ASSERT_NE(findVisible<QLineEdit>(QStringLiteral("Name")), nullptr);
    findVisible<QPushButton>(QStringLiteral("Abbrechen"))->click();
    ::settle();
    // The library already shows "Anja" while the profile file still has the old key, which proves
    // that the rename is queued and has not run.
    EXPECT_EQ(speakers::loadProfiles(model)->keys(), QStringList{QStringLiteral("anna")}) << "the profiles wait for their turn";
    held.release();
    // The fixture's own settle() this time, since the released work now has to finish before the
    // profiles are read.
    settle();
    EXPECT_EQ(findVisible(QStringLiteral("Stimmprofile werden aktualisiert")), nullptr);
    EXPECT_EQ(view->directory().errorMessage(), std::nullopt);
    auto renamed = speakers::loadProfiles(model);
    ASSERT_TRUE(renamed) << renamed.errorMessage().toStdString();
    // The entry has moved to the new key with no copy left under the old one. The unchanged id
    // below shows that it is the same profile and not a new one.
    EXPECT_EQ(renamed->keys(), QStringList{QStringLiteral("anja")});
    EXPECT_EQ(renamed->value(QStringLiteral("anja")).name, QStringLiteral("Anja"));
    EXPECT_EQ(renamed->value(QStringLiteral("anja")).id, anna.id);

    // The first model's store is damaged (27 bytes): nothing is removed anywhere.
    auto damaged = speakers::profileStorePath(QStringLiteral("ripplevox-community1-coreml-v1"));
    ASSERT_TRUE(damaged);
    // Written after the rename has finished, so it is the deletion that meets the unreadable file.
    ASSERT_TRUE(platform::files::writeAtomically(*damaged, QByteArray(27, 'x'), 0600));
    findVisible<QPushButton>(QStringLiteral("Löschen: Anja"))->click();
    ::settle();
    answer(QStringLiteral("Person löschen"));
    ASSERT_NE(alert(), nullptr);
    EXPECT_EQ(alert()->windowTitle(), QStringLiteral("Sprecheraktion"));
    // The reason given by the profile store reaches the user as it is, in place of a general
    // message.
    EXPECT_EQ(alert()->informativeText(), QStringLiteral("Die Sprecherprofil-Datei ist zu kurz, um verschlüsselte Daten zu enthalten."));
    answer(QStringLiteral("OK"));
    EXPECT_EQ(rowNames(), QStringList{QStringLiteral("Anja")});
    EXPECT_EQ(LibraryStore::decodeSpeakerNamesJSON(store->recording(planning)->speakerNamesJSON().value_or(QString())).value_or(QMap<QString, QString>()),
              (QMap<QString, QString>{{QStringLiteral("S1"), QStringLiteral("Anja")}}));
    // The profile of the other model is readable and could have been deleted, yet it is still
    // there: one unreadable store stops the deletion for all of them, and the recording checked
    // above keeps its name as well.
    EXPECT_EQ(speakers::loadProfiles(model)->keys(), QStringList{QStringLiteral("anja")});
}
