// The page "Datenbank & Sicherung" on a real store: its lock, the passphrase prompt, an export
// written by the real archive service, and a restore scheduled (the program's next start that
// installs it is tested with the program's start, in tests/app).

#include "database_fixture.h"

namespace {

using namespace settings_testing;

// (archive running, capture, pending processing, video imports) -> buttons and the notice.
TEST_F(DatabaseTest, TheButtonsWaitForCapturesTranscriptionsAndVideoImports) {
    add({QStringLiteral("Fertig"), 0});
    // A trashed recording counts in the page's number, yet as a completed one it locks nothing:
    // the row "ready" below runs with it in the store and expects usable buttons.
    add({QStringLiteral("Im Papierkorb"), 60, 600, QStringLiteral("completed"), {}, true, QStringLiteral("trashed")});
    save();
    openPage(services());
    // The count takes the trash in.
    EXPECT_EQ(labelText(QStringLiteral("Aufnahmen")), QStringLiteral("2"));

    const QString record = QStringLiteral("Während einer laufenden Aufnahme ist die Sicherung gesperrt.");
    const QString waiting = QStringLiteral("Warte, bis alle Transkriptionen abgeschlossen sind.");
    const QString imports = QStringLiteral("Warte, bis alle Video-Importe abgeschlossen sind.");
    // The columns are independent. An archive run hides the buttons instead of disabling them, and
    // a capture shows its notice even then, so neither "buttonsShown" nor "note" can be derived
    // from "enabled". An empty note means that no notice may exist.
    struct Row {
        const char* name;
        bool archive, capture, pending;
        int imports;
        bool buttonsShown, enabled;
        QString note;
    };
    // The pending recording, once added, stays: those rows come last.
    const std::vector<Row> rows = {
        {"ready", false, false, false, 0, true, true, {}},
        {"capture", false, true, false, 0, true, false, record},
        {"a video import running", false, false, false, 1, true, false, imports},
        {"an archive run", true, false, false, 0, false, false, {}},
        {"an archive run during a capture", true, true, false, 0, false, false, record},
        {"pending", false, false, true, 0, true, false, waiting},
        {"capture and pending: the capture's notice only", false, true, true, 0, true, false, record},
    };
    // Both pending rows share one recording. Nothing takes it out of the store again, so a row
    // with "pending" false placed after them would still meet a recording in processing and fail.
    bool pendingAdded = false;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        runtime.setDatabaseArchiveOperationActive(r.archive);
        runtime.setLocalRecordingActive(r.capture);
        importJobs = r.imports;
        if (r.pending && !pendingAdded) {
            add({QStringLiteral("Wird transkribiert"), 120, 600, QStringLiteral("processing")});
            pendingAdded = true;
        }
        save();
        // importJobs is changed by plain assignment, with no call that would tell the page, so the
        // page is told to look again before the row is checked.
        window->page(SettingsCategory::database)->refresh();
        settle();
        // canStart() is the page's own answer and is checked in the archive rows too, where there
        // are no buttons to read the lock from.
        EXPECT_EQ(database().canStart(), r.enabled);
        EXPECT_EQ(buttonsShown(), r.buttonsShown);
        if (r.buttonsShown) { EXPECT_EQ(buttonsEnabled(), r.enabled); }
        EXPECT_EQ(find(QStringLiteral("Fortschritt der Datenbanksicherung")) != nullptr, r.archive);
        if (r.archive) { EXPECT_EQ(labelText(QStringLiteral("Stand der Datenbanksicherung")), QStringLiteral("Datenbank wird vorbereitet …")); }
        EXPECT_EQ(labelText(QStringLiteral("Sperrhinweis")), r.note);
        // The text alone cannot tell a missing notice from a blank one, so a row without a note
        // also requires that the label is not there.
        EXPECT_EQ(find(QStringLiteral("Sperrhinweis")) != nullptr, !r.note.isEmpty());
    }
}

