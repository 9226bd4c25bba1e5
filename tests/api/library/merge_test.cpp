// The merge routes: the preparation record, the merge with and without a mode, and its answers
// for a refused selection.

#include "api/library/harness.h"

#include "platform/uuid.h"
#include "store/library_store.h"

using namespace testing_support;

namespace {

class Merge : public HarnessTest {
protected:
    void SetUp() override {
        start();
        for (int i = 0; i < 3; ++i) {
            ids << platform::uuid::make();
            ASSERT_EQ(upload(ids.last(), "?process=false", {FormPart::field("title", QStringLiteral("Teil %1").arg(i))},
                             QStringLiteral("2025-03-0%1T09:30:00Z").arg(i + 1))
                          .status,
                      202);
        }
    }
    QJsonArray selection(const QList<QUuid>& chosen) {
        QJsonArray a;
        for (const QUuid& id : chosen) a.append(text(id));
        return a;
    }
    Reply merge(QJsonObject body) { return json("POST", "/api/v1/recordings/merge", body); }

    QList<QUuid> ids;
};

}  // namespace

TEST_F(Merge, PreparationCountsTheSelectedSessions) {
    QJsonArray chosen = selection({ids[0], ids[1]});
    chosen.append("kein-id");
    chosen.append(text(platform::uuid::make()));
    const Reply r = json("POST", "/api/v1/recordings/merge/prepare", QJsonObject{{"recordingIDs", chosen}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.object(), (QJsonObject{{"sourceRecordingCount", 2},
                                       {"resultingTrackCount", 2},
                                       {"failedDocumentNames", QJsonArray()},
                                       {"supportedModes", QJsonArray{"tracks", "append"}}}));
    EXPECT_EQ(raw("POST", "/api/v1/recordings/merge/prepare", "kein JSON").object().value("sourceRecordingCount"), 0);
}

TEST_F(Merge, MergingAnswersTheNewSession) {
    // Without a mode, and with a mode that is no string: the default merge, one recording.
    for (const QJsonValue& mode : {QJsonValue(QJsonValue::Undefined), QJsonValue(7)}) {
        QJsonObject body{{"recordingIDs", selection({ids[1], ids[0]})}};
        if (!mode.isUndefined()) body.insert("mode", mode);
        const Reply r = merge(body);
        ASSERT_EQ(r.status, 201) << r.body.toStdString();
        const QString session = r.object().value("sessionID").toString();
        EXPECT_EQ(r.object().value("recordingIDs").toArray(), QJsonArray{session});
        EXPECT_EQ(detail(QUuid::fromString(session)).value("title").toString(), QStringLiteral("Zusammenführung: Teil 0"));
    }
    // A mode: every recording of the new session; the sources to the trash when asked.
    const Reply tracks = merge({{"recordingIDs", selection({ids[0], ids[2]})}, {"mode", "tracks"}, {"deleteOriginals", true}});
    ASSERT_EQ(tracks.status, 201) << tracks.body.toStdString();
    EXPECT_EQ(tracks.object().value("recordingIDs").toArray().size(), 2);
    EXPECT_EQ(detail(ids[0]).value("lifecycleState").toString(), QStringLiteral("trashed"));
    EXPECT_EQ(detail(ids[1]).value("lifecycleState").toString(), QStringLiteral("active"));
    EXPECT_EQ(detail(ids[2]).value("lifecycleState").toString(), QStringLiteral("trashed"));
}

TEST_F(Merge, RefusedSelectionsAnswer400And409) {
    EXPECT_EQ(merge({{"recordingIDs", selection({ids[0], ids[1]})}, {"mode", "zip"}}).object(),
              (QJsonObject{{"error", QStringLiteral("Unbekannter Zusammenführungsmodus.")}}));
    EXPECT_EQ(merge({{"recordingIDs", selection({ids[0], ids[1]})}, {"mode", "zip"}}).status, 400);
    const Reply one = merge({{"recordingIDs", selection({ids[0]})}});
    EXPECT_EQ(one.status, 400);
    EXPECT_EQ(one.error(), QStringLiteral("Mindestens zwei unterschiedliche Aufnahmen werden benötigt."));

    ASSERT_EQ(stop(), 0);
    withStore([&](store::LibraryStore& store) {
        auto r = store.recording(ids[1]);
        ASSERT_TRUE(r.has_value());
        records::ContextDocumentPayload d;
        d.id = platform::uuid::make();
        d.originalName = QStringLiteral("scan.pdf");
        d.status = QStringLiteral("failed");
        d.createdAt = QDateTime::currentDateTimeUtc();
        r->setContextDocumentsJSON(*store::LibraryStore::encodeContextDocumentsJSON({d}));
    });
    start();
    const Reply prepared = json("POST", "/api/v1/recordings/merge/prepare", QJsonObject{{"recordingIDs", selection({ids[0], ids[1]})}});
    EXPECT_EQ(prepared.object().value("failedDocumentNames").toArray(), QJsonArray{"scan.pdf"});
    const Reply unconfirmed = merge({{"recordingIDs", selection({ids[0], ids[1]})}, {"mode", "append"}});
    EXPECT_EQ(unconfirmed.status, 409);
    EXPECT_EQ(unconfirmed.error(), QStringLiteral("Bestätige ausdrücklich, dass Dokumente mit fehlgeschlagener Analyse ausgelassen werden."));
    const Reply confirmed = merge({{"recordingIDs", selection({ids[0], ids[1]})}, {"mode", "append"}, {"confirmFailedDocuments", true}});
    EXPECT_EQ(confirmed.status, 201) << confirmed.body.toStdString();
}
