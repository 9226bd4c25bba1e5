// The inspector's cards beside the summary and the note's export card, driven by name over a real
// store, with the fake language-model provider on 127.0.0.1 for making the summary anew.

#include "detail_fixture.h"
#include "llm/fake_provider.h"
#include "llm/llm_service.h"
#include "ui/detail/detail_sections.h"
#include "ui/detail/inspector_actions.h"
#include "ui/detail/inspector_cards.h"
#include "ui/detail/recording_detail_view.h"
#include "ui/editor/source_text_view.h"
#include "ui/kit/notice.h"
#include "ui/kit/share_menu.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

using records::RecordingListPayload;

using namespace detail_testing;
using llm_testing::FakeProvider;
using testing_support::FakeHttpServer;
using ui::detail::RecordingDetailView;

// Drives the inspector cards as a user would, finding widgets by accessible name, and checks what
// they show against the store. Each fixture test adds a recording, shows it with open(), then acts
// through a widget or directly through actions(). settle() lets the widgets catch up before they
// are read, and advance() moves past the pause after which drafts are saved. Model requests end at
// the fake provider, whose service the view borrows, so the view must go before the service and
// the store. The rules test at the end calls plain functions without a view.
class InspectorTest : public DetailTest {
public:
    // The base goes first, so the model setting is written after its preparation. The fake is put
    // in place of the local providers before the service takes its configuration, and the chosen
    // model has the "lmstudio::" prefix, so the summary request reaches the fake.
    void SetUp() override {
        DetailTest::SetUp();
        fake.useForLocalProviders();
        service = std::make_unique<llm::LlmService>(fake.configuration(), nullptr);
        platform::Settings::shared().setString(QStringLiteral("macBackend.codexModel"), QStringLiteral("lmstudio::m"));
    }
    // The view holds a reference to the store and the service's raw pointer, so it is dropped
    // before the base takes its own things down.
    void TearDown() override {
        view.reset();
        DetailTest::TearDown();
    }
    // Shows the recording in a new view, replacing an earlier one. The returned reference is good
    // until the next open() or TearDown(). The service is handed over as a raw pointer and stays
    // owned by the fixture.
    RecordingDetailView& open(const QUuid& id) {
        view = std::make_unique<RecordingDetailView>(*store, inputs(id));
        view->sections()->setService(service.get());
        view->resize(1200, 900);
        view->show();
        settle();
        return *view;
    }
    // Both this and inspector() go through the view, so open() must have run first.
    ui::detail::InspectorActions& actions() { return view->sections()->inspectorActions(); }
    ui::detail::SummaryInspector& inspector() { return *view->sections()->summaryInspector(); }
    // Recognises a capsule by the "Tag " prefix of its accessible name and returns the text it
    // shows, so a tag held twice appears twice. Hidden labels are left out, which means the view
    // has to be on screen for this to find any.
    QStringList capsules() {
        QStringList out;
        for (auto* l : inspector().findChildren<QLabel*>())
            if (l->accessibleName().startsWith(QStringLiteral("Tag ")) && l->isVisible()) out << l->text();
        return out;
    }
    // A message box is a window of its own and not found below the view, hence the search through
    // the top-level widgets. Returns null when none is visible, so check the result before using
    // it.
    QMessageBox* openBox() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) return b;
        return nullptr;
    }
    // Writes a file into the test's folder and returns its path. The QFile closes as it goes out
    // of scope, so the content is on disk before the caller uses the path. A failed open is
    // reported with EXPECT because ASSERT cannot be used in a function that returns a value.
    QString file(const QString& name, const QByteArray& content) {
        const QString path = folder.file(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }

    // Members are destroyed in reverse order: the view, then the service it points to, then the
    // fake the service was configured from. Keep this order when adding to them.
    FakeProvider fake;
    std::unique_ptr<llm::LlmService> service;
    std::unique_ptr<RecordingDetailView> view;
};

