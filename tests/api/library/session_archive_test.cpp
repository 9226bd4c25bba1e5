// Session archives through the API, on the real program: a session exported as a ZIP body
// whose temporary folder goes with the connection, imported again as new recordings, and the
// refusals of both routes.

#include "api/library/harness.h"

#include "platform/uuid.h"
#include "store/library_store.h"

#include <QDir>

using namespace testing_support;

namespace {

class SessionArchiveRoutes : public HarnessTest {
protected:
    QStringList exportFolders() const {
        return QDir(dataFolder() + QStringLiteral("/.tmp")).entryList({QStringLiteral("macclient-session-export-*")}, QDir::Dirs);
    }
    QStringList temporaryItems() const {
        return QDir(dataFolder() + QStringLiteral("/.tmp")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
};

}  // namespace

TEST_F(SessionArchiveRoutes, ExportAndImportAgain) {
    start();
    const QUuid id = platform::uuid::make();
    ASSERT_EQ(upload(id, QStringLiteral("?process=false"), {FormPart::field(QStringLiteral("title"), QStringLiteral("Kundentermin"))}).status, 202);

    // Not finished yet, and a recording that does not exist: the export's texts with 404.
    Reply r = get(QStringLiteral("/api/v1/recordings/") + text(id) + QStringLiteral("/export"));
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.error(), QStringLiteral("Für diese Sitzung gibt es noch keine abgeschlossene Aufnahme."));
    r = get(QStringLiteral("/api/v1/recordings/") + text(platform::uuid::make()) + QStringLiteral("/export"));
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.error(), QStringLiteral("Aufnahme nicht gefunden."));
    // A fourth component that is no identifier is not this route.
    EXPECT_EQ(get(QStringLiteral("/api/v1/recordings/kein-id/export")).error(), QStringLiteral("not_found"));

    ASSERT_EQ(stop(), 0);
    withStore([&](store::LibraryStore& store) {
        auto recording = store.recording(id);
        ASSERT_TRUE(recording.has_value());
        recording->setStatus(QStringLiteral("completed"));
        recording->setProcessingPhase(QStringLiteral("completed"));
        recording->setSummary(QStringLiteral("Worum es ging"));
    });
    start();

    const Reply archive = get(QStringLiteral("/api/v1/recordings/") + text(id) + QStringLiteral("/export"));
    ASSERT_EQ(archive.status, 200) << archive.body.toStdString();
    EXPECT_EQ(archive.header("Content-Type"), "application/zip");
    EXPECT_FALSE(archive.hasHeader("Content-Disposition"));
    EXPECT_TRUE(archive.body.startsWith("PK\x03\x04"));
    EXPECT_TRUE(pumpUntil([&] { return exportFolders().isEmpty(); })) << exportFolders().join(' ').toStdString();

    // Imported again, staged by the server as a large upload, with a query that changes nothing.
    const Reply imported = send("POST", QStringLiteral("/api/v1/recordings/import?von=test"), archive.body, "application/zip");
    ASSERT_EQ(imported.status, 201) << imported.body.toStdString();
    const QJsonObject result = imported.object();
    const QJsonArray ids = result.value(QStringLiteral("recordingIDs")).toArray();
    ASSERT_EQ(ids.size(), 1);
    EXPECT_NE(ids[0].toString(), text(id));
    EXPECT_TRUE(platform::uuid::parse(result.value(QStringLiteral("sessionID")).toString()).has_value());
    EXPECT_TRUE(result.value(QStringLiteral("warnings")).toArray().isEmpty());
    const QJsonObject copy = detail(*platform::uuid::parse(ids[0].toString()));
    EXPECT_EQ(copy.value(QStringLiteral("title")).toString(), QStringLiteral("Kundentermin"));
    EXPECT_EQ(copy.value(QStringLiteral("summary")).toString(), QStringLiteral("Worum es ging"));
    EXPECT_EQ(get(QStringLiteral("/api/v1/recordings/") + ids[0].toString() + QStringLiteral("/audio")).body, wavBytes());

    // The same bytes in memory (no ZIP content type, so not staged) import as well.
    const Reply inMemory = send("POST", QStringLiteral("/api/v1/recordings/import"), archive.body, "application/octet-stream");
    EXPECT_EQ(inMemory.status, 201) << inMemory.body.toStdString();
    EXPECT_TRUE(pumpUntil([&] { return temporaryItems().filter(QStringLiteral("rec-import")).isEmpty(); }));
}

TEST_F(SessionArchiveRoutes, ImportRefusalsAre400WithTheArchiveText) {
    start();
    const struct {
        QByteArray body;
        QByteArray contentType;
        QString text;
    } cases[] = {
        {"kein ZIP", "application/zip", QStringLiteral("Das ZIP-Archiv ist ungültig oder leer.")},
        {"", "application/zip", QStringLiteral("Das ZIP-Archiv ist ungültig oder leer.")},
        {"", "", QStringLiteral("Das ZIP-Archiv ist ungültig oder leer.")},
        // An end record without entries: a ZIP, but nothing in it.
        {QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'), "application/zip", QStringLiteral("Das ZIP enthält ungültige oder unsichere Dateipfade.")},
    };
    for (const auto& c : cases) {
        const Reply r = send("POST", QStringLiteral("/api/v1/recordings/import"), c.body, c.contentType);
        EXPECT_EQ(r.status, 400) << c.body.toStdString();
        EXPECT_EQ(r.error(), c.text) << c.body.toStdString();
    }
    EXPECT_TRUE(get(QStringLiteral("/api/v1/recordings")).array().isEmpty());
    EXPECT_TRUE(pumpUntil([&] { return temporaryItems().filter(QStringLiteral("rec-import")).isEmpty(); }));
}
