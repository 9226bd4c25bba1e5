/*
 * Runs the store's recording kinds and its system summary rules against a real store through the
 * StoreTest fixture. The kinds tests create, rename and delete kinds and check the German
 * messages, the uniqueness of titles and what a reopened store still knows. The rules tests switch
 * between the built-in text of the current language and a custom one kept in the shared settings.
 * The default locale belongs to the whole process, so tests that depend on the language set it
 * themselves.
 */
#include "platform/coding.h"
#include "store_fixture.h"

#include "store/summary_rules.h"

#include <QCryptographicHash>
#include <QLocale>

using store::RecordingKind;

using namespace store_testing;

// Adds nothing to the fixture; it gives these tests their suite name.
class Kinds : public StoreTest {};

namespace {
// The length counts UTF-16 units, which equals characters for the plain letters passed here.
QString repeat(int n, QChar c = QLatin1Char('x')) { return QString(n, c); }
// Keeps the order of the list, so one comparison checks both the titles and their sorting.
QStringList kindTitles(const QList<RecordingKind>& kinds) {
    QStringList out;
    for (const auto& k : kinds) out << k.title;
    return out;
}
}  // namespace

TEST_F(Kinds, EightBuiltInKindsAreSeededInTitleOrderBeforeUserKinds) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Created in the reverse of the expected order: "beta" first, yet "Alpha" must be listed
    // before it. "Alpha" would also sort ahead of "Arzttermin" if user kinds were mixed in with
    // the built-in ones.
    ASSERT_TRUE(store->createRecordingKind(QStringLiteral("beta"), QString()).ok());
    ASSERT_TRUE(store->createRecordingKind(QStringLiteral("Alpha"), QStringLiteral("Hinweise")).ok());
    EXPECT_EQ(kindTitles(store->recordingKinds(false)), (QStringList{"Allgemein", "Arzttermin", "Gespräch", "Interview", "Meeting", "Sonstiges",
                                                                   "Telefonat", "Unterricht", "Alpha", "beta"}));
    EXPECT_EQ(builtInRecordingKinds().size(), 8);
    EXPECT_EQ(RecordingKind::defaultKind().id, QStringLiteral("general"));
    EXPECT_EQ(RecordingKind::defaultKind().title, QStringLiteral("Allgemein"));
    // The object has no isActive entry; it is refused as a whole and not completed with a default.
    auto decoded = coding::decodeBytes<RecordingKind>(R"({"id":"x","title":"T","instructions":"","isBuiltIn":false})");
    EXPECT_FALSE(decoded.ok());
}