// The recording's tags are capsules only; the field holds what is being typed, which becomes
// capsules on Return, and a capsule's button takes its tag away. Saved after the pause.
TEST_F(InspectorTest, TagsShowAsCapsulesAndAreSavedAfterThePause) {
    const QUuid id = add({.tags = {QStringLiteral("Team"), QStringLiteral("Kundenkommunikation")}});
    open(id);
    EXPECT_EQ(capsules(), (QStringList{QStringLiteral("Team"), QStringLiteral("Kundenkommunikation")}));
    auto* field = find<QLineEdit>(QStringLiteral("Tags hinzufügen oder bearbeiten"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->toolTip(), QStringLiteral("Mehrere Tags durch Kommas trennen"));
    EXPECT_TRUE(field->text().isEmpty()) << "the tags are not written out beside their capsules";
    // What typing adds: nothing for commas and blanks, a tag twice as two capsules, trimmed pieces.
    const std::pair<const char*, QStringList> rows[] = {{",, ,", {}},
                                                        {"a, a", {QStringLiteral("a"), QStringLiteral("a")}},
                                                        {" b ,C", {QStringLiteral("b"), QStringLiteral("C")}}};
    // Grows with the rows, so each one is checked together with all before it: two capsules at
    // first, still two after ",, ,", four after "a, a" and six after " b ,C".
    QStringList expected{QStringLiteral("Team"), QStringLiteral("Kundenkommunikation")};
    for (const auto& [typed, added] : rows) {
        field->setFocus();
        QTest::keyClicks(field, QString::fromLatin1(typed));
        settle();
        EXPECT_EQ(capsules(), expected) << "typing alone makes no capsule: " << typed;
        QTest::keyClick(field, Qt::Key_Return);
        settle();
        expected += added;
        EXPECT_EQ(capsules(), expected) << typed;
        EXPECT_TRUE(field->text().isEmpty()) << typed;
    }
    // A capsule's button takes its tag away; the first "a" goes, the second stays.
    click(QStringLiteral("Tag Kundenkommunikation entfernen"));
    auto* removeA = find<QToolButton>(QStringLiteral("Tag a entfernen"));
    ASSERT_NE(removeA, nullptr);
    removeA->click();
    settle();
    EXPECT_EQ(capsules(), (QStringList{QStringLiteral("Team"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("C")}));
    // Backspace in the empty field takes the last tag back for correcting.
    field->setFocus();
    // The last capsule, "C", moves into the field as text, so the "D" typed next makes it "CD".
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(field->text(), QStringLiteral("C"));
    QTest::keyClicks(field, QStringLiteral("D"));
    settle();
    // The draft joins the capsules and the unfinished text: Team, a and b are capsules here, CD is
    // still in the field.
    EXPECT_EQ(view->state().state().tagsDraft, QStringLiteral("Team, a, b, CD")) << "what is typed counts before Return";
    shot(inspector(), QStringLiteral("detail-inspector-tags"));
    // Longer than the saving pause. Return has not been pressed, so this also shows that text
    // still in the field is stored as a tag.
    advance(700ms);
    EXPECT_EQ(store::LibraryStore::decodeStringArrayJSON(store->recording(id)->tagsJSON()),
              (QStringList{QStringLiteral("Team"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("CD")}));

    // Removing every tag shows that there are none.
    QTest::keyClick(field, Qt::Key_Return);
    // "CD" has become a capsule by now and so has a remove button, which the loop below needs for
    // each of the four tags.
    settle();
    EXPECT_EQ(capsules(), (QStringList{QStringLiteral("Team"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("CD")}));
    for (const QString& tag : {QStringLiteral("Team"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("CD")})
        click(QStringLiteral("Tag ") + tag + QStringLiteral(" entfernen"));
    EXPECT_TRUE(capsules().isEmpty());
    EXPECT_TRUE(view->state().state().tagsDraft.isEmpty()) << view->state().state().tagsDraft.toStdString();
    EXPECT_NE(find(QStringLiteral("Noch keine Tags")), nullptr);
}

// Every card of the inspector carries its symbol beside its title.
TEST_F(InspectorTest, EveryCardShowsItsSymbol) {
    open(add({}));
    const auto cards = view->findChildren<ui::detail::InspectorCard*>();
    ASSERT_GE(cards.size(), 7);  // the summary's cards (the place has a card of its own)
    for (ui::detail::InspectorCard* card : cards) {
        bool symbol = false;
        // Direct children only: a picture deeper inside the card's content would otherwise pass
        // for the symbol of its title.
        for (QLabel* l : card->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
            if (!l->pixmap().isNull()) symbol = true;
        EXPECT_TRUE(symbol) << card->accessibleName().toStdString();
    }
}

// Two manual lists and a smart one: the menu must offer the first two and name the third nowhere,
// and each toggle must change one membership and leave the other alone.
TEST_F(InspectorTest, TheListsMenuSetsTheManualListsExactlyAndOffersNoSmartList) {
    const QUuid id = add({});
    const auto first = store->createList(QStringLiteral("Projekt A"), QStringLiteral("manual"), {});
    const auto second = store->createList(QStringLiteral("Projekt B"), QStringLiteral("manual"), {});
    const auto smart = store->createList(QStringLiteral("Lange"), QStringLiteral("smart"), {});
    ASSERT_TRUE(first && second && smart);
    open(id);
    QMenu* menu = inspector().listsButton()->menu();
    // A menu sends this signal just before it opens. Sending it by hand brings the entries up to
    // date without a popup on the screen.
    QMetaObject::invokeMethod(menu, "aboutToShow");
    QStringList names;
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) names << a->text();
    EXPECT_TRUE(names.contains(QStringLiteral("Projekt A")));
    EXPECT_TRUE(names.contains(QStringLiteral("Projekt B")));
    EXPECT_FALSE(names.contains(QStringLiteral("Lange"))) << "a smart list takes no members by hand";
    EXPECT_TRUE(names.contains(QStringLiteral("Intelligente Listen füllen sich selbst und sind hier nicht wählbar.")));
    EXPECT_EQ(names.last(), QStringLiteral("Neue Liste …"));

    // Reads the memberships from the store, not from the view, and keeps just the two manual
    // lists, so membership in some other list would not disturb the comparison. As a set, it
    // ignores the order in which the lists were added.
    const auto manualOf = [&] {
        QSet<QUuid> out;
        const auto detail = store->recordingDetail(id, false);
        for (const QUuid& l : detail->listIDs)
            if (l == first->id || l == second->id) out << l;
        return out;
    };
    actions().toggleListMembership(first->id, true);
    actions().toggleListMembership(second->id, true);
    settle();
    EXPECT_EQ(manualOf(), (QSet<QUuid>{first->id, second->id}));
    EXPECT_TRUE(actions().isMember(first->id));
    // Taking a list away leaves the other (a union with the old lists would keep both).
    actions().toggleListMembership(first->id, false);
    settle();
    EXPECT_EQ(manualOf(), QSet<QUuid>{second->id});
    actions().toggleListMembership(first->id, true);
    settle();
    EXPECT_EQ(manualOf(), (QSet<QUuid>{second->id, first->id})) << "added again";
    // The memberships have changed since the menu was last prepared, so it is prepared again
    // before its check marks are read.
    QMetaObject::invokeMethod(menu, "aboutToShow");
    for (QAction* a : menu->actions()) {
        if (a->text() == QStringLiteral("Projekt A")) {
            EXPECT_TRUE(a->isChecked());
        }
    }

    int requested = 0;
    QObject::connect(&inspector(), &ui::detail::SummaryInspector::newListRequested, [&] { ++requested; });
    // The last entry is the one for a new list, as checked above. The inspector merely asks for
    // the list by signal; making it is left to whoever listens.
    menu->actions().last()->trigger();
    EXPECT_EQ(requested, 1);
}

TEST_F(InspectorTest, ContextDocumentsAreAddedOffTheMainThreadListedAndDeleted) {
    const QUuid id = add({});
    open(id);
    EXPECT_NE(find(QStringLiteral("Keine Kontextdokumente")), nullptr);
    const QString path = file(QStringLiteral("Plan.txt"), "Der Plan für den Umzug.");
    // Takes the place of the file dialog, which would otherwise wait for a user.
    inspector().chooseDocument = [&](QWidget*) { return path; };
    find<QPushButton>(QStringLiteral("Dokument hinzufügen …"))->click();
    EXPECT_TRUE(actions().state().isAddingDocument) << "the file is read on the work pool";
    // Runs the event loop while waiting, so the result from the work pool can arrive. It gives up
    // after five seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !actions().state().isAddingDocument; }, 5000));
    EXPECT_EQ(actions().state().contextDocumentMessage, QStringLiteral("Dokument hinzugefügt. Der Text wird im Hintergrund analysiert."));
    settle();
    // The outcome is also shown in a message box, which is closed by its first button before the
    // test goes on with the card.
    ASSERT_NE(openBox(), nullptr);
    openBox()->buttons().first()->click();
    settle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return find(QStringLiteral("Dokument Plan.txt")) != nullptr; }, 5000));
    shot(inspector(), QStringLiteral("detail-inspector-documents"));
    ASSERT_EQ(store->contextDocuments(id).size(), 1);
    // Kept by value, since the payload is needed again at the end, when the store no longer has
    // the document.
    const records::ContextDocumentPayload doc = store->contextDocuments(id).first();
    QList<QUrl> opened;
    // The comma notes the address and then returns true, which tells the caller that the file was
    // opened.
    actions().openUrl = [&](const QUrl& url) { return opened << url, true; };
    find<QPushButton>(QStringLiteral("Öffnen: Plan.txt"))->click();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].isLocalFile());

    // Sharing offers the document's file, which opens with its own program.
    auto* share = find<QToolButton>(QStringLiteral("Dokument teilen: Plan.txt"));
    ASSERT_NE(share, nullptr);
    EXPECT_EQ(share->toolTip(), QStringLiteral("Dokument teilen"));
    ASSERT_NE(share->menu(), nullptr);
    QStringList entries;
    for (QAction* a : share->menu()->actions())
        if (!a->isSeparator()) entries << a->text();
    EXPECT_EQ(entries, (QStringList{QStringLiteral("Als Datei sichern …"), QStringLiteral("Datei öffnen"), QStringLiteral("Im Ordner zeigen")}));
    QList<QUrl> shared;
    // The share hooks are shared by the whole program. The earlier ones are put back further down,
    // because the replacements refer to this test's local variables and must not outlive them.
    const auto savedOpener = ui::kit::ShareHooks::shared().openUrl;
    ui::kit::ShareHooks::shared().openUrl = [&](const QUrl& url) { return shared << url, true; };
    for (QAction* a : share->menu()->actions())
        if (a->text() == QStringLiteral("Datei öffnen")) a->trigger();
    ASSERT_EQ(shared.size(), 1);
    EXPECT_EQ(shared[0], opened[0]) << "the same file the name opens";
    EXPECT_EQ(ui::kit::Notice::of(share), nullptr) << "nothing to say about a file that opened";

    // What came of an entry shows under the button: a program that would not open, a file that
    // could not be saved, one that was.
    const auto savedChooser = ui::kit::ShareHooks::shared().chooseSaveFile;
    // Triggers the entry with this text and returns what the notice under the button then says.
    // The result is empty when there is no notice, it is hidden, or it goes by another name.
    const auto trigger = [&](const QString& entry) {
        for (QAction* a : share->menu()->actions())
            if (a->text() == entry) a->trigger();
        settle();
        const ui::kit::Notice* notice = ui::kit::Notice::of(share);
        return notice && notice->isVisible() && notice->accessibleName() == QStringLiteral("Hinweis zum Teilen") ? notice->text() : QString();
    };
    ui::kit::ShareHooks::shared().openUrl = [](const QUrl&) { return false; };
    EXPECT_EQ(trigger(QStringLiteral("Im Ordner zeigen")), QStringLiteral("Der Ordner konnte nicht geöffnet werden."));
    // The folder "fehlt" was not created, so writing there fails. Only the start of the message is
    // compared, as the reason follows it.
    ui::kit::ShareHooks::shared().chooseSaveFile = [&](QWidget*, const QString&) { return folder.file(QStringLiteral("fehlt/Plan.txt")); };
    EXPECT_TRUE(trigger(QStringLiteral("Als Datei sichern …")).startsWith(QStringLiteral("Die Datei konnte nicht gesichert werden: ")));
    ui::kit::ShareHooks::shared().chooseSaveFile = [&](QWidget*, const QString&) { return folder.file(QStringLiteral("Kopie von Plan.txt")); };
    // The notice gives the file's name without its folder.
    EXPECT_EQ(trigger(QStringLiteral("Als Datei sichern …")), QStringLiteral("Gesichert: Kopie von Plan.txt"));
    EXPECT_TRUE(QFileInfo::exists(folder.file(QStringLiteral("Kopie von Plan.txt"))));
    ui::kit::ShareHooks::shared().chooseSaveFile = savedChooser;
    ui::kit::ShareHooks::shared().openUrl = savedOpener;

    find<QToolButton>(QStringLiteral("Dokument löschen: Plan.txt"))->click();
    settle();
    EXPECT_TRUE(store->contextDocuments(id).isEmpty());
    actions().deleteContextDocument(doc);  // gone already: refused
    EXPECT_EQ(actions().state().contextDocumentMessage, QStringLiteral("Das Kontextdokument konnte nicht gelöscht werden."));
}

