/*
 * Exports the notes or the detailed summary of a recording as a Markdown file and checks the name,
 * the bytes and the error texts. The target folder comes from the shared settings, so a test has
 * to call useFolder before an export can succeed. The failure test relies on the opposite and
 * expects no folder to be set when it begins. Results are judged by reading the folder on disk as
 * well as by the returned value.
 */
#include "library_fixture.h"

#include "platform/settings.h"
#include "library/field_edits.h"
#include "library/markdown_export.h"

#include <QDir>

using store::RecordingEntity;

using records::MarkdownExportKind;

using namespace library_testing;

class MarkdownExport : public library_testing::LibraryTest {
protected:
    // Creates the folder but does not enter it in the settings; that is left to each test.
    void SetUp() override {
        LibraryTest::SetUp();
        exportFolder = temp.path() + QStringLiteral("/Export");
        QDir().mkpath(exportFolder);
    }
    // Stores the plain path as the value of the setting, without checking that it is absolute or
    // exists.
    void useFolder(const QString& folderPath) {
        platform::Settings::shared().setString(QStringLiteral("macBackend.markdownExportDirectoryBookmark"), folderPath);
    }
    // Hidden files are listed too, so a leftover temporary file with a leading dot would upset the
    // counts.
    QStringList exported() const {
        QStringList names = QDir(exportFolder).entryList(QDir::Files | QDir::Hidden);
        names.sort();
        return names;
    }
    // A missing file and an empty one both give empty bytes, so compare against text that is not
    // empty.
    QByteArray content(const QString& name) const {
        QFile f(exportFolder + QLatin1Char('/') + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Passing std::nullopt as the title gives a recording without one.
    RecordingEntity withNotes(const QString& notes, const std::optional<QString>& title = QStringLiteral("Plan")) {
        RecordingEntity r = add();
        r.setNotes(notes);
        r.setTitle(title);
        r.setStartedAt(at(12 * 3600));  // noon UTC: 1 January in every time zone of the test machine
        save();
        return r;
    }

    testing_support::TempFolder temp;
    QString exportFolder;
};

TEST_F(MarkdownExport, AnUnchangedFileIsRecognisedAndAChangedOneReplaced) {
    useFolder(exportFolder);
    RecordingEntity r = withNotes(QStringLiteral("\n  Erste Notiz\n\n\n"));
    // The name is made of date, title, the first eight characters of the id and the kind. The id
    // part keeps apart recordings that share day and title.
    const QString expectedName =
        QStringLiteral("2024-01-01 Plan [") + platform::uuid::toText(r.id()).left(8) + QStringLiteral("] - Notizen.md");
    auto first = library::exportMarkdown(*store, r.id(), MarkdownExportKind::notes);
    ASSERT_TRUE(first.ok()) << first.errorMessage().toStdString();
    EXPECT_FALSE(first->alreadyCurrent);
    EXPECT_EQ(first->filename, expectedName);
    // Outer white space is removed and exactly one line break ends the file.
    EXPECT_EQ(content(expectedName), "Erste Notiz\n");
    auto second = library::exportMarkdown(*store, r.id(), MarkdownExportKind::notes);
    // Nothing changed since the first export, so the existing file is recognised by its content.
    EXPECT_TRUE(second->alreadyCurrent);
    ASSERT_TRUE(library::setNotes(*store, r.id(), QStringLiteral("Zweite Notiz")));
    auto third = library::exportMarkdown(*store, r.id(), MarkdownExportKind::notes);
    // The name stays the same because only the notes changed, and the file is overwritten in
    // place.
    EXPECT_FALSE(third->alreadyCurrent);
    EXPECT_EQ(content(expectedName), "Zweite Notiz\n");
    // Renaming writes a second file next to the first.
    ASSERT_TRUE(library::setTitle(*store, r.id(), QStringLiteral("Neu")));
    ASSERT_TRUE(library::exportMarkdown(*store, r.id(), MarkdownExportKind::notes).ok());
    EXPECT_EQ(exported().size(), 2);
    EXPECT_TRUE(exported().contains(expectedName));
}

TEST_F(MarkdownExport, FailuresInTheirOrder) {
    const auto message = [&](const QUuid& id, MarkdownExportKind kind) { return library::exportMarkdown(*store, id, kind).errorMessage(); };
    // Notes of nothing but white space count as missing.
    RecordingEntity blank = withNotes(QStringLiteral(" \n "));
    RecordingEntity notes = withNotes(QStringLiteral("Text"));
    // Missing text is reported before the folder, even when none is set up.
    EXPECT_EQ(message(QUuid::createUuid(), MarkdownExportKind::notes), QStringLiteral("Aufnahme nicht gefunden."));
    EXPECT_EQ(message(blank.id(), MarkdownExportKind::notes), QStringLiteral("Für diese Aufnahme sind keine Notizen vorhanden."));
    EXPECT_EQ(message(blank.id(), MarkdownExportKind::detailedSummary),
              QStringLiteral("Für diese Aufnahme ist keine ausführliche Zusammenfassung vorhanden."));
    EXPECT_EQ(message(notes.id(), MarkdownExportKind::notes), QStringLiteral("Es ist kein Exportordner eingerichtet."));
    EXPECT_FALSE(library::markdownExportFolderStatus());
    // A relative path is treated like no folder at all and gives the same message.
    useFolder(QStringLiteral("relative/folder"));
    EXPECT_EQ(message(notes.id(), MarkdownExportKind::notes), QStringLiteral("Es ist kein Exportordner eingerichtet."));
    const QString unavailable = QStringLiteral("Der Exportordner ist nicht verfügbar. Bitte wähle ihn in den Einstellungen erneut aus.");
    useFolder(exportFolder + QStringLiteral("/gone"));
    // The status already holds for an absolute path that is set, even though the folder does not
    // exist. The export itself then reports it as unavailable.
    EXPECT_TRUE(library::markdownExportFolderStatus());
    EXPECT_EQ(message(notes.id(), MarkdownExportKind::notes), unavailable);
    // A regular file at the configured path is refused like a missing folder, so existence alone
    // is not enough.
    ASSERT_TRUE(platform::files::writeAtomically(exportFolder + QStringLiteral("/file"), "x").ok());
    useFolder(exportFolder + QStringLiteral("/file"));
    EXPECT_EQ(message(notes.id(), MarkdownExportKind::notes), unavailable);
}

TEST_F(MarkdownExport, TheFileAlwaysLandsInsideTheFolder) {
    useFolder(exportFolder);
    // The explicit length 9 keeps the zero character inside the string; without it the title would
    // end after "Null". The 300 letters are more than a file name of 255 bytes can hold.
    const QString tricky[] = {QStringLiteral("../../etwas"), QStringLiteral("/etc/passwd"), QStringLiteral(".."),
                              QString::fromUtf8("Null\0Byte", 9), QString(300, QLatin1Char('x'))};
    for (const QString& title : tricky) {
        RecordingEntity r = withNotes(QStringLiteral("Inhalt"), title);
        auto result = library::exportMarkdown(*store, r.id(), MarkdownExportKind::notes);
        ASSERT_TRUE(result.ok()) << result.errorMessage().toStdString();
        EXPECT_FALSE(result->filename.contains(QLatin1Char('/')));
        // Counted in UTF-8 bytes, because common file systems limit the encoded length and not the
        // number of characters.
        EXPECT_LE(result->filename.toUtf8().size(), 255);
        EXPECT_TRUE(QFileInfo::exists(exportFolder + QLatin1Char('/') + result->filename));
    }
    // Five titles give five files, so no title overwrote another's file.
    EXPECT_EQ(exported().size(), 5);
    // Export must remain the sole entry here; a file written one level up would show.
    EXPECT_EQ(QDir(temp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{QStringLiteral("Export")});
}

TEST_F(MarkdownExport, TheDetailedSummary) {
    useFolder(exportFolder);
    RecordingEntity r = add();
    r.setTitle(std::nullopt);
    r.setDetailedSummary(QStringLiteral("## Ergebnis\n\nAlles gut.\n\n"));
    save();
    auto result = library::exportMarkdown(*store, r.id(), MarkdownExportKind::detailedSummary);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->filename.endsWith(QStringLiteral("] - Zusammenfassung.md")));
    // Without a title the word "Aufnahme" takes its place in the name.
    EXPECT_TRUE(result->filename.contains(QStringLiteral(" Aufnahme [")));
    // The blank line inside the text stays, while the two line breaks at the end become one.
    EXPECT_EQ(content(result->filename), "## Ergebnis\n\nAlles gut.\n");
}