TEST_F(Kinds, TitleAndInstructionLimitsCountCharactersAfterTrimming) {
    const QString refused = QStringLiteral("Ungültiger Aufnahmetyp.");
    struct Case {
        QString title;
        QString instructions;
        bool accepted;
    };
    const QString e = QStringLiteral("e\u0301");  // one character in two code units
    // Each limit is tried on both sides: 100 and 101 characters of title, 12000 and 12001 of
    // instructions. The title of 60 spaces, 99 letters and a line feed has 160 units but counts as
    // 99 after trimming. The accented e repeated 100 times has 200 units and still passes, as it
    // counts as 100 characters.
    for (const Case& c : {Case{repeat(100), QString(), true}, Case{repeat(101), QString(), false},
                          Case{QStringLiteral("A"), repeat(12'000, QLatin1Char('i')), true},
                          Case{QStringLiteral("B"), repeat(12'001, QLatin1Char('i')), false},
                          Case{QStringLiteral(" \n\t "), QString(), false}, Case{QString(60, QLatin1Char(' ')) + repeat(99, QLatin1Char('y')) + QStringLiteral("\n"), QString(), true},
                          Case{e.repeated(100), QString(), true}}) {
        // Accepted kinds stay in the store for the following cases, so the titles must differ or a
        // case would fail as a duplicate.
        auto r = store->createRecordingKind(c.title, c.instructions);
        EXPECT_EQ(r.ok(), c.accepted) << c.title.size();
        if (!c.accepted) {
            // A title too long, an empty one and too long instructions share one message and one
            // code.
            EXPECT_EQ(r.errorMessage(), refused);
            EXPECT_EQ(r.error().code, QStringLiteral("commandFailed"));
        }
    }
}

TEST_F(Kinds, TitlesAreUniqueAmongAllKindsAndDeletionOnlyDeactivates) {
    const QString duplicate = QStringLiteral("Ein Aufnahmetyp mit diesem Titel existiert bereits.");
    const QString notDeletable = QStringLiteral("Dieser Aufnahmetyp kann nicht gelöscht werden.");
    // Spaces around the title and letter case are ignored when it is compared with "Meeting".
    EXPECT_EQ(store->createRecordingKind(QStringLiteral("  meeting "), QString()).errorMessage(), duplicate);
    // A kind does not collide with itself: the new title differs from its own old one only in
    // case.
    auto renamed = store->updateRecordingKind(QStringLiteral("meeting"), QStringLiteral("meeting"), QStringLiteral("neu"));
    ASSERT_TRUE(renamed.ok());
    EXPECT_EQ(renamed->title, QStringLiteral("meeting"));
    EXPECT_TRUE(renamed->isBuiltIn);
    // Ids, unlike titles, are compared with their case; "General" does not find "general".
    EXPECT_EQ(store->updateRecordingKind(QStringLiteral("General"), QStringLiteral("X"), QString()).errorMessage(),
              QStringLiteral("Aufnahmetyp nicht gefunden."));
    EXPECT_EQ(store->updateRecordingKind(QStringLiteral("lesson"), QStringLiteral("Interview"), QString()).errorMessage(), duplicate);

    // The default kind has to stay, so its deletion is refused although it is active.
    EXPECT_EQ(store->deleteRecordingKind(QStringLiteral("general")).errorMessage(), notDeletable);
    auto gone = store->deleteRecordingKind(QStringLiteral("meeting"));
    ASSERT_TRUE(gone.ok());
    EXPECT_FALSE(gone->isActive);
    // Once deactivated, a kind cannot be deleted again, and the update below no longer finds it.
    EXPECT_EQ(store->deleteRecordingKind(QStringLiteral("meeting")).errorMessage(), notDeletable);
    EXPECT_EQ(store->updateRecordingKind(QStringLiteral("meeting"), QStringLiteral("Meeting"), QString()).errorMessage(),
              QStringLiteral("Aufnahmetyp nicht gefunden."));
    // The deleted kind's title stays taken, in any letter case.
    EXPECT_EQ(store->createRecordingKind(QStringLiteral("Meeting"), QString()).errorMessage(), duplicate);
    EXPECT_EQ(store->createRecordingKind(QStringLiteral("MEETING"), QString()).errorMessage(), duplicate);
    EXPECT_EQ(store->updateRecordingKind(QStringLiteral("lesson"), QStringLiteral("meeting"), QString()).errorMessage(), duplicate);
    auto again = store->createRecordingKind(QStringLiteral("Vorlesung"), QString());
    ASSERT_TRUE(again.ok());
    // A new kind gets an upper-case UUID as its id, where the built-in ones have words such as
    // "lesson".
    EXPECT_TRUE(platform::uuid::parse(again->id).has_value());
    EXPECT_EQ(again->id, again->id.toUpper());
    // Eight built-in kinds, less the deleted one, plus "Vorlesung" make 8 active; with the
    // inactive one there are 9.
    EXPECT_EQ(store->recordingKinds(false).size(), 8);
    EXPECT_EQ(store->recordingKinds(true).size(), 9);

    // Edits and deactivations of built-in kinds survive a restart; the seeding adds nothing back.
    ASSERT_TRUE(store->updateRecordingKind(QStringLiteral("lesson"), QStringLiteral("Kurs"), QStringLiteral("Eigene")).ok());
    reopen();
    // Without these flags a kind missing from the list would skip its checks in the loop and the
    // test would pass.
    bool sawLesson = false, sawMeeting = false;
    for (const auto& k : store->recordingKinds(true)) {
        if (k.id == QLatin1String("lesson")) {
            sawLesson = true;
            EXPECT_EQ(k.title, QStringLiteral("Kurs"));
            EXPECT_EQ(k.instructions, QStringLiteral("Eigene"));
            EXPECT_TRUE(k.isBuiltIn);
        }
        if (k.id == QLatin1String("meeting")) {
            sawMeeting = true;
            EXPECT_FALSE(k.isActive);
        }
    }
    EXPECT_TRUE(sawLesson && sawMeeting);
}

TEST_F(Kinds, FailedSaveOfANewKindIsReportedAndLeavesNothing) {
    // The trigger makes SQLite itself fail the insert, so the error arises in saving and not in
    // the checks of the title.
    sql("CREATE TRIGGER refuse BEFORE INSERT ON ZMACBACKENDRECORDINGKIND BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto r = store->createRecordingKind(QStringLiteral("Vorlesung"), QString());
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.errorMessage().contains(QStringLiteral("refused")));
    // Inactive kinds are included, so a leftover of the failed one would show as a ninth.
    EXPECT_EQ(store->recordingKinds(true).size(), 8);
}

class SummaryRules : public StoreTest {};

TEST_F(SummaryRules, BuiltInTextsAreExactlyTheShippedOnes) {
    struct Case {
        const char* language;
        qsizetype bytes;
        const char* sha256;
        const char* firstHeading;
    };
    for (const Case& c : {Case{"de", 2796, "5917d5533ca0f9b72b63062534b68bb9bd62956ecdb5cddc3d57d1446f1c01c6", "## Besprochene Hauptthemen"},
                          Case{"en", 2286, "aa5619db748cd368d4023e5d54c838a8da873cc5ad6000a08ca8ff608d8347c9", "## Main Topics Discussed"}}) {
        // The size and the hash are of the UTF-8 bytes, in which an umlaut counts as two. Any edit
        // of a shipped text changes the hash, so both values have to be renewed with it.
        const QByteArray text = store::builtInSummaryRules(QString::fromLatin1(c.language)).toUtf8();
        EXPECT_EQ(text.size(), c.bytes) << c.language;
        EXPECT_EQ(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex(), QByteArray(c.sha256)) << c.language;
        const QList<QByteArray> lines = text.split('\n');
        EXPECT_EQ(lines.size(), 31);
        EXPECT_EQ(lines[3], QByteArray(c.firstHeading));  // directly after the second line
        EXPECT_TRUE(lines[1].isEmpty());
        EXPECT_FALSE(text.endsWith('\n'));
    }
}

TEST_F(SummaryRules, StoredTextIsTrimmedAndTheBuiltInOrAnEmptyTextRemovesIt) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    auto& settings = platform::Settings::shared();
    const QString key = QStringLiteral("macBackend.systemSummaryRules");
    const QString german = store::builtInSummaryRules(QStringLiteral("de"));
    const QString english = store::builtInSummaryRules(QStringLiteral("en"));

    auto r = store->setSystemSummaryRules(QStringLiteral("\n\nNur Stichpunkte.\n"));
    EXPECT_EQ(r.instructions, QStringLiteral("Nur Stichpunkte."));
    EXPECT_TRUE(r.isCustomized);
    EXPECT_EQ(r.defaultInstructions, german);
    EXPECT_EQ(settings.string(key), QStringLiteral("Nur Stichpunkte."));

    // Whitespace around the built-in text is trimmed before the comparison, so this counts as the
    // default and the key goes away.
    r = store->setSystemSummaryRules(QStringLiteral("  \n") + german + QStringLiteral(" \n"));
    EXPECT_FALSE(r.isCustomized);
    EXPECT_FALSE(settings.contains(key));

    // Only the built-in text of the current language counts as the default; under a German locale
    // the English one is a custom text.
    r = store->setSystemSummaryRules(english);
    EXPECT_TRUE(r.isCustomized);
    EXPECT_EQ(r.instructions, english);

    r = store->setSystemSummaryRules(QStringLiteral("   "));
    EXPECT_FALSE(r.isCustomized);
    EXPECT_EQ(r.instructions, german);
    EXPECT_FALSE(settings.contains(key));

    // Written past the store, a blank value reads as not customized. Reading does not tidy up: the
    // key is still there afterwards.
    settings.setString(key, QStringLiteral("   "));
    r = store->systemSummaryRules();
    EXPECT_FALSE(r.isCustomized);
    EXPECT_EQ(r.instructions, german);
    EXPECT_TRUE(settings.contains(key));

    store->setSystemSummaryRules(QStringLiteral("Eigene Regeln"));
    // A custom text outlasts a change of language, while the default offered beside it follows the
    // new locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    r = store->systemSummaryRules();
    EXPECT_EQ(r.instructions, QStringLiteral("Eigene Regeln"));
    EXPECT_EQ(r.defaultInstructions, english);
}
