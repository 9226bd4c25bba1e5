// Changes to a selection, the trash, the detail batch and the library list's order.

#include "api/library/harness.h"

#include "platform/uuid.h"
#include "store/library_store.h"

using namespace testing_support;

namespace {

// Three recordings on three successive days, so ids runs from oldest to newest. The order checks
// and the selections rely on that.
class Bulk : public HarnessTest {
protected:
    void SetUp() override {
        start();
        for (int i = 0; i < 3; ++i) {
            ids << platform::uuid::make();
            // The number in the title starts at 0 and the day at 1: ids[0] is "Aufnahme 0" of 1
            // March, ids[2] is "Aufnahme 2" of 3 March.
            ASSERT_EQ(upload(ids.last(), "?process=false", {FormPart::field("title", QStringLiteral("Aufnahme %1").arg(i))},
                             QStringLiteral("2025-03-0%1T09:30:00Z").arg(i + 1))
                          .status,
                      202);
        }
    }
    // Asks the API afresh on each call, so a check sees the saved state and not the reply to the
    // change.
    QString state(const QUuid& id) { return detail(id).value("lifecycleState").toString(); }
    Reply lifecycle(const QJsonObject& body) { return json("POST", "/api/v1/recordings/bulk/lifecycle", body); }

    QList<QUuid> ids;
};

}  // namespace

TEST_F(Bulk, LifecycleOfASelection) {
    const QJsonArray selection{text(ids[0]), "x", text(ids[1])};
    // The "x" in the selection is passed over without failing the request, and the count covers
    // the two recordings found.
    EXPECT_EQ(lifecycle({{"recordingIDs", selection}, {"operation", "trash"}}).object(), (QJsonObject{{"updated", 2}}));
    EXPECT_EQ(state(ids[0]), "trashed");
    EXPECT_EQ(state(ids[1]), "trashed");
    // The recording outside the selection must stay as it was.
    EXPECT_EQ(state(ids[2]), "active");
    EXPECT_EQ(lifecycle({{"recordingIDs", QJsonArray{text(ids[0]), "x"}}, {"operation", "restore"}}).object(), (QJsonObject{{"updated", 1}}));
    EXPECT_EQ(state(ids[0]), "active");
    // Anything else archives: no operation, "delete", "Trash".
    for (const QJsonValue& operation : {QJsonValue(QJsonValue::Undefined), QJsonValue("delete"), QJsonValue("Trash")}) {
        // An undefined value stands for leaving the key out, which is a different request from
        // sending null.
        QJsonObject body{{"recordingIDs", QJsonArray{text(ids[2])}}};
        if (!operation.isUndefined()) body.insert("operation", operation);
        EXPECT_EQ(lifecycle(body).object(), (QJsonObject{{"updated", 1}}));
        EXPECT_EQ(state(ids[2]), "archived");
        // Back to active before the next operation; otherwise "archived" would still be there from
        // the previous round and prove nothing.
        lifecycle({{"recordingIDs", QJsonArray{text(ids[2])}}, {"operation", "restore"}});
    }
    // A body that cannot be read counts as an empty selection, not as an error.
    EXPECT_EQ(raw("POST", "/api/v1/recordings/bulk/lifecycle", "kein JSON").object(), (QJsonObject{{"updated", 0}}));
}

TEST_F(Bulk, TagsOfASelection) {
    // Reads the tags from the detail reply, so each check covers what was saved.
    const auto tagsOf = [&](const QUuid& id) { return detail(id).value("tags").toArray(); };
    const QString path = "/api/v1/recordings/bulk/tags";
    // Without an operation the tag is added.
    EXPECT_EQ(json("POST", path, (QJsonObject{{"recordingIDs", QJsonArray{text(ids[0]), text(ids[1])}}, {"tag", "work"}})).object(),
              (QJsonObject{{"updated", 2}}));
    EXPECT_EQ(tagsOf(ids[0]), QJsonArray{"work"});
    // Removal compares exactly.
    json("POST", path, QJsonObject{{"recordingIDs", QJsonArray{text(ids[0])}}, {"tag", "Work"}, {"operation", "remove"}});
    // "Work" did not match "work", so the tag is still there.
    EXPECT_EQ(tagsOf(ids[0]), QJsonArray{"work"});
    json("POST", path, QJsonObject{{"recordingIDs", QJsonArray{text(ids[0])}}, {"tag", "work"}, {"operation", "remove"}});
    EXPECT_TRUE(tagsOf(ids[0]).isEmpty());
    // No tag adds nothing but still counts.
    EXPECT_EQ(json("POST", path, (QJsonObject{{"recordingIDs", QJsonArray{text(ids[1])}}})).object(), (QJsonObject{{"updated", 1}}));
    // The request without a tag was counted as an update, yet the list holds neither an empty
    // entry nor a second "work".
    EXPECT_EQ(tagsOf(ids[1]), QJsonArray{"work"});
}

