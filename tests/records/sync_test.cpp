#include "platform/coding.h"
#include "records/sync.h"
#include "records/sync_routes.h"

#include "support.h"

using records::ClientSyncRecording;

using namespace records_test;
using testing_support::json;

namespace {
records::RecordingFields base() {
    records::RecordingFields f;
    f.id = uuid("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    f.createdAt = date("2025-03-01T09:00:00Z");
    f.startedAt = date("2025-03-01T09:00:05Z");
    f.status = QStringLiteral("completed");
    f.processingPhase = QStringLiteral("completed");
    f.source = QStringLiteral("mac");
    f.lifecycleState = QStringLiteral("active");
    return f;
}
const QString kRecording = QStringLiteral("/api/v1/recordings/6f9619ff-8b86-d011-b42d-00c04fc964ff");
const QString kNote = QStringLiteral("/api/v1/notes/00000000-0000-0000-0000-0000000000AA");
}  // namespace

TEST(SyncRecording, BuiltFromFields) {
    records::RecordingFields f = base();
    f.detailedSummary = QStringLiteral("lang");
    f.sourceURL = QStringLiteral("https://example.org");
    f.sessionID = uuid("00000000-0000-0000-0000-0000000000AB");
    f.listIDsJSON = QStringLiteral(R"(["00000000-0000-0000-0000-000000000001","00000000-0000-0000-0000-000000000002","x"])");
    f.speakerNamesJSON = QStringLiteral(R"(["S1"])");
    ClientSyncRecording s = ClientSyncRecording::fromFields(f);
    EXPECT_EQ(s.includeNotesInSummary, true);
    EXPECT_FALSE(s.recordingKind.has_value());
    EXPECT_EQ(s.summaryOutdated, false);
    EXPECT_TRUE(s.listIDs.isEmpty());
    EXPECT_TRUE(s.speakerNames.isEmpty());
    const QJsonObject o = encodeObject(s);
    EXPECT_EQ(o.size(), 18);  // 13 required, 4 always present, the session
    EXPECT_FALSE(o.contains("recordingKind"));
    EXPECT_FALSE(o.contains("detailedSummary"));
    EXPECT_FALSE(o.contains("sourceURL"));
    EXPECT_EQ(o.value("sessionID").toString(), QStringLiteral("00000000-0000-0000-0000-0000000000AB"));
    EXPECT_FALSE(o.contains("session_id"));
    EXPECT_EQ(o.value("deleteAudioAfterProcessing"), QJsonValue(false));
    EXPECT_EQ(o.value("audioPermanentlyDeleted"), QJsonValue(false));
    EXPECT_EQ(o.value("startedAt").toString(), QStringLiteral("2025-03-01T09:00:05Z"));

    f.includeNotesInSummary = false;
    f.recordingKindRawValue = QStringLiteral("meeting");
    s = ClientSyncRecording::fromFields(f);
    EXPECT_EQ(s.includeNotesInSummary, false);
    EXPECT_EQ(s.recordingKind, QStringLiteral("meeting"));
}

TEST(SyncRecording, DetailRevisionHashesTheDetailTexts) {
    using records::sync::detailRevision;
    records::RecordingFields f = base();
    EXPECT_EQ(detailRevision(f), QStringLiteral("5b5c98ef514dbfa5"));  // "true" alone
    f.includeNotesInSummary = false;
    EXPECT_EQ(detailRevision(f), QStringLiteral("b5fae2c14238b978"));  // "false"
    f.includeNotesInSummary = true;
    f.notes = QStringLiteral("abc");
    EXPECT_EQ(detailRevision(f), QStringLiteral("5834b6b186d05b9"));  // "abc", NUL, "true"; no leading zero
    f.notes = QString();
    EXPECT_EQ(detailRevision(f), QStringLiteral("2c5b732934c83bf3"));  // NUL, "true": empty is not absent

    const records::RecordingFields plain = base();
    const QString rev = detailRevision(plain);
    using Change = std::function<void(records::RecordingFields&)>;
    const std::pair<const char*, Change> unchanged[] = {
        {"title", [](auto& r) { r.title = QStringLiteral("neu"); }},
        {"status", [](auto& r) { r.status = QStringLiteral("failed"); }},
        {"tags", [](auto& r) { r.tagsJSON = QStringLiteral("[\"a\"]"); }},
        {"location", [](auto& r) { r.latitude = 1; r.longitude = 2; }},
    };
    for (const auto& [name, change] : unchanged) {
        records::RecordingFields r = plain;
        change(r);
        EXPECT_EQ(detailRevision(r), rev) << name;
    }
    const std::pair<const char*, Change> changed[] = {
        {"notes", [](auto& r) { r.notes = QStringLiteral("n"); }},
        {"detailed summary", [](auto& r) { r.detailedSummary = QStringLiteral("d"); }},
        {"action items", [](auto& r) { r.actionItemsJSON = QStringLiteral("[]"); }},
        {"chat", [](auto& r) { r.chatMessagesJSON = QStringLiteral("[]"); }},
        {"chat model", [](auto& r) { r.chatCodexModel = QStringLiteral("m"); }},
        {"chat effort", [](auto& r) { r.chatCodexReasoningEffort = QStringLiteral("low"); }},
        {"documents", [](auto& r) { r.contextDocumentsJSON = QStringLiteral("[]"); }},
        {"marker topics", [](auto& r) { r.markerTopicsJSON = QStringLiteral("[]"); }},
        {"summary sources", [](auto& r) { r.summaryBlockSourcesJSON = QStringLiteral("[]"); }},
        {"summary context", [](auto& r) { r.summaryContextRecordingIDsJSON = QStringLiteral("[]"); }},
        {"notes flag", [](auto& r) { r.includeNotesInSummary = false; }},
        {"new run", [](auto& r) { r.processingEndedAt = date("2025-03-01T10:00:00Z"); }},
    };
    for (const auto& [name, change] : changed) {
        records::RecordingFields r = plain;
        change(r);
        EXPECT_NE(detailRevision(r), rev) << name;
    }
    records::RecordingFields a = plain, b = plain;
    a.processingEndedAt = date("2025-03-01T10:00:00Z");
    b.processingEndedAt = a.processingEndedAt->addMSecs(700);
    EXPECT_EQ(detailRevision(a), detailRevision(b));
}

TEST(SyncSnapshot, UnreadCount) {
    auto rec = [](const char* status, const char* life, bool opened) {
        ClientSyncRecording r;
        r.status = QString::fromLatin1(status);
        r.lifecycleState = QString::fromLatin1(life);
        if (opened) r.openedAt = QDateTime::currentDateTimeUtc();
        return r;
    };
    EXPECT_EQ(records::sync::unreadCount({rec("completed", "trashed", false), rec("completed", "archived", false),
                                          rec("completed", "active", false), rec("failed", "active", false),
                                          rec("completed", "active", true)}),
              2);
}

TEST(SyncRequest, Bodies) {
    auto body = [](int count, const char* mutationBody = "") {
        QJsonArray a;
        for (int i = 0; i < count; ++i) {
            a.append(QJsonObject{{"id", platform::uuid::toText(platform::uuid::make())}, {"method", "POST"},
                                 {"path", QString(kRecording + QStringLiteral("/opened"))}, {"body", QString::fromLatin1(mutationBody)}});
        }
        return coding::serialize(QJsonObject{{records::sync::kMutationsKey, a}});
    };
    const auto empty = records::sync::decodeSyncRequest(body(0));
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->isEmpty());
    ASSERT_TRUE(records::sync::decodeSyncRequest(body(500)).ok());
    EXPECT_TRUE(records::sync::decodeSyncRequest(body(1))->at(0).body.isEmpty());
    EXPECT_EQ(records::sync::decodeSyncRequest(body(1, "eyJ0aXRsZSI6IngifQ=="))->at(0).body, QByteArray(R"({"title":"x"})"));
    for (const QByteArray& bad : {body(501), body(1, "not base64!"), QByteArray("[]"), QByteArray(R"({"changes":[]})"),
                                  QByteArray(R"({"mutations":{}})"), QByteArray(R"({"mutations":[{"id":"x"}]})")}) {
        const auto r = records::sync::decodeSyncRequest(bad);
        ASSERT_FALSE(r.ok()) << bad.left(80).toStdString();
        EXPECT_EQ(r.error().code, records::sync::kInvalidSyncRequest);
    }
}

