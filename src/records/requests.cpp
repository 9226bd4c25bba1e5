/*
 * Works out derived values for the request and result records: a length check, fixed tables, the
 * preview of a merge, a name-based identity and the JSON report of a storage audit. The merge
 * preview and the report are pure builders. They take values the caller has already gathered,
 * count and sum them, and touch no store. The fixed tables are built on first use and handed out
 * by reference, so callers share one copy.
 */
#include "records/requests.h"

#include "platform/dates.h"
#include "platform/text.h"

#include <algorithm>

using records::MarkdownExportKind;
using records::MergePreparationPayload;

bool records::RecordingNotesUpdateRequest::hasValidLength() const {
    // Counts graphemes because QString::size() counts UTF-16 units, where one emoji can take two
    // or more. A text of exactly the limit passes.
    return platform::text::graphemeCount(notes) <= records::kMaxNotesCharacters;
}

const QList<std::pair<MarkdownExportKind, QString>>& coding::StringEnum<MarkdownExportKind>::values() {
    // Nothing ties this table to the enum at compile time, so a new enumerator needs its pair
    // added by hand.
    static const QList<std::pair<MarkdownExportKind, QString>> v{
        {MarkdownExportKind::detailedSummary, QStringLiteral("detailedSummary")},
        {MarkdownExportKind::notes, QStringLiteral("notes")}};
    return v;
}

const QStringList& MergePreparationPayload::builtInModes() {
    static const QStringList v{QStringLiteral("tracks"), QStringLiteral("append")};
    return v;
}

MergePreparationPayload MergePreparationPayload::make(qint64 distinctSessions, const QList<Track>& tracks) {
    QStringList failed;
    for (const Track& t : tracks) {
        for (const auto& d : t.documents) {
            // Duplicates are judged by name alone: failed documents "b.pdf", "a.pdf" and "b.pdf"
            // in different tracks end as "a.pdf", "b.pdf".
            if (d.status == QLatin1String("failed") && !failed.contains(d.originalName)) failed.append(d.originalName);
        }
    }
    // QString's operator< compares code units, not locale order, so "Z" sorts before "a".
    std::sort(failed.begin(), failed.end());
    // The values follow the member order of the struct, so reordering its fields would silently
    // swap the two counts. Tracks without documents count too.
    return MergePreparationPayload{distinctSessions, static_cast<qint64>(tracks.size()), failed, builtInModes()};
}

QString records::SpeakerDirectoryPayload::id() const { return platform::text::localizedLowercase(name); }

namespace records {

QJsonObject storageAuditReport(const StorageAuditResult& a) {
    qint64 orphanBytes = 0, protectedBytes = 0;
    for (const auto& c : a.orphanFiles) orphanBytes += c.bytes;
    for (const auto& c : a.protectedFiles) protectedBytes += c.bytes;
    const QJsonObject database{{QStringLiteral("recordingCount"), a.recordingCount},
                               {QStringLiteral("pendingJobs"), a.pendingJobs},
                               {QStringLiteral("runningJobs"), a.runningJobs},
                               {QStringLiteral("staleJobs"), a.staleJobs},
                               {QStringLiteral("inconsistentRecordings"), a.inconsistentRecordings}};
    const QJsonObject persistent{{kCandidateCountKey, static_cast<qint64>(a.orphanFiles.size())},
                                 {kCandidateBytesKey, orphanBytes},
                                 {QStringLiteral("protectedCount"), static_cast<qint64>(a.protectedFiles.size())},
                                 {QStringLiteral("protectedBytes"), protectedBytes}};
    // This section is constant. It repeats the count and byte keys of the persistent section with
    // zeros, so a reader can treat both alike.
    const QJsonObject remote{{QStringLiteral("available"), false},
                             {QStringLiteral("errorMessage"), QStringLiteral("Lokaler Server auf diesem Computer")},
                             {kCandidateCountKey, 0},
                             {kCandidateBytesKey, 0},
                             {QStringLiteral("protectedCount"), 0},
                             {QStringLiteral("protectedBytes"), 0}};
    // The totals equal the orphan figures, since the remote section adds nothing: orphans of 100
    // and 50 bytes give 2 and 150 in both places. Protected files stay out of them.
    return QJsonObject{{QStringLiteral("generatedAt"), platform::dates::toIso8601(a.generatedAt)},
                       {QStringLiteral("database"), database},
                       {QStringLiteral("persistentStorage"), persistent},
                       {QStringLiteral("remoteProcessingStorage"), remote},
                       {QStringLiteral("totalCandidateCount"), static_cast<qint64>(a.orphanFiles.size())},
                       {QStringLiteral("totalCandidateBytes"), orphanBytes}};
}

}  // namespace records