TEST_F(Bulk, EmptyingTheTrash) {
    // Emptying a trash with nothing in it succeeds with a count of 0.
    EXPECT_EQ(send("POST", "/api/v1/trash/empty").object(), (QJsonObject{{"emptied", true}, {"deletedCount", 0}}));
    lifecycle({{"recordingIDs", QJsonArray{text(ids[0]), text(ids[1])}}, {"operation", "trash"}});
    EXPECT_EQ(send("POST", "/api/v1/trash/empty").object(), (QJsonObject{{"emptied", true}, {"deletedCount", 2}}));
    // The recording that was not in the trash survives; the other two are gone for good, so asking
    // for one gives 404.
    EXPECT_EQ(get("/api/v1/recordings").array().size(), 1);
    EXPECT_EQ(get("/api/v1/recordings/" + text(ids[0])).status, 404);
    // The path is right but the method is not, and here that ends in "not_found" rather than in a
    // 405.
    EXPECT_EQ(send("PUT", "/api/v1/trash/empty").object(), (QJsonObject{{"error", "not_found"}}));
}

TEST_F(Bulk, AFailingTrashEmptyingIsReportedAsSuch) {
    lifecycle({{"recordingIDs", QJsonArray{text(ids[0])}}, {"operation", "trash"}});
    // The trigger makes SQLite abort the deletion of a recording's row, so the failure arises in
    // the store while the request itself is in order.
    storeSQL("CREATE TRIGGER refuseDelete BEFORE DELETE ON ZMACBACKENDRECORDING BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const Reply failed = send("POST", "/api/v1/trash/empty");
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.error(), "trash_empty_failed");
    EXPECT_FALSE(failed.object().value("message").toString().isEmpty()) << failed.body.toStdString();
    // A client reading just "emptied" must not take the failure for a success; a missing key
    // passes this check as well.
    EXPECT_NE(failed.object().value("emptied"), true);
    // Takes the trigger away so that rows can be deleted again.
    storeSQL("DROP TRIGGER refuseDelete");
}

TEST_F(Bulk, DetailBatchAndListOrder) {
    const QString path = "/api/v1/recordings/sync-details";
    // Four ways of naming no usable id. A list with nothing but "x" is treated like an empty one.
    for (const QByteArray& body : {QByteArray(R"({"ids": []})"), QByteArray("kein JSON"), QByteArray(R"({"ids": ["x"]})"),
                                   QByteArray(R"({"ids": "x"})")}) {
        const Reply reply = raw("POST", path, body);
        EXPECT_EQ(reply.status, 400) << body.toStdString();
        EXPECT_EQ(reply.object(), (QJsonObject{{"error", "invalid_sync_detail_batch"}}));
    }
    const QString unknown = text(platform::uuid::make());
    // Five different ids are too many for one batch, whether or not their recordings exist.
    QJsonArray five{text(ids[0]), text(ids[1]), text(ids[2]), unknown, text(platform::uuid::make())};
    EXPECT_EQ(json("POST", path, (QJsonObject{{"ids", five}})).status, 400);
    // Five entries again, but accepted: "x" is no id and `unknown` appears twice, which leaves
    // four ids, three of them different. The limit is therefore not taken from the length of the
    // raw list.
    QJsonArray fourAndText{text(ids[2]), unknown, text(ids[0]), unknown, "x"};
    const Reply batch = json("POST", path, QJsonObject{{"ids", fourAndText}});
    ASSERT_EQ(batch.status, 200);
    ASSERT_EQ(batch.array().size(), 2);
    // The reply follows the order of the request, not that of the library, and passes over the
    // unknown id.
    EXPECT_EQ(batch.array()[0].toObject().value("id"), text(ids[2]));
    EXPECT_EQ(batch.array()[1].toObject().value("id"), text(ids[0]));
    EXPECT_EQ(json("POST", path, (QJsonObject{{"ids", QJsonArray{unknown}}})).array(), QJsonArray());

    // Reduces a list reply to its ids, so that filtering and sorting are checked in one
    // comparison.
    const auto order = [&](const QString& query) {
        QList<QString> out;
        for (const QJsonValue& v : get("/api/v1/recordings" + query).array()) out << v.toObject().value("id").toString();
        return out;
    };
    const QList<QString> newest{text(ids[2]), text(ids[1]), text(ids[0])};
    EXPECT_EQ(order(""), newest);
    EXPECT_EQ(order("?sort=oldest"), (QList<QString>{text(ids[0]), text(ids[1]), text(ids[2])}));
    // An unknown sort falls back to newest first.
    EXPECT_EQ(order("?sort=gibtsnicht"), newest);
    // Two encoded spaces trim down to nothing, which means no search rather than a search without
    // hits.
    EXPECT_EQ(order("?search=%20%20"), newest);
    // The lower case query finds "Aufnahme 1", so case does not matter.
    EXPECT_EQ(order("?search=aufnahme%201"), QList<QString>{text(ids[1])});

    // Answers sent again come from the kept encoding, byte for byte, until a change is saved.
    const QString detailPath = "/api/v1/recordings/" + text(ids[1]);
    // Both bodies are taken before the rename, so the two checks that follow compare a repeated
    // reply with the first one.
    const QByteArray list = get("/api/v1/recordings?sort=oldest").body, detail = get(detailPath).body;
    EXPECT_EQ(get("/api/v1/recordings?sort=oldest").body, list);
    EXPECT_EQ(get(detailPath).body, detail);
    ASSERT_EQ(json("PATCH", detailPath, QJsonObject{{"title", "Umbenannt"}}).status, 200);
    EXPECT_EQ(get(detailPath).object().value("title"), "Umbenannt");
    // Index 1 is ids[1] in either direction, being the middle one of the three.
    EXPECT_EQ(get("/api/v1/recordings?sort=oldest").array()[1].toObject().value("title"), "Umbenannt");
    // The search has to follow the rename both ways: the new title is found and the old one no
    // longer is.
    EXPECT_EQ(order("?search=umbenannt"), QList<QString>{text(ids[1])});
    EXPECT_EQ(order("?search=aufnahme%201"), QList<QString>());
}

