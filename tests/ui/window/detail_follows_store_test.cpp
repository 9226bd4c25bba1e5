// The open recording in the window's detail view while the library changes around it (the
// window's own actions, the phone, the relay, a processing job: all of them save the store). A
// field the person is not editing shows what is stored as soon as it changes; a field with an
// unsaved edit keeps it, and its save writes that field alone; tags and other sets take what the
// person added or removed on top of what is stored.

#include "window_fixture.h"

#include "library/field_edits.h"
#include "llm/store_summary_context.h"
#include "store/json_columns.h"
#include "ui/detail/detail_sections.h"
#include "ui/detail/inspector_cards.h"
#include "ui/detail/recording_detail_view.h"
#include "ui/editor/source_text_view.h"
#include "ui/kit/formats.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QToolButton>
#include <functional>

using store::RecordingEntity;

using namespace window_testing;
using namespace std::chrono_literals;

namespace {

// The unsaved-edit table spells this text out again as "Besprechung Walk 15 final", so a new title
// here has to be changed there as well.
const QString kTitle = QStringLiteral("Besprechung Walk 15");

// Keeps one recording, known by its id, open in the fixture's window. openRecording() has to run
// first, because the other helpers go through id, window or the detail view. The helpers are
// public because the row tables' lambdas reach them through a DetailFollowsStoreTest reference;
// from the class that TEST_F derives, protected members could not be used that way.
class DetailFollowsStoreTest : public WindowTest {
public:
    // A recording with every field the detail view edits filled in, open in the window.
    QUuid openRecording() {
        // id is set here and read again by change() below, which looks the row up by it. The place
        // arrives in a second save, still before the window opens, so the view starts out with the
        // complete recording.
        id = add({.title = kTitle, .start = 100, .tags = {QStringLiteral("walk"), QStringLiteral("kunde")},
                  .notes = QStringLiteral("Erste Notiz"), .instructions = QStringLiteral("Kurz halten")});
        save();
        change([](store::RecordingEntity& r) {
            r.setLocationName(QStringLiteral("Büro"));
            r.setLatitude(52.5);
            r.setLongitude(13.4);
        });
        open();
        runtime.setSelectedRecordingID(id);
        settle();
        // An ASSERT macro returns without a value and cannot stand in a function that returns one.
        // The check only records the failure, and each test repeats it with ASSERT_NE to stop
        // before it uses the view.
        EXPECT_NE(view(), nullptr);
        return id;
    }
    // Asks the window each time. The table tests drop the window after every row and open a new
    // one, so a pointer kept from an earlier row would outlive its view.
    ui::detail::RecordingDetailView* view() { return window->detailView(); }
    const ui::detail::DetailState::State& detail() { return view()->state().state(); }

    // A change made elsewhere: one save of the recording's row.
    void change(const std::function<void(store::RecordingEntity&)>& edit) {
        // Loads the row afresh, so the edit starts from what is stored now. A failed ASSERT here
        // leaves change() only, not the test that called it.
        auto r = store->recording(id);
        ASSERT_TRUE(r.has_value());
        edit(*r);
        save();
    }
    // The control of that name in the window, shown or not (the coordinates sit in a folded group).
    template <class T>
    T* named(const QString& name) {
        // The first widget of type T with this accessible name wins, so the name has to be unique
        // among widgets of that type. Hidden ones are found too, since findChildren() does not
        // look at visibility. The names are the German texts of the interface; rewording one there
        // means rewording it here.
        for (T* w : window->findChildren<T*>())
            if (w->accessibleName() == name) return w;
        ADD_FAILURE() << "no control named " << name.toStdString();
        return nullptr;
    }