// The rows fix the accepted length at 12 to 4096 bytes of UTF-8, both ends included. The length is
// judged first, so a passphrase that is both too short and repeated differently is refused for its
// length.
TEST(PassphraseRule, CountsUtf8BytesAndChecksTheLengthBeforeTheRepetition) {
    const QString invalid = QStringLiteral("Passwort ungültig");
    const QString differ = QStringLiteral("Passwörter stimmen nicht überein");
    struct Row {
        QString first;
        // Without a value there is no repetition to compare, as when an archive is opened; only
        // the length is checked then.
        std::optional<QString> repeated;
        QString refusal;  // empty: accepted
    };
    // The units matter at both ends: six "ä" are only 6 characters but pass with 12 bytes, while
    // 2048 "ä" and one "a" are just 2049 characters and are refused. A check that counted
    // characters would get both wrong.
    const std::vector<Row> rows = {
        {QString(11, 'a'), std::nullopt, invalid},
        {QString(12, 'a'), std::nullopt, {}},
        {QString(6, QChar(0xE4)), std::nullopt, {}},  // six "ä", twelve bytes
        {QString(4096, 'a'), std::nullopt, {}},
        {QString(4097, 'a'), std::nullopt, invalid},
        {QString(2048, QChar(0xE4)) + QStringLiteral("a"), std::nullopt, invalid},  // 4097 bytes
        {QStringLiteral("kurz"), QStringLiteral("anders"), invalid},  // the length first
        {QStringLiteral("Passwort1234"), QStringLiteral("passwort1234"), differ},
        {QStringLiteral("Passwort1234"), QStringLiteral("Passwort1234 "), differ},
        {QStringLiteral(" Passwort1234 "), QStringLiteral(" Passwort1234 "), {}},  // blanks belong to it
    };
    for (const Row& r : rows) {
        // Cut to 20 characters, because some passphrases here are thousands of characters long and
        // would bury the failure message.
        SCOPED_TRACE(r.first.left(20).toStdString() + " / " + r.repeated.value_or(QStringLiteral("-")).toStdString());
        const auto refusal = checkPassphrase(r.first, r.repeated);
        // No refusal becomes an empty title, which matches the empty third column of the accepted
        // rows.
        EXPECT_EQ(refusal ? refusal->title : QString(), r.refusal);
    }
}

// Cancelling the panel or the prompt changes nothing, and a refused passphrase tells why.
TEST_F(DatabaseTest, ACancelledPanelOrPromptLeavesTheServerRunning) {
    openPage(services());
    // Without a target the faked file panel ends as if cancelled: the name was still suggested to
    // it, but the passphrase prompt must not follow.
    exportTarget.reset();
    click(QStringLiteral("Datenbank exportieren …"));
    // The day in the name is compared literally, so the test holds only while the date comes from
    // the fixture and not from the machine's clock.
    EXPECT_EQ(suggestedNames, QStringList{QStringLiteral("Quillbergcast-Datenbank-2025-03-07.zip")});
    EXPECT_EQ(find(QStringLiteral("Sicherungspasswort")), nullptr);

    // From here on the panel yields a path, so the attempts get as far as the prompt and end
    // there: one cancelled, one refused for its length, one for its repetition.
    exportTarget = files.file(QStringLiteral("a.zip"));
    click(QStringLiteral("Datenbank exportieren …"));
    click(QStringLiteral("Abbrechen"));
    EXPECT_EQ(openAlert(), nullptr);

    click(QStringLiteral("Datenbank exportieren …"));
    // Both rules are broken at once: "zu kurz" has 7 bytes and the repetition differs. The alert
    // names the length.
    enterPassphrase(QStringLiteral("zu kurz"), QStringLiteral("anders"), QStringLiteral("Weiter"));
    EXPECT_EQ(alertTitle(), QStringLiteral("Passwort ungültig"));
    answerAlert(QStringLiteral("OK"));

    click(QStringLiteral("Datenbank exportieren …"));
    // One trailing blank is enough to differ, since the prompt hands on the text without trimming
    // it.
    enterPassphrase(kPassphrase, kPassphrase + QStringLiteral(" "), QStringLiteral("Weiter"));
    EXPECT_EQ(alertTitle(), QStringLiteral("Passwörter stimmen nicht überein"));
    answerAlert(QStringLiteral("OK"));

    // None of the attempts may have left a trace: the server was not left stopped, the library is
    // not locked, and no file was begun at the chosen path.
    EXPECT_TRUE(runtime.pairing().serverRunning);
    EXPECT_FALSE(runtime.databaseArchiveOperationActive());
    EXPECT_FALSE(QFile::exists(files.file(QStringLiteral("a.zip"))));
    EXPECT_TRUE(buttonsEnabled());
}