TEST_F(InspectorTest, ADocumentOverTheLimitIsRefusedBeforeItIsRead) {
    const QUuid id = add({});
    open(id);
    const QString big = folder.file(QStringLiteral("gross.pdf"));
    {
        // The inner block closes the file before it is offered as a document.
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Above the limit whichever way 25 MB is counted: 25,000,000 bytes or 26,214,400.
        ASSERT_TRUE(f.resize(30'000'000));  // sparse: nothing to read anyway
    }
    actions().addContextDocument(big);
    // No events are processed between the call and this check, so the refusal must come from the
    // call itself.
    EXPECT_FALSE(actions().state().isAddingDocument) << "refused at once, no read started";
    EXPECT_EQ(actions().state().contextDocumentMessage,
              QStringLiteral("Dokument konnte nicht hinzugefügt werden: Ein Kontextdokument darf höchstens 25 MB groß sein."));
    EXPECT_TRUE(store->contextDocuments(id).isEmpty());
}

TEST_F(InspectorTest, MakingTheSummaryAnewRunsOnceAtATime) {
    const QUuid id = add({.summary = QStringLiteral("Alt")});
    {
        auto r = store->recording(id);
        r->setTranscript(QStringLiteral("Wir besprechen den Umzug."));
        ASSERT_TRUE(store->save().ok());
    }
    // Set before the view opens, so the request finds an answer. With status 500 the run fails,
    // which is enough here: what counts is that it starts once, ends, and frees the button again.
    fake.on("POST", "/v1/chat/completions", [](const FakeHttpServer::Request&) { return FakeHttpServer::Response::json("{}", 500); });
    open(id);
    auto* regenerate = find<QPushButton>(QStringLiteral("Zusammenfassung neu erstellen"));
    ASSERT_NE(regenerate, nullptr);
    regenerate->click();
    // Read straight after the click without running events: the message and the disabled button
    // must be there before any answer can come.
    EXPECT_EQ(actions().state().summaryMessage, QStringLiteral("Zusammenfassung wird erstellt …"));
    EXPECT_FALSE(regenerate->isEnabled());
    actions().regenerateSummary();  // a second request while the first runs is ignored
    ASSERT_TRUE(QTest::qWaitFor([&] { return !actions().state().isRegenerating; }, 5000));
    // One request for two calls, the click and the direct one.
    EXPECT_EQ(fake.requestsTo("/v1/chat/completions").size(), 1);
    // The failed run must replace the progress message; its exact wording is left open.
    EXPECT_NE(actions().state().summaryMessage, QStringLiteral("Zusammenfassung wird erstellt …"));
    EXPECT_TRUE(regenerate->isEnabled());
}