    // What the view shows of each field.
    QString shownTitle() { return named<QLineEdit>(QStringLiteral("Aufnahmetitel"))->text(); }
    // Picks out the labels whose accessible name starts with "Tag " and joins their texts in the
    // order findChildren() returns them. The comparison therefore covers the order too: "walk,
    // kunde" is not equal to "kunde, walk".
    QString shownTags() {
        QStringList tags;
        for (QLabel* l : view()->inspector()->findChildren<QLabel*>())
            if (l->accessibleName().startsWith(QStringLiteral("Tag "))) tags << l->text();
        return tags.join(QStringLiteral(", "));
    }
    // Has a side effect: it goes to the note section to read the editor and always leaves the
    // summary section selected, whichever was open before. A missing editor yields a text that
    // matches no expected value, so the comparison fails with a readable message.
    QString shownNote() {
        view()->state().selectSection(QStringLiteral("Notiz"));
        settle();
        const QString text = view()->notesEditor() ? view()->notesEditor()->text() : QStringLiteral("(kein Editor)");
        view()->state().selectSection(QStringLiteral("Zusammenfassung"));
        settle();
        return text;
    }
    QString shownInstructions() { return named<QPlainTextEdit>(QStringLiteral("Zusätzliche Anweisungen"))->toPlainText(); }
    // Joins the three fields as they are displayed, so the number format is checked as well: 53.55
    // and 9.99 have to read "Hafen @ 53.55, 9.99".
    QString shownPlace() {
        return named<QLineEdit>(QStringLiteral("Ortsname"))->text() + QStringLiteral(" @ ") +
               named<QLineEdit>(QStringLiteral("Breitengrad"))->text() + QStringLiteral(", ") +
               named<QLineEdit>(QStringLiteral("Längengrad"))->text();
    }
    QString shownLists() {
        auto* lists = named<QToolButton>(QStringLiteral("Zu Liste hinzufügen …"));
        QStringList ticked;
        // Emitting the signal by hand fills the menu without showing it, so no popup has to be
        // closed again. Without it the ticks would not reflect the store at this moment.
        Q_EMIT lists->menu()->aboutToShow();  // the menu is built as it opens
        for (QAction* a : lists->menu()->actions())
            if (a->isChecked()) ticked << a->text();
        return ticked.join(QStringLiteral(", "));
    }

    // Ends open dialogs with reject(), the way a cancelled one ends, so looking into a sheet does
    // not confirm it. Dialogs already hidden are left alone.
    void closeSheets() {
        for (QDialog* d : window->findChildren<QDialog*>())
            if (d->isVisible()) d->reject();
        settle();
    }
    // Reads the row itself, past whatever the view holds. A column that cannot be decoded counts
    // as no tags, and a comparison then fails on the empty list.
    QStringList storedTags() {
        return store::json::decodeColumn<QStringList>(std::optional<QString>(store->recording(id)->tagsJSON())).value_or(QStringList{});
    }