// While the archive is written: the progress row, the server stopped, the progress texts of the
// service. At the end the server runs again before the result is even looked at.
TEST_F(DatabaseTest, AnExportStopsTheServerAndStartsItAgainBeforeItsAlertCloses) {
    add({QStringLiteral("Eins"), 0});
    save();
    DatabaseServices d = services();
    // "started" tells the test that the export has reached its pause, and "release" holds it there
    // while the page is examined. The replaced service refers to both by reference, so each run
    // must be over before the test returns.
    QSemaphore started, release;
    d.exportArchive = [&](QString destination, QString passphrase, backup::archive::Progress progress) {
        // Reported before the pause, so that the page has a known text to show for as long as the
        // run is held.
        progress(QStringLiteral("Verschlüssele Archiv … 50 %"));
        started.release();
        release.acquire();
        // After the pause the real service writes the archive, so the result checked below is a
        // real file.
        return backup::archive::exportArchive(destination, passphrase, progress);
    };
    openPage(d);
    exportTarget = files.file(QStringLiteral("Sicherung.zip"));
    click(QStringLiteral("Datenbank exportieren …"));
    enterPassphrase(kPassphrase, kPassphrase, QStringLiteral("Weiter"));
    // This wait blocks the test's thread without running its event loop. It can succeed only if
    // the export already runs on another thread, which is what keeps the window alive during a
    // long run.
    ASSERT_TRUE(started.tryAcquire(1, 10000));
    // The progress text comes from the other thread and reaches the label through the event loop,
    // so it is awaited instead of read once.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return labelText(QStringLiteral("Stand der Datenbanksicherung")).startsWith("Verschlüssele"); }));
    EXPECT_TRUE(runtime.databaseArchiveOperationActive());
    EXPECT_FALSE(runtime.pairing().serverRunning);
    EXPECT_FALSE(buttonsShown());
    EXPECT_NE(find<QProgressBar>(QStringLiteral("Fortschritt der Datenbanksicherung")), nullptr);
    release.release();
    waitForRun();

    EXPECT_EQ(alertTitle(), QStringLiteral("Sicherung erstellt"));
    // One recording takes the singular, "1 Aufnahme wurde"; the status line further down has the
    // same singular, and the test of the empty library covers "0 Aufnahmen".
    EXPECT_TRUE(openAlert()->informativeText().startsWith(QStringLiteral("1 Aufnahme wurde verschlüsselt exportiert nach:\n") + *exportTarget))
        << qPrintable(openAlert()->informativeText());
    // The alert is still open, and the phone's API is back already.
    EXPECT_TRUE(runtime.pairing().serverRunning);
    EXPECT_FALSE(runtime.databaseArchiveOperationActive());
    EXPECT_FALSE(runtime.databaseArchiveOperationMessage().has_value());
    EXPECT_TRUE(labelText(QStringLiteral("Sicherungsstatus")).startsWith(QStringLiteral("Sicherung erstellt: 1 Aufnahme · ")));
    answerAlert(QStringLiteral("OK"));
    EXPECT_TRUE(buttonsEnabled());
    EXPECT_TRUE(QFile::exists(*exportTarget));
    // The passphrase passes through the prompt, the page and the archive service; none of the
    // lines logged on the way may contain it.
    for (const QString& line : log) EXPECT_FALSE(line.contains(kPassphrase)) << qPrintable(line);

    // A server that was stopped before stays stopped, after a failure too; the failure's text is
    // the service's.
    runtime.setServerRunning(false);
    // The test never creates the folder "fehlt", so the real service has nowhere to write and the
    // export fails by itself.
    exportTarget = files.file(QStringLiteral("fehlt/Sicherung.zip"));
    click(QStringLiteral("Datenbank exportieren …"));
    enterPassphrase(kPassphrase, kPassphrase, QStringLiteral("Weiter"));
    // Given without waiting for "started": a semaphore keeps its permit, so it does not matter
    // whether the run has reached its pause yet. Without this second permit the run would wait
    // forever.
    release.release();
    waitForRun();
    EXPECT_EQ(alertTitle(), QStringLiteral("Export fehlgeschlagen"));
    const QString failure = openAlert()->informativeText();
    EXPECT_FALSE(failure.isEmpty());
    EXPECT_EQ(labelText(QStringLiteral("Sicherungsstatus")), failure);
    // The run must put back the state it found and not simply start the server, or an export would
    // switch on a server that the person had turned off.
    EXPECT_FALSE(runtime.pairing().serverRunning);
    answerAlert(QStringLiteral("OK"));
}

