/*
 * Pins the JSON shape and the small computed parts of transcription model types and of request and
 * answer types. Most cases decode a short text with one member missing, mistyped or null-like and
 * check whether it is accepted, then encode to see which optional members are left out. The later
 * tests build values directly instead, to check the length limit for notes, the sums in the
 * storage report, the speaker id and the merge preparation gathered from tracks.
 */
#include "records/requests.h"
#include "records/transcription_models.h"

#include "support.h"

using records::MarkdownExportRequest;
using records::MergePreparationPayload;
using records::RecordingNotesUpdateRequest;
using records::TranscriptionModelManagementStatus;
using records::TranscriptionModelOption;
using records::TranscriptionModelSelectionPayload;

using namespace records_test;
using testing_support::json;

TEST(TranscriptionModels, SelectionAndOptionCoding) {
    // An absent language stays absent when written back. It is not the same as "auto", which is
    // kept as a text of its own and makes the two selections unequal.
    const auto noLanguage = decodeOk<TranscriptionModelSelectionPayload>(R"({"modelID":"a:b","enabled":true})");
    EXPECT_FALSE(noLanguage.language.has_value());
    EXPECT_FALSE(encodeObject(noLanguage).contains("language"));
    EXPECT_FALSE(decodes<TranscriptionModelSelectionPayload>(R"({"modelID":"a:b","language":"de"})"));
    const auto automatic = decodeOk<TranscriptionModelSelectionPayload>(R"({"modelID":"a:b","language":"auto","enabled":true})");
    EXPECT_NE(automatic, noLanguage);

    // A model without languages has to say so with an empty array; leaving the member out is
    // refused. Encoding keeps to this and writes [] for an empty list.
    EXPECT_TRUE(decodes<TranscriptionModelOption>(R"({"id":"a:b","name":"B","engine":"a","languages":[]})"));
    EXPECT_FALSE(decodes<TranscriptionModelOption>(R"({"id":"a:b","name":"B","engine":"a"})"));
    // Equality looks at more than the id, so a changed name is noticed even though both options
    // denote the same model.
    TranscriptionModelOption one{"a:b", "B", "a", {}}, other{"a:b", "C", "a", {}};
    EXPECT_EQ(one.id, other.id);
    EXPECT_NE(one, other);
    EXPECT_EQ(encodeObject(one).value("languages"), QJsonValue(QJsonArray{}));
    EXPECT_EQ((records::TranscriptionLanguageOption{"de", "Deutsch"}).id(), QStringLiteral("de"));
}

TEST(TranscriptionModels, ManagementStatus) {
    // Byte counts are integers: 1.5 is refused, not rounded.
    EXPECT_FALSE(decodes<TranscriptionModelManagementStatus>(R"({"id":"a:b","name":"B","engine":"a","isInstalled":true,
        "hasFiles":true,"installedBytes":1.5,"isDownloading":false})"));
    const auto plain = decodeOk<TranscriptionModelManagementStatus>(R"({"id":"a:b","name":"B","engine":"a","isInstalled":true,
        "hasFiles":true,"installedBytes":12,"isDownloading":false})");
    EXPECT_FALSE(plain.downloadProgress || plain.downloadError);

    const TranscriptionModelOption model{"ripplevox:parakeet-v3-multilingual", "Parakeet v3 · Mehrsprachig (Ripplevox/Core ML)",
                                            "ripplevox", {{"de", "Deutsch"}}};
    // The status takes id and engine from the option but not its languages. The progress is
    // written because it has a value, and the error is left out because it has none.
    const auto s = TranscriptionModelManagementStatus::make(model, true, true, 0, true, 0.5, std::nullopt);
    const QJsonObject o = encodeObject(s);
    EXPECT_EQ(o.value("id").toString(), model.id);
    EXPECT_EQ(o.value("engine").toString(), QStringLiteral("ripplevox"));
    EXPECT_FALSE(o.contains("languages"));
    EXPECT_EQ(o.value("downloadProgress").toDouble(), 0.5);
    EXPECT_FALSE(o.contains("downloadError"));
}