    // Replaced by every openRecording(). The tables are built before the first recording exists,
    // so their lambdas read t.id when they run and do not capture it.
    QUuid id;
    // Time for the view's save pauses moves only when a test calls clock.clock.advance(). Whether
    // an edit is still waiting or already saved thus depends on the test's steps, not on the speed
    // of the machine.
    ui_testing::ScopedManualClock clock;
};

// Each field, changed through the store while the view is open and nothing is being edited,
// shows the stored value at once.
TEST_F(DetailFollowsStoreTest, EveryFieldShowsAValueChangedElsewhere) {
    // All three steps are functions because they run later, against the recording and window of
    // their own row. shown runs twice per row, so it has to leave the view in a state in which it
    // can run again.
    struct Row {
        const char* field;
        std::function<void(DetailFollowsStoreTest&)> changeElsewhere;
        std::function<QString(DetailFollowsStoreTest&)> shown;
        std::function<QString(DetailFollowsStoreTest&)> expected;
    };
    const QList<Row> rows{
        {"title", [](DetailFollowsStoreTest& t) { ASSERT_TRUE(library::saveTitle(*t.store, t.id, QStringLiteral("Vom Telefon umbenannt"))); },
         [](DetailFollowsStoreTest& t) { return t.shownTitle(); }, [](DetailFollowsStoreTest&) { return QStringLiteral("Vom Telefon umbenannt"); }},
        {"tags",
         [](DetailFollowsStoreTest& t) { ASSERT_TRUE(library::setTags(*t.store, t.id, {QStringLiteral("walk"), QStringLiteral("kunde"), QStringLiteral("arbeit")})); },
         [](DetailFollowsStoreTest& t) { return t.shownTags(); }, [](DetailFollowsStoreTest&) { return QStringLiteral("walk, kunde, arbeit"); }},
        {"note", [](DetailFollowsStoreTest& t) { ASSERT_TRUE(library::setNotes(*t.store, t.id, QStringLiteral("Notiz vom Telefon"))); },
         [](DetailFollowsStoreTest& t) { return t.shownNote(); }, [](DetailFollowsStoreTest&) { return QStringLiteral("Notiz vom Telefon"); }},
        {"instructions", [](DetailFollowsStoreTest& t) { ASSERT_TRUE(library::setSummaryInstructions(*t.store, t.id, QStringLiteral("Mit Zahlen"))); },
         [](DetailFollowsStoreTest& t) { return t.shownInstructions(); }, [](DetailFollowsStoreTest&) { return QStringLiteral("Mit Zahlen"); }},
        {"place",
         [](DetailFollowsStoreTest& t) {
             // Name and coordinates go into one save, so the view has to take all three from a
             // single change.
             t.change([](store::RecordingEntity& r) {
                 r.setLocationName(QStringLiteral("Hafen"));
                 r.setLatitude(53.55);
                 r.setLongitude(9.99);
             });
         },
         [](DetailFollowsStoreTest& t) { return t.shownPlace(); }, [](DetailFollowsStoreTest&) { return QStringLiteral("Hafen @ 53.55, 9.99"); }},
        {"date", [](DetailFollowsStoreTest& t) { ASSERT_TRUE(library::setDates(*t.store, t.id, at(86400), std::nullopt)); },
         [](DetailFollowsStoreTest& t) { return t.named<QToolButton>(QStringLiteral("Datum und Uhrzeit ändern"))->text(); },
         [](DetailFollowsStoreTest&) { return ui::kit::dateTimeText(at(86400)); }},
        {"lists",
         [](DetailFollowsStoreTest& t) {
             // The list is made first, because the recording refers to it by id. openRecording()
             // puts the recording in no list, so "Kunden" has to be the only ticked entry.
             const auto list = t.makeList(QStringLiteral("Kunden"));
             ASSERT_TRUE(library::setManualLists(*t.store, t.id, {list.id}));
         },
         [](DetailFollowsStoreTest& t) { return t.shownLists(); }, [](DetailFollowsStoreTest&) { return QStringLiteral("Kunden"); }},
        {"chat model", [](DetailFollowsStoreTest& t) { ASSERT_TRUE(library::setChatModel(*t.store, t.id, QStringLiteral("modell-chat"), QStringLiteral("high"))); },
         [](DetailFollowsStoreTest& t) -> QString {
             // Compares the drafts held in the view's state, not a control. The suffix makes the
             // flag part of the text: with the right model but the global default still on, it
             // would read "modell-chat / high global" and fail.
             const auto& s = t.detail();
             return s.chatModelDraft + QStringLiteral(" / ") + s.chatReasoningDraft + (s.chatUsesGlobalDefault ? QStringLiteral(" global") : QString());
         },
         [](DetailFollowsStoreTest&) { return QStringLiteral("modell-chat / high"); }},
        {"summary model",
         [](DetailFollowsStoreTest& t) {
             ASSERT_TRUE(library::setSummaryModelOverride(*t.store, t.id, QStringLiteral("modell-zusammenfassung"), QStringLiteral("low"), false));
         },
         [](DetailFollowsStoreTest& t) -> QString {
             const auto& s = t.detail();
             return s.summaryModelDraft + QStringLiteral(" / ") + s.summaryReasoningDraft +
                    (s.summaryUsesGlobalDefault ? QStringLiteral(" global") : QString());
         },
         [](DetailFollowsStoreTest&) { return QStringLiteral("modell-zusammenfassung / low"); }},
        {"recording settings",
         [](DetailFollowsStoreTest& t) { t.change([](store::RecordingEntity& r) { r.setSummaryOutputLanguage(QStringLiteral("en")); }); },
         [](DetailFollowsStoreTest& t) {
             // What "Aufnahmeeinstellungen …" opens with.
             t.view()->state().captureSettings().openCaptureSettings();
             // The value is read while the sheet is open and the sheet is closed before returning.
             // The second call after the pauses then opens it anew and sees what it would start
             // with at that point.
             settle();
             const QString language = t.detail().captureSettings.summaryLanguage;
             t.closeSheets();
             return language;
         },
         [](DetailFollowsStoreTest&) { return QStringLiteral("en"); }},
        {"summaries as context",
         [](DetailFollowsStoreTest& t) {
             // A second recording with a summary of its own, saved before it is referenced by id.
             // t.id still names the open recording, which receives the reference.
             const QUuid other = t.add({.title = QStringLiteral("Vorgespräch"), .start = 0, .summary = QStringLiteral("Was vorher war")});
             t.save();
             ASSERT_TRUE(llm::setSummaryContextReferences(*t.store, t.id, {other}));
         },
         [](DetailFollowsStoreTest& t) {
             // Only the inspector is searched, so the same title shown elsewhere in the window
             // does not count. The fallback text names the problem in the failure message.
             for (QLabel* l : t.view()->inspector()->findChildren<QLabel*>())
                 if (l->text() == QStringLiteral("Vorgespräch")) return l->text();
             return QStringLiteral("(nicht gezeigt)");
         },
         [](DetailFollowsStoreTest&) { return QStringLiteral("Vorgespräch"); }},
    };
    // Every row gets a new recording and a new window, so a value left by one row cannot make the
    // next one pass. A failed ASSERT in the body ends the whole test, not just the row.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.field);
        openRecording();
        ASSERT_NE(view(), nullptr);
        row.changeElsewhere(*this);
        // The clock has not moved since the change, so the expectation below holds only if the
        // view follows the store without waiting for a pause.
        settle();
        EXPECT_EQ(row.shown(*this), row.expected(*this)) << row.field << " shows the stored value";
        // Nothing the view holds is written back over it later.
        clock.clock.advance(2s);
        settle();
        EXPECT_EQ(row.shown(*this), row.expected(*this)) << row.field << " after the pauses";
        window.reset();
        settle();
    }
}