// A wrong passphrase and a cancelled confirmation leave the data set as it is.
TEST_F(DatabaseTest, AFailedOrCancelledRestoreChangesNothing) {
    add({QStringLiteral("Eins"), 0});
    save();
    openPage(services());
    exportOnce(files.file(QStringLiteral("Sicherung.zip")));
    // The hash of the store's file is the measure for "unchanged" after both attempts below.
    const QByteArray before = fileHash(backup::storePath());
    // An unreadable file could give an empty hash both now and later, and the comparisons would
    // then pass without proving anything.
    ASSERT_FALSE(before.isEmpty());

    archiveToOpen = files.file(QStringLiteral("Sicherung.zip"));
    click(QStringLiteral("Aus ZIP wiederherstellen …"));
    // This passphrase is long enough for the prompt, so the run really starts and the refusal
    // comes from opening the archive.
    enterPassphrase(QStringLiteral("Falsches Passwort!"), std::nullopt, QStringLiteral("Entschlüsseln"));
    waitForRun();
    EXPECT_EQ(alertTitle(), QStringLiteral("Wiederherstellung fehlgeschlagen"));
    EXPECT_EQ(labelText(QStringLiteral("Sicherungsstatus")), openAlert()->informativeText());
    answerAlert(QStringLiteral("OK"));
    EXPECT_TRUE(runtime.pairing().serverRunning);
    EXPECT_EQ(fileHash(backup::storePath()), before);

    click(QStringLiteral("Aus ZIP wiederherstellen …"));
    enterPassphrase(kPassphrase, std::nullopt, QStringLiteral("Entschlüsseln"));
    waitForRun();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return alertTitle() == QStringLiteral("Gesamte Datenbank ersetzen?"); }));
    EXPECT_TRUE(openAlert()->informativeText().startsWith(QStringLiteral("Das Archiv enthält 1 Aufnahmen.")));
    // While the question is open the run goes on: the server stays stopped.
    EXPECT_FALSE(runtime.pairing().serverRunning);
    EXPECT_TRUE(runtime.databaseArchiveOperationActive());
    answerAlert(QStringLiteral("Abbrechen"));
    EXPECT_EQ(labelText(QStringLiteral("Sicherungsstatus")), QStringLiteral("Wiederherstellung abgebrochen; der aktuelle Bestand ist unverändert."));
    EXPECT_TRUE(runtime.pairing().serverRunning);
    EXPECT_FALSE(runtime.databaseArchiveOperationActive());
    // Checking the archive unpacks it into a staging folder, which must not outlive the cancelled
    // question.
    EXPECT_FALSE(hasStagingFolder());
    EXPECT_EQ(quitRequests, 0);
    EXPECT_EQ(fileHash(backup::storePath()), before);
    for (const QString& line : log) EXPECT_FALSE(line.contains(kPassphrase)) << qPrintable(line);
}

// Export, then a change, then the archive restored: the restore is scheduled, the program asked
// to quit, and the library stays locked while the quit is deferred.
TEST_F(DatabaseTest, AScheduledRestoreKeepsTheLibraryLockedUntilTheQuit) {
    add({QStringLiteral("Vor der Sicherung"), 0});
    save();
    openPage(services());
    exportOnce(files.file(QStringLiteral("Sicherung.zip")));
    // Added after the export, so the archive and the store differ when the restore is confirmed.
    add({QStringLiteral("Nach der Sicherung"), 60});
    save();

    archiveToOpen = files.file(QStringLiteral("Sicherung.zip"));
    click(QStringLiteral("Aus ZIP wiederherstellen …"));
    enterPassphrase(kPassphrase, std::nullopt, QStringLiteral("Entschlüsseln"));
    waitForRun();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return alertTitle() == QStringLiteral("Gesamte Datenbank ersetzen?"); }));
    answerAlert(QStringLiteral("Ersetzen und neu starten"));

    EXPECT_EQ(quitRequests, 1);
    // The scheduled restore exists only as this record until the next start; the running program
    // does not replace its own store.
    EXPECT_TRUE(QFile::exists(backup::archive::archivesFolder() + QStringLiteral("/pending-database-archive.json")));
    // The quit has not happened (the fake defers it): the library stays locked and the server
    // stopped, whatever comes meanwhile.
    settle(50);
    // A cancelled or failed restore clears this flag. A scheduled one keeps it, because whatever
    // changed in the library now would be replaced by the archive at the next start.
    EXPECT_TRUE(runtime.databaseArchiveOperationActive());
    EXPECT_EQ(runtime.databaseArchiveOperationMessage(), QStringLiteral("Die App wird beendet …"));
    EXPECT_FALSE(runtime.pairing().serverRunning);
    EXPECT_FALSE(buttonsShown());
    EXPECT_FALSE(database().canStart());
    EXPECT_EQ(labelText(QStringLiteral("Stand der Datenbanksicherung")), QStringLiteral("Die App wird beendet …"));
}