// At its start the program builds the search index ahead; searches sent meanwhile wait for it
// off the store's way, and every one of them answers with the hits.
class SearchAtStart : public HarnessTest {};

TEST_F(SearchAtStart, SearchesSentWhileTheIndexIsBuiltAheadFindTheirRecordings) {
    QList<QUuid> ids;
    // Fills the store before the program's first start in this test, so the 150 recordings are
    // there when the index is built.
    withStore([&](store::LibraryStore& store) {
        for (int i = 0; i < 150; ++i) {
            const QUuid id = platform::uuid::make();
            ids << id;
            // One hour apart, which gives each recording a different start time.
            const QDateTime at = QDateTime::fromSecsSinceEpoch(1'700'000'000 + qint64(i) * 3600, Qt::UTC);
            store::RecordingEntity r(id, std::nullopt, at, at.addSecs(600), platform::uuid::toText(id) + QStringLiteral(".m4a"), std::nullopt,
                              QStringLiteral("mac"), QStringLiteral("Besprechung %1").arg(i));
            QString text;
            // The words run through Wort0 to Wort88 again and again, while the Satz number is the
            // recording's own. Long texts make building the index take longer.
            for (int j = 0; j < 600; ++j) text += QStringLiteral("Wort%1 Satz %2. ").arg(j % 89).arg(i);
            // One single recording gets the extra word, so a search for it has exactly one right
            // answer.
            r.setTranscript(text + (i == 111 ? QStringLiteral("Sonderfall") : QString()));
            ASSERT_TRUE(store.context().insert(r));
        }
    });
    // The searches follow directly, without waiting for the index to be ready.
    start();
    const auto found = [&](const QString& query) {
        QList<QUuid> out;
        for (const QJsonValue& v : get(QStringLiteral("/api/v1/recordings?search=") + query).array())
            out << QUuid::fromString(v.toObject().value(QStringLiteral("id")).toString());
        return out;
    };
    EXPECT_EQ(found(QStringLiteral("sonderfall")), QList<QUuid>{ids[111]});
    EXPECT_EQ(found(QStringLiteral("satz%20149.")), QList<QUuid>{ids[149]});
    // The full stop sets "Satz 7." apart from "Satz 70." to "Satz 79.", and "Satz 17." does not
    // contain it either. The query spans two words that stand side by side in the text.
    EXPECT_EQ(found(QStringLiteral("wort88%20satz%207.")), QList<QUuid>{ids[7]});
    // A word found nowhere must give an empty list too, not the whole library.
    EXPECT_EQ(found(QStringLiteral("nirgends")), QList<QUuid>{});
}