// An unsaved edit in one field stays while the phone changes every field at once; the other
// fields show the phone's values, and the edit's save writes its own field alone.
TEST_F(DetailFollowsStoreTest, AnUnsavedEditStaysAndItsSaveWritesThatFieldAlone) {
    // shownEdit and storedEdit differ where typed text is not yet part of the value. For tags,
    // "extra" still stands in the entry field, so the tags shown stay "walk, kunde"; after the
    // pause the stored list is "walk, kunde, telefon, extra".
    struct Row {
        const char* field;
        std::function<void(DetailFollowsStoreTest&)> edit;  // types without pausing
        QString shownEdit;                                   // what the field shows then
        std::function<QString(DetailFollowsStoreTest&)> shown;
        std::function<QString(DetailFollowsStoreTest&)> stored;
        QString storedEdit;  // the field as stored after its pause
    };
    // Appends by key events instead of setting the text: QLineEdit::setText() does not emit
    // textEdited, so it would not pass for a person's edit. A widget of neither class below
    // receives the keys wherever its cursor stands.
    const auto typeInto = [](QWidget* w, const QString& text) {
        w->setFocus();
        // The argument false moves the cursor without selecting. With true the skipped text would
        // be selected, and the first key would replace it.
        if (auto* line = qobject_cast<QLineEdit*>(w)) line->end(false);
        if (auto* edit = qobject_cast<QPlainTextEdit*>(w)) edit->moveCursor(QTextCursor::End);
        QTest::keyClicks(w, text);
    };
    // Turns a getter of the entity into a reader of the stored row. The inner lambda captures get
    // by value because it is called long after storedText() has returned. A null column reads as
    // an empty text.
    const auto storedText = [](std::optional<QString> (store::RecordingEntity::*get)() const) {
        return [get](DetailFollowsStoreTest& t) {
            const store::RecordingEntity r = *t.store->recording(t.id);
            return (r.*get)().value_or(QString());
        };
    };
    const QList<Row> rows{
        {"title", [&](DetailFollowsStoreTest& t) { typeInto(t.named<QLineEdit>(QStringLiteral("Aufnahmetitel")), QStringLiteral(" final")); },
         QStringLiteral("Besprechung Walk 15 final"), [](DetailFollowsStoreTest& t) { return t.shownTitle(); }, storedText(&store::RecordingEntity::title),
         QStringLiteral("Besprechung Walk 15 final")},
        {"note",
         [&](DetailFollowsStoreTest& t) {
             // Stays in the note section after typing. That is why this row reads the editor
             // directly: shownNote() would switch sections in the middle of the unsaved edit.
             t.view()->state().selectSection(QStringLiteral("Notiz"));
             settle();
             typeInto(t.view()->notesEditor(), QStringLiteral(" und mehr"));
         },
         QStringLiteral("Erste Notiz und mehr"),
         [](DetailFollowsStoreTest& t) { return t.view()->notesEditor()->text(); }, storedText(&store::RecordingEntity::notes), QStringLiteral("Erste Notiz und mehr")},
        {"instructions",
         [&](DetailFollowsStoreTest& t) { typeInto(t.named<QPlainTextEdit>(QStringLiteral("Zusätzliche Anweisungen")), QStringLiteral(", bitte")); },
         QStringLiteral("Kurz halten, bitte"), [](DetailFollowsStoreTest& t) { return t.shownInstructions(); }, storedText(&store::RecordingEntity::summaryInstructions),
         QStringLiteral("Kurz halten, bitte")},
        {"place name", [&](DetailFollowsStoreTest& t) { typeInto(t.named<QLineEdit>(QStringLiteral("Ortsname")), QStringLiteral(" 2")); },
         QStringLiteral("Büro 2"), [](DetailFollowsStoreTest& t) { return t.named<QLineEdit>(QStringLiteral("Ortsname"))->text(); },
         storedText(&store::RecordingEntity::locationName), QStringLiteral("Büro 2")},
        {"tags", [&](DetailFollowsStoreTest& t) { typeInto(t.named<QLineEdit>(QStringLiteral("Tags hinzufügen oder bearbeiten")), QStringLiteral("extra")); },
         QStringLiteral("walk, kunde"), [](DetailFollowsStoreTest& t) { return t.shownTags(); },
         [](DetailFollowsStoreTest& t) { return t.storedTags().join(QStringLiteral(", ")); }, QStringLiteral("walk, kunde, telefon, extra")},
    };
    // The phone's edit of the recording: one save that changes every field.
    const auto phone = [](DetailFollowsStoreTest& t) {
        // The tags keep both old entries and gain "telefon", so a merge can be told from an
        // overwrite: writing back the view's old list plus the edit would give "walk, kunde,
        // extra" and lose the phone's tag.
        t.change([](store::RecordingEntity& r) {
            r.setTitle(QStringLiteral("Vom Telefon umbenannt"));
            r.setNotes(QStringLiteral("Notiz vom Telefon"));
            r.setSummaryInstructions(QStringLiteral("Vom Telefon"));
            r.setLocationName(QStringLiteral("Hafen"));
            r.setTagsJSON(store::LibraryStore::encodeStringArrayJSON({QStringLiteral("walk"), QStringLiteral("kunde"), QStringLiteral("telefon")}));
        });
    };
    // What the phone wrote, once as the view shows it and once as the store holds it. The field
    // names have to match those in Row, because the loops below skip the row's own field by name.
    struct Phone {
        const char* field;
        std::function<QString(DetailFollowsStoreTest&)> shown, stored;
        QString value;
    };
    const QList<Phone> phoneFields{
        {"title", [](DetailFollowsStoreTest& t) { return t.shownTitle(); }, storedText(&store::RecordingEntity::title), QStringLiteral("Vom Telefon umbenannt")},
        {"note", [](DetailFollowsStoreTest& t) { return t.shownNote(); }, storedText(&store::RecordingEntity::notes), QStringLiteral("Notiz vom Telefon")},
        {"instructions", [](DetailFollowsStoreTest& t) { return t.shownInstructions(); }, storedText(&store::RecordingEntity::summaryInstructions),
         QStringLiteral("Vom Telefon")},
        {"place name", [](DetailFollowsStoreTest& t) { return t.named<QLineEdit>(QStringLiteral("Ortsname"))->text(); },
         storedText(&store::RecordingEntity::locationName), QStringLiteral("Hafen")},
        {"tags", [](DetailFollowsStoreTest& t) { return t.shownTags(); }, [](DetailFollowsStoreTest& t) { return t.storedTags().join(QStringLiteral(", ")); },
         QStringLiteral("walk, kunde, telefon")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.field);
        openRecording();
        ASSERT_NE(view(), nullptr);
        row.edit(*this);
        settle();
        // The edit has been typed and processed but its save is still waiting, so the phone's save
        // lands under an unsaved field. A longer step could save the edit first, and the row would
        // no longer test the conflict.
        clock.clock.advance(100ms);  // within every pause
        phone(*this);
        settle();
        // Has to come before the section changes below, because the note row reads the editor of
        // the note section.
        EXPECT_EQ(row.shown(*this), row.shownEdit) << "the edit stays in its field";
        // The inspector's fields beside the summary (the note's row was typed in the note section).
        view()->state().selectSection(QStringLiteral("Zusammenfassung"));
        settle();
        for (const Phone& other : phoneFields) {
            // Both sides are made into QString because comparing two const char* would compare
            // addresses, not text.
            if (QString(other.field) != QString(row.field)) {
                EXPECT_EQ(other.shown(*this), other.value) << other.field << " shows the phone's value beside the edit";
            }
        }
        // Brings the time since typing to 2.1 s, past the pause, so the waiting save runs now.
        clock.clock.advance(2s);
        settle();
        // In its own field the edit wins over the phone's later value: the title ends as
        // "Besprechung Walk 15 final" although the phone had renamed it. Tags are merged instead.
        EXPECT_EQ(row.stored(*this), row.storedEdit) << "the edit's save";
        for (const Phone& other : phoneFields) {
            if (QString(other.field) != QString(row.field)) {
                // Checks the store this time, not the view. A save that wrote all fields back from
                // the view's earlier values would bring back "Erste Notiz" or "Büro" and fail
                // here.
                EXPECT_EQ(other.stored(*this), other.value) << other.field << " stays as the phone stored it";
            }
        }
        window.reset();
        settle();
    }
}

