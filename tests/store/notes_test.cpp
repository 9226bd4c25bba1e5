/*
 * Exercises standalone notes through the store: writing under an id the caller picks, listing,
 * deleting, and the answers given when the database refuses. Results are read back with
 * standaloneNotes(). The last two tests use raw SQL to break reading and saving separately, since
 * each failure has its own message.
 */
#include "store_fixture.h"

using namespace store_testing;

class Notes : public StoreTest {};

TEST_F(Notes, LastWriterByUpdateTimeWinsAndCreationTimeNeverChanges) {
    const QUuid id = QUuid::createUuid();
    ASSERT_TRUE(store->upsertStandaloneNote(id, at(0), at(100), QStringLiteral("erste")));
    // Update time 90 is older than the stored 100, so the text is dropped, yet the call still
    // reports success.
    EXPECT_TRUE(store->upsertStandaloneNote(id, at(50), at(90), QStringLiteral("ältere")));
    ASSERT_EQ(store->standaloneNotes().size(), 1);
    EXPECT_EQ(store->standaloneNotes().first().text, QStringLiteral("erste"));
    // An equal update time (100 against 100) is enough to replace the text, while the creation
    // time 70 is ignored.
    EXPECT_TRUE(store->upsertStandaloneNote(id, at(70), at(100), QStringLiteral("gleich alt")));
    const auto note = store->standaloneNotes().first();
    EXPECT_EQ(note.text, QStringLiteral("gleich alt"));
    EXPECT_EQ(note.createdAt, at(0));
    EXPECT_EQ(note.updatedAt, at(100));
}

TEST_F(Notes, TextLimitIsOneHundredThousandCharacters) {
    const QUuid id = QUuid::createUuid();
    const QString accent = QStringLiteral("a\u0308");  // one character, two code units
    ASSERT_TRUE(store->upsertStandaloneNote(id, at(0), at(1), accent.repeated(100'000)));
    // The limit counts characters: 200,000 code units passed above, 100,001 fail here. Time 2 is
    // newer than the stored 1, so only the length can cause the refusal.
    EXPECT_FALSE(store->upsertStandaloneNote(id, at(0), at(2), QString(100'001, QLatin1Char('x'))));
    EXPECT_EQ(store->standaloneNotes().first().text, accent.repeated(100'000));
}

TEST_F(Notes, ListingIsNewestUpdateFirstAndDeletingAMissingNoteSucceeds) {
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    ASSERT_TRUE(store->upsertStandaloneNote(a, at(0), at(300), QStringLiteral("a")));
    // Created later but updated earlier than a, so the order shows which of the two times is used.
    ASSERT_TRUE(store->upsertStandaloneNote(b, at(500), at(200), QStringLiteral("b")));
    const auto notes = store->standaloneNotes();
    ASSERT_EQ(notes.size(), 2);
    EXPECT_EQ(notes[0].id, a);
    EXPECT_TRUE(store->deleteStandaloneNote(QUuid::createUuid()));
    EXPECT_TRUE(store->deleteStandaloneNote(a));
    EXPECT_EQ(store->standaloneNotes().size(), 1);
}

TEST_F(Notes, AFetchThatFailsIsAFailureNotAMissingNote) {
    const QUuid id = QUuid::createUuid();
    ASSERT_TRUE(store->upsertStandaloneNote(id, at(0), at(1), QStringLiteral("da")));
    sql("ALTER TABLE ZMACBACKENDSTANDALONENOTE RENAME TO ZHIDDEN");
    for (const platform::Status& failed : {store->upsertStandaloneNote(id, at(0), at(5), QStringLiteral("neu")), store->deleteStandaloneNote(id)}) {
        EXPECT_FALSE(failed);
        EXPECT_EQ(failed.error().code, QString::fromLatin1(store::kLibraryUnreadable));
        EXPECT_TRUE(failed.errorMessage().startsWith(QStringLiteral("Die Aufnahmebibliothek kann nicht gelesen werden: "))) << failed.errorMessage().toStdString();
    }
    // The listing has no way to report an error, so an unreadable table looks like an empty one.
    EXPECT_TRUE(store->standaloneNotes().isEmpty());
    sql("ALTER TABLE ZHIDDEN RENAME TO ZMACBACKENDSTANDALONENOTE");
    ASSERT_EQ(store->standaloneNotes().size(), 1);
    EXPECT_EQ(store->standaloneNotes().first().text, QStringLiteral("da"));
}

TEST_F(Notes, AFailedSaveGivesItsReasonAndKeepsNothingPending) {
    // The trigger stops inserts only; the fetch before the insert still works, and the failure
    // comes from the save.
    sql("CREATE TRIGGER refuse BEFORE INSERT ON ZMACBACKENDSTANDALONENOTE BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const platform::Status failed = store->upsertStandaloneNote(QUuid::createUuid(), at(0), at(1), QStringLiteral("x"));
    EXPECT_FALSE(failed);
    EXPECT_TRUE(failed.errorMessage().startsWith(QStringLiteral("Die Änderungen konnten nicht gespeichert werden: "))) << failed.errorMessage().toStdString();
    EXPECT_FALSE(store->context().hasChanges());
    EXPECT_TRUE(store->standaloneNotes().isEmpty());
}