TEST_F(InspectorTest, ExportsSayWhatHappenedAndTheNoteExportTakesTheLastKeystrokes) {
    const QUuid id = add({.notes = QStringLiteral("Erste Zeile")});
    {
        auto r = store->recording(id);
        r->setDetailedSummary(QStringLiteral("# Plan\nText"));
        ASSERT_TRUE(store->save().ok());
    }
    open(id);
    actions().exportMarkdown(false);
    // Without an export folder the export is refused with a message, and the status line must not
    // claim success.
    EXPECT_EQ(actions().state().exportMessage, QStringLiteral("Es ist kein Exportordner eingerichtet."));
    EXPECT_NE(view->state().state().saveStatus, QStringLiteral("Exportiert"));

    const QString exportFolder = folder.file(QStringLiteral("export"));
    QDir().mkpath(exportFolder);
    // Set while the view is open: the export has to read the folder when it runs, not when the
    // view was made.
    platform::Settings::shared().setString(QStringLiteral("macBackend.markdownExportDirectoryBookmark"), exportFolder);
    view->state().selectSection(QStringLiteral("Notiz"));
    settle();
    // Typing and exporting at once: the pending note save is written first.
    view->notesEditor()->setFocus();
    view->state().setNotesDraft(QStringLiteral("Erste Zeile\nZweite Zeile"));
    // Makes sure the new text is still waiting to be saved; otherwise the export below would prove
    // nothing about the last keystrokes.
    ASSERT_TRUE(view->state().isSavePending(ui::detail::DraftGroup::notes));
    find<QPushButton>(QStringLiteral("Notiz exportieren …"))->click();
    ASSERT_TRUE(actions().state().exportMessage.has_value());
    EXPECT_TRUE(actions().state().exportMessage->startsWith(QStringLiteral("Exportiert: "))) << actions().state().exportMessage->toStdString();
    EXPECT_EQ(view->state().state().saveStatus, QStringLiteral("Exportiert"));
    // The folder is new, so the first file found in it is the exported note.
    QDirIterator it(exportFolder, QDir::Files);
    ASSERT_TRUE(it.hasNext());
    QFile exported(it.next());
    ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
    // "Zweite Zeile" was not in the recording as added. It can reach the file only from the draft.
    EXPECT_TRUE(QString::fromUtf8(exported.readAll()).contains(QStringLiteral("Zweite Zeile")));
    shot(*view, QStringLiteral("detail-notes-inspector"));
}