// A tag added after another was added elsewhere keeps that one; so does a tag removed while
// another is added elsewhere before the pause is over.
TEST_F(DetailFollowsStoreTest, ATagAddedOrRemovedIsAppliedToTheStoredTags) {
    openRecording();
    ASSERT_NE(view(), nullptr);
    // "arbeit" reaches the store before anything is typed, so the tag added below has to build on
    // three stored tags, not on the two the window opened with.
    ASSERT_TRUE(library::setTags(*store, id, {QStringLiteral("walk"), QStringLiteral("kunde"), QStringLiteral("arbeit")}));
    settle();
    auto* field = named<QLineEdit>(QStringLiteral("Tags hinzufügen oder bearbeiten"));
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("extra"));
    // Return finishes the tag at once. In the unsaved-edit table the same field is left without
    // Return, and there the pause alone turns the text into a tag.
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    clock.clock.advance(1s);
    settle();
    EXPECT_EQ(storedTags(), (QStringList{QStringLiteral("walk"), QStringLiteral("kunde"), QStringLiteral("arbeit"), QStringLiteral("extra")}));
    EXPECT_EQ(shownTags(), QStringLiteral("walk, kunde, arbeit, extra"));

    // "kunde" removed here; within the pause the phone adds "telefon".
    QTest::mouseClick(named<QToolButton>(QStringLiteral("Tag kunde entfernen")), Qt::LeftButton);
    settle();
    // 200 ms leave the removal shown but not yet saved. The list stored next therefore still
    // contains "kunde", as it would from a device that knows nothing of the removal.
    clock.clock.advance(200ms);
    ASSERT_TRUE(library::setTags(*store, id, {QStringLiteral("walk"), QStringLiteral("kunde"), QStringLiteral("arbeit"),
                                              QStringLiteral("extra"), QStringLiteral("telefon")}));
    settle();
    clock.clock.advance(1s);
    settle();
    // The removal is applied to the five tags stored meanwhile: without "kunde", four remain in
    // their stored order. Writing the list as it stood at the click would have lost "telefon".
    EXPECT_EQ(storedTags(), (QStringList{QStringLiteral("walk"), QStringLiteral("arbeit"), QStringLiteral("extra"), QStringLiteral("telefon")}));
    EXPECT_EQ(shownTags(), QStringLiteral("walk, arbeit, extra, telefon"));
}