// An empty library is exported and offered for restore like any other; a restore that cannot be
// recorded removes its staging folder and ends like a failed check.
TEST_F(DatabaseTest, AnEmptyArchiveAndAFailedSchedulingEndInTheirOwnWords) {
    DatabaseServices d = services();
    // Only the recording of the restore is replaced. Export, decryption and the check of the
    // archive stay real, so the failure comes after the confirmation, at the last step.
    d.schedulePendingRestore = [](QUuid) -> backup::archive::Status {
        return backup::archive::ArchiveError::passed(QStringLiteral("Die Wiederherstellung konnte nicht vorgemerkt werden."));
    };
    openPage(d);
    EXPECT_EQ(labelText(QStringLiteral("Aufnahmen")), QStringLiteral("0"));
    exportTarget = files.file(QStringLiteral("Leer.zip"));
    click(QStringLiteral("Datenbank exportieren …"));
    enterPassphrase(kPassphrase, kPassphrase, QStringLiteral("Weiter"));
    waitForRun();
    EXPECT_EQ(alertTitle(), QStringLiteral("Sicherung erstellt"));
    EXPECT_TRUE(labelText(QStringLiteral("Sicherungsstatus")).startsWith(QStringLiteral("Sicherung erstellt: 0 Aufnahmen · ")));
    answerAlert(QStringLiteral("OK"));

    archiveToOpen = *exportTarget;
    click(QStringLiteral("Aus ZIP wiederherstellen …"));
    enterPassphrase(kPassphrase, std::nullopt, QStringLiteral("Entschlüsseln"));
    waitForRun();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return alertTitle() == QStringLiteral("Gesamte Datenbank ersetzen?"); }));
    EXPECT_TRUE(openAlert()->informativeText().startsWith(QStringLiteral("Das Archiv enthält 0 Aufnahmen.")));
    // The folder is there while the question is open, so its absence after the failure proves that
    // it was removed and not that it never existed.
    EXPECT_TRUE(hasStagingFolder());
    answerAlert(QStringLiteral("Ersetzen und neu starten"));
    EXPECT_EQ(alertTitle(), QStringLiteral("Wiederherstellung fehlgeschlagen"));
    EXPECT_EQ(openAlert()->informativeText(), QStringLiteral("Die Wiederherstellung konnte nicht vorgemerkt werden."));
    EXPECT_EQ(labelText(QStringLiteral("Sicherungsstatus")), QStringLiteral("Die Wiederherstellung konnte nicht vorgemerkt werden."));
    EXPECT_FALSE(hasStagingFolder());
    EXPECT_EQ(quitRequests, 0);
    // Unlike a restore that was scheduled, one that failed at the last step gives the library
    // back: the server runs and the lock is gone.
    EXPECT_TRUE(runtime.pairing().serverRunning);
    EXPECT_FALSE(runtime.databaseArchiveOperationActive());
    answerAlert(QStringLiteral("OK"));
    EXPECT_TRUE(buttonsEnabled());
}

TEST_F(DatabaseTest, Picture) {
    // The count needs four digits, since a number below 1000 has no grouping mark to check.
    for (int i = 0; i < 1234; ++i) add({QStringLiteral("Aufnahme %1").arg(i), i * 60});
    save();
    openPage(services());
    // The count with the German grouping.
    EXPECT_EQ(labelText(QStringLiteral("Aufnahmen")), QStringLiteral("1.234"));
    window->resize(920, 700);
    settle(50);
    const QString dir = qEnvironmentVariable("QBC_SHOTS_DIR");
    // The picture is written only when the variable names a folder. It is compared with nothing;
    // the checks of this test are the count and the buttons.
    if (!dir.isEmpty()) {
        QDir().mkpath(dir);
        window->grab().save(QDir(dir).filePath(QStringLiteral("settings-database.png")));
    }
    EXPECT_TRUE(buttonsEnabled());
}

}  // namespace