// A recording with nothing chosen: the card says so and explains what a choice would do, and the
// model label points to the global default.
TEST_F(InspectorTest, SummariesAsContextShowTheChoiceOrSayThereIsNone) {
    const QUuid id = add({});
    open(id);
    EXPECT_NE(find(QStringLiteral("Keine Zusammenfassungen ausgewählt")), nullptr);
    EXPECT_NE(find(QStringLiteral("Aktuelle Zusammenfassungen anderer Aufnahmen fließen bei der nächsten Zusammenfassung ein.")), nullptr);
    // The choice of summaries applies to the recording that is open.
    EXPECT_EQ(actions().contextTarget(), id);
    // Found by its accessible name, which differs from the text it shows.
    auto* model = find<QLabel>(QStringLiteral("Zusammenfassungsmodell dieser Aufnahme"));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->text(), QStringLiteral("Verwendet den globalen Standard."));
}

TEST(InspectorRules, StatusLabelsAndMemberships) {
    // The last two rows are the fallback: an unknown or empty status comes back as it is. The
    // labels are read as UTF-8 because of the ellipsis.
    const std::pair<const char*, const char*> rows[] = {{"processing", "Wird analysiert …"}, {"ready", "Bereit für Zusammenfassungen"},
                                                        {"failed", "Analyse fehlgeschlagen"}, {"x", "x"}, {"", ""}};
    for (const auto& [status, label] : rows) EXPECT_EQ(ui::detail::contextDocumentStatusLabel(QString::fromLatin1(status)), QString::fromUtf8(label));
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    // Adding appends, so {a} with b gives {a, b}. Adding a list that is already there changes
    // nothing, and removing takes out every copy: {a, b, a} without a leaves {b}.
    EXPECT_EQ(ui::detail::toggledMembership({a}, b, true), (QList<QUuid>{a, b}));
    EXPECT_EQ(ui::detail::toggledMembership({a, b}, a, true), (QList<QUuid>{a, b}));
    EXPECT_EQ(ui::detail::toggledMembership({a, b, a}, a, false), QList<QUuid>{b});
    RecordingListPayload manual{QUuid::createUuid(), QStringLiteral("M"), QStringLiteral("manual")};
    // A copy of manual with the same id and name, so the protection flag alone tells the two
    // apart. One of the three lists is left to offer.
    RecordingListPayload locked = manual;
    locked.isProtected = true;
    RecordingListPayload smart{QUuid::createUuid(), QStringLiteral("S"), QStringLiteral("smart")};
    EXPECT_EQ(ui::detail::manualListsOffered({locked, smart, manual}).size(), 1);
    // Split at the commas, trimmed, and with the empty piece between ",," dropped. The second "a"
    // and the capital "A" stay, since neither repeats nor case are merged.
    EXPECT_EQ(ui::detail::visibleTags(QStringLiteral(" a ,, b, a, A")), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("A")}));
}
