/*
 * Plain value types for offering other recordings as summary context and for keeping what was
 * taken from a chosen one. A page carries candidates together with the selected ids, while a
 * snapshot holds its own copy of title, start and summary texts, so it can be read without looking
 * the recording up again. Each type lists its coded fields once and leaves equality and hashing to
 * the shared coding helpers.
 */
#pragma once
// Other recordings' summaries as context: one offered recording, one page of offers with the
// selection, and the frozen summary of a selected recording.

#include "platform/coding_fields.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace records {

struct SummaryContextReferenceSnapshot {
    QUuid recordingID;
    std::optional<QUuid> versionID;
    QString title;
    QDateTime startedAt;
    // Both summary texts are optional and independent, so a reader must cope with a snapshot that
    // has only one of them, or neither.
    std::optional<QString> shortSummary;
    std::optional<QString> detailedSummary;

    static constexpr auto codingFields() {
        using S = SummaryContextReferenceSnapshot;
        // The strings are the coded names and are separate from the member names: renaming a
        // member is harmless to coded data, changing a string is not.
        return std::tuple{coding::field("recordingID", &S::recordingID), coding::field("versionID", &S::versionID),
                          coding::field("title", &S::title),             coding::field("startedAt", &S::startedAt),
                          coding::field("shortSummary", &S::shortSummary), coding::field("detailedSummary", &S::detailedSummary)};
    }
    bool operator==(const SummaryContextReferenceSnapshot& o) const { return coding::fieldsEqual(*this, o); }
    // Leaves out versionID, so snapshots of two versions of one recording share this id. The
    // reference lives only as long as the snapshot.
    const QUuid& id() const { return recordingID; }
};

struct SummaryContextCandidatePayload {
    QUuid id;
    QString title;
    QDateTime startedAt;
    std::optional<QString> shortSummaryPreview;
    bool isUnavailable = false;

    static constexpr auto codingFields() {
        using S = SummaryContextCandidatePayload;
        return std::tuple{coding::field("id", &S::id), coding::field("title", &S::title), coding::field("startedAt", &S::startedAt),
                          coding::field("shortSummaryPreview", &S::shortSummaryPreview),
                          coding::field("isUnavailable", &S::isUnavailable)};
    }
    bool operator==(const SummaryContextCandidatePayload& o) const { return coding::fieldsEqual(*this, o); }
};

struct SummaryContextCandidatesPayload {
    QList<SummaryContextCandidatePayload> candidates;
    // Plain ids, not tied to candidates by the type: a selected recording may be missing from the
    // current page.
    QList<QUuid> selectedIDs;
    qint64 offset = 0;
    qint64 totalCount = 0;
    // Stored, not computed from offset, candidates and totalCount, so whoever fills a page must
    // set it; a default-built page says false.
    bool hasMore = false;

    static constexpr auto codingFields() {
        using S = SummaryContextCandidatesPayload;
        return std::tuple{coding::field("candidates", &S::candidates), coding::field("selectedIDs", &S::selectedIDs),
                          coding::field("offset", &S::offset), coding::field("totalCount", &S::totalCount),
                          coding::field("hasMore", &S::hasMore)};
    }
    bool operator==(const SummaryContextCandidatesPayload& o) const { return coding::fieldsEqual(*this, o); }
};

// These overloads sit in the namespace of their types so that QSet and QHash find them by
// argument-dependent lookup. They must agree with operator==: equal values need equal hashes.
inline size_t qHash(const SummaryContextReferenceSnapshot& v, size_t seed = 0) { return coding::fieldsHash(v, seed); }
inline size_t qHash(const SummaryContextCandidatePayload& v, size_t seed = 0) { return coding::fieldsHash(v, seed); }
inline size_t qHash(const SummaryContextCandidatesPayload& v, size_t seed = 0) { return coding::fieldsHash(v, seed); }

}  // namespace records