// "Fertig" in "Aufnahmeeinstellungen …" writes what was changed in the sheet, not the values it
// opened with: a summary language set elsewhere while it was open stays.
TEST_F(DetailFollowsStoreTest, TheRecordingSettingsWriteOnlyWhatWasChangedInTheSheet) {
    openRecording();
    ASSERT_NE(view(), nullptr);
    auto& state = view()->state();
    // The sheet takes its values now, while the recording has no summary language; openRecording()
    // sets none. The "en" expected at the end can therefore come only from the change made while
    // the sheet is open.
    state.captureSettings().openCaptureSettings();
    settle();
    change([](store::RecordingEntity& r) { r.setSummaryOutputLanguage(QStringLiteral("en")); });
    settle();
    // A copy of the whole set, because setCaptureSettings() takes all values together. Only the
    // reasoning effort is altered; the others go back as the state held them, and applying must
    // not count them as changes.
    auto values = state.state().captureSettings;
    values.summaryReasoningEffortOverride = QStringLiteral("high");
    state.captureSettings().setCaptureSettings(values);
    ASSERT_TRUE(state.captureSettings().applyCaptureSettings());
    closeSheets();
    const auto r = store->recording(id);
    EXPECT_EQ(r->summaryOutputLanguage(), QStringLiteral("en")) << "the language set elsewhere stays";
    EXPECT_EQ(r->summaryReasoningEffortOverride(), QStringLiteral("high")) << "the change made in the sheet is written";
}