TEST(Requests, NotesBody) {
    EXPECT_FALSE(decodes<RecordingNotesUpdateRequest>(R"({"notes":"n"})"));
    EXPECT_FALSE(decodeOk<RecordingNotesUpdateRequest>(R"({"notes":"n","includeInSummary":false})").includeInSummary);
    // The limit is inclusive: exactly 100,000 characters pass and one more fails.
    RecordingNotesUpdateRequest r{QString(100'000, QLatin1Char('x')), true};
    EXPECT_TRUE(r.hasValidLength());
    r.notes.append(QLatin1Char('x'));
    EXPECT_FALSE(r.hasValidLength());
    // Characters are user-perceived: an emoji with a modifier counts once.
    r.notes = QString(99'999, QLatin1Char('x')) + QStringLiteral("\U0001F44D\U0001F3FD");
    // 99,999 letters and one emoji make 100,000 characters, although the QString holds 100,003
    // UTF-16 units. A check on size() would refuse this text.
    EXPECT_TRUE(r.hasValidLength());
}

TEST(Requests, MarkdownExport) {
    EXPECT_EQ(decodeOk<MarkdownExportRequest>(R"({"kind":"notes"})").kind, records::MarkdownExportKind::notes);
    // Kinds are matched exactly, so a capital letter is enough to refuse the request.
    EXPECT_FALSE(decodes<MarkdownExportRequest>(R"({"kind":"Notes"})"));
    EXPECT_FALSE(decodes<MarkdownExportRequest>("{}"));
    EXPECT_FALSE(decodes<records::MarkdownExportResult>(R"({"filename":"a.md"})"));
}

TEST(Requests, MergePreparation) {
    // The optional supportedModes stays absent after decoding and is not filled from
    // builtInModes(). The list of failed names, in contrast, must be present even when it is
    // empty.
    const auto p = decodeOk<MergePreparationPayload>(R"({"sourceRecordingCount":1,"resultingTrackCount":2,"failedDocumentNames":[]})");
    EXPECT_FALSE(p.supportedModes.has_value());
    EXPECT_EQ(encodeObject(p).value("failedDocumentNames"), QJsonValue(QJsonArray{}));
    EXPECT_FALSE(decodes<MergePreparationPayload>(R"({"sourceRecordingCount":1,"resultingTrackCount":2})"));
    EXPECT_EQ(MergePreparationPayload::builtInModes(), (QStringList{"tracks", "append"}));
}

TEST(Requests, StorageAuditReport) {
    records::StorageAuditResult audit;
    audit.generatedAt = date("2025-03-01T09:00:00Z");
    audit.recordingCount = 4;
    audit.pendingJobs = 1;
    // Protected files are counted and summed, 100 + 50 = 150, but stay out of the candidate
    // totals, which remain 0 in the expected report.
    audit.protectedFiles = {{QUrl::fromLocalFile("/r/a.m4a"), 100}, {QUrl::fromLocalFile("/r/b.m4a"), 50}};
    QJsonObject report = records::storageAuditReport(audit);
    EXPECT_EQ(report, json(R"({"generatedAt":"2025-03-01T09:00:00Z",
        "database":{"recordingCount":4,"pendingJobs":1,"runningJobs":0,"staleJobs":0,"inconsistentRecordings":0},
        "persistentStorage":{"candidateCount":0,"candidateBytes":0,"protectedCount":2,"protectedBytes":150},
        "remoteProcessingStorage":{"available":false,"errorMessage":"Lokaler Server auf diesem Computer","candidateCount":0,"candidateBytes":0,
            "protectedCount":0,"protectedBytes":0},
        "totalCandidateCount":0,"totalCandidateBytes":0})").toObject());
    // Orphan files are the candidates: 7 + 8 = 15 appears both in the persistent section and in
    // the overall total.
    audit.orphanFiles = {{QUrl::fromLocalFile("/r/x"), 7}, {QUrl::fromLocalFile("/r/y"), 8}};
    report = records::storageAuditReport(audit);
    EXPECT_EQ(report.value("totalCandidateCount").toInt(), 2);
    EXPECT_EQ(report.value("totalCandidateBytes").toInt(), 15);
    EXPECT_EQ(report.value("persistentStorage").toObject().value("candidateBytes").toInt(), 15);
    // Sizes past 32 bits and fractions of a second in the time, which the answer drops.
    audit.generatedAt = *platform::dates::parseIso8601("2025-03-01T09:30:00.250Z", true);
    // 5,000,000,000 does not fit into 32 bits, which is why the sum is read with toInteger() below
    // and not with toInt().
    audit.orphanFiles = {{QUrl("file:///a"), 5000000000LL}, {QUrl("file:///b"), 7}};
    report = records::storageAuditReport(audit);
    EXPECT_EQ(report.value("generatedAt").toString(), "2025-03-01T09:30:00Z");
    EXPECT_EQ(report.value("totalCandidateBytes").toInteger(), 5000000007LL);
}

TEST(Requests, SpeakerDirectoryIdentity) {
    // The id depends on the name without regard to case; the differing numbers in the two entries
    // have no influence on it.
    records::SpeakerDirectoryPayload a{"Anna Berg", 12.5, 3, {}, {}}, b{"anna berg", 1, 1, {}, {}};
    EXPECT_EQ(a.id(), b.id());
}

TEST(Requests, MergePreparationFromTracks) {
    auto doc = [](const char* name, const char* status) {
        records::ContextDocumentPayload d;
        d.id = platform::uuid::make();
        d.originalName = QString::fromLatin1(name);
        d.status = QString::fromLatin1(status);
        return d;
    };
    // The first argument is the number of recordings, while the number of tracks is the length of
    // the list, here 3. Failed names are gathered across the tracks, made distinct and sorted: b,
    // a, b becomes a, b, and the ready document is left out.
    const auto p = MergePreparationPayload::make(
        2, {{{doc("b.pdf", "failed"), doc("ok.pdf", "ready")}}, {{doc("a.pdf", "failed"), doc("b.pdf", "failed")}}, {{}}});
    EXPECT_EQ(p.sourceRecordingCount, 2);
    EXPECT_EQ(p.resultingTrackCount, 3);
    EXPECT_EQ(p.failedDocumentNames, (QStringList{"a.pdf", "b.pdf"}));
    EXPECT_EQ(p.supportedModes, (QStringList{"tracks", "append"}));
}