TEST(SyncRoutes, AllowList) {
    using Op = records::ClientSyncOperation;
    const QJsonObject title{{"title", "x"}}, none;
    struct Case { const char* method; QString path; QJsonObject body; std::optional<Op> op; const char* error; };
    const Case cases[] = {
        {"PATCH", kRecording, title, Op::title, nullptr},
        {"PATCH", kRecording, QJsonObject{{"recordingKind", "meeting"}}, Op::recordingKind, nullptr},
        {"PATCH", kRecording, QJsonObject{{"startedAt", QJsonValue::Null}}, Op::startedAt, nullptr},
        {"PATCH", kRecording, QJsonObject{{"title", "x"}, {"startedAt", "y"}}, std::nullopt, "unsupported_sync_mutation"},
        {"PATCH", kRecording, none, std::nullopt, "unsupported_sync_mutation"},
        {"PUT", kRecording, title, std::nullopt, "unsupported_sync_mutation"},
        {"PATCH", kRecording + "/tags", none, Op::tags, nullptr},
        {"PATCH", kRecording + "/lists", none, Op::lists, nullptr},
        {"PATCH", kRecording + "/location", none, Op::location, nullptr},
        {"PUT", kRecording + "/notes", none, Op::notes, nullptr},
        {"PUT", kRecording + "/markers", none, Op::markers, nullptr},
        {"PUT", kRecording + "/speaker-names", none, Op::speakerNames, nullptr},
        {"PATCH", kRecording + "/chat-configuration", none, Op::chatConfiguration, nullptr},
        {"POST", kRecording + "/opened", none, Op::opened, nullptr},
        {"post", kRecording + "/opened", none, std::nullopt, "unsupported_sync_mutation"},
        {"PATCH", kRecording + "/Tags", none, std::nullopt, "unsupported_sync_mutation"},
        {"PATCH", kRecording + "/tags/x", none, std::nullopt, "unsupported_sync_mutation"},
        {"PUT", kNote, none, Op::standaloneNoteUpsert, nullptr},
        {"DELETE", kNote, none, Op::standaloneNoteDelete, nullptr},
        {"PATCH", kNote, none, std::nullopt, "unsupported_note_mutation"},
        {"PUT", "/api/v1/notes/nope", none, std::nullopt, "invalid_note_id"},
        {"PUT", kNote + "/x", none, std::nullopt, "invalid_note_id"},
        {"PATCH", "/api/v1/recordings/nope/tags", none, std::nullopt, "invalid_recording_id"},
        {"PATCH", "/api/v1/recordings", none, std::nullopt, "invalid_sync_mutation"},
        {"PATCH", "/api/v2/recordings/" + kRecording.mid(19), none, std::nullopt, "invalid_sync_mutation"},
        // Anything a URL or file path resolver would reinterpret matches nothing.
        {"PATCH", kRecording + "/tags?x=1", none, std::nullopt, "invalid_sync_mutation"},
        {"PATCH", kRecording + "/tags#f", none, std::nullopt, "invalid_sync_mutation"},
        {"PATCH", kRecording + "/../other/tags", none, std::nullopt, "invalid_sync_mutation"},
        {"PATCH", kRecording + "/./tags", none, std::nullopt, "invalid_sync_mutation"},
        {"PATCH", kRecording + "/%74ags", none, std::nullopt, "invalid_sync_mutation"},
        {"PATCH", kRecording + "//tags", none, std::nullopt, "invalid_sync_mutation"},
        {"PATCH", kRecording + "/tags/", none, std::nullopt, "invalid_sync_mutation"},
        {"PATCH", "http://evil.example" + kRecording + "/tags", none, std::nullopt, "invalid_sync_mutation"},
        {"PATCH", "//evil.example" + kRecording + "/tags", none, std::nullopt, "invalid_sync_mutation"},
        {"PATCH", "api/v1/recordings/" + kRecording.mid(19) + "/tags", none, std::nullopt, "invalid_sync_mutation"},
        {"PATCH", kRecording + "/tags\r\n", none, std::nullopt, "invalid_sync_mutation"},
        {"PATCH", kRecording + "\\tags", none, std::nullopt, "invalid_sync_mutation"},
    };
    for (const auto& c : cases) {
        const auto r = records::sync::routeSyncMutation(QString::fromLatin1(c.method), c.path, c.body);
        if (c.op) {
            ASSERT_TRUE(r.ok()) << c.method << " " << c.path.toStdString() << ": " << r.errorMessage().toStdString();
            EXPECT_EQ(r->operation, *c.op) << c.path.toStdString();
        } else {
            ASSERT_FALSE(r.ok()) << c.method << " " << c.path.toStdString();
            EXPECT_EQ(r.error().code, QString::fromLatin1(c.error)) << c.method << " " << c.path.toStdString();
        }
    }
    const auto r = records::sync::routeSyncMutation("PUT", kRecording + "/notes", none);
    EXPECT_EQ(r->id, uuid("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    EXPECT_FALSE(r->isNoteOperation());
    EXPECT_TRUE(records::sync::routeSyncMutation("DELETE", kNote, none)->isNoteOperation());
}

TEST(SyncRoutes, MutationBodies) {
    EXPECT_TRUE(records::sync::syncMutationBody("").isEmpty());
    EXPECT_TRUE(records::sync::syncMutationBody("[1]").isEmpty());
    EXPECT_TRUE(records::sync::syncMutationBody("{broken").isEmpty());
    EXPECT_EQ(records::sync::syncMutationBody(R"({"tags":["a"]})").value("tags"), QJsonValue(QJsonArray{"a"}));
}