// Speaker names: a name given here while another was given elsewhere keeps both.
TEST_F(DetailFollowsStoreTest, ASpeakerNamedHereKeepsANameGivenElsewhere) {
    openRecording();
    ASSERT_NE(view(), nullptr);
    auto& state = view()->state();
    // The name waits for its pause like typed text. The 200 ms that follow stay within it, so the
    // other name is stored first.
    state.setSpeakerName(QStringLiteral("SPEAKER_00"), QStringLiteral("Anna"));
    clock.clock.advance(200ms);
    // Replaces the whole column with a text that knows only SPEAKER_01. Both names can end up
    // stored only if the waiting save adds its entry to this one.
    change([](store::RecordingEntity& r) { r.setSpeakerNamesJSON(QStringLiteral("{\"SPEAKER_01\":\"Jonas\"}")); });
    settle();
    clock.clock.advance(2s);
    settle();
    // Decoded to a map before comparing, so the order of the keys in the stored JSON does not
    // matter.
    const auto names = store::LibraryStore::decodeJSONText<QMap<QString, QString>>(store->recording(id)->speakerNamesJSON().value_or(QString()));
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(*names, (QMap<QString, QString>{{QStringLiteral("SPEAKER_00"), QStringLiteral("Anna")},
                                              {QStringLiteral("SPEAKER_01"), QStringLiteral("Jonas")}}));
}

}  // namespace
