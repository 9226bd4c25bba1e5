// Summaries of other recordings as background for a recording's summary: the candidates page by
// page with a search, the stored choice (the same on every track of a session), the snapshots
// for the prompts, and keeping the choice coherent when context recordings change or go.

#include "llm/store_summary_context.h"

#include "platform/text.h"
#include "platform/uuid.h"
#include "store/library_store.h"
#include "store/recording_columns.h"

#include <QSet>
#include <algorithm>

using store::LibraryStore;
using store::RecordingEntity;

using records::SummaryContextCandidatePayload;
using records::SummaryContextReferenceSnapshot;

namespace {

// Chooses other recordings whose summaries serve as background for a recording's own summary, and
// turns that choice into snapshots. The chosen ids are kept as JSON on the tracks of a session:
// saveSummaryContextReferences checks and sorts a list before it writes the same text to all of
// them, and the readers decode it again. The candidate list reads the stored choice first, because
// a chosen recording stays listed even when its summary is gone. Snapshots are built from the
// stored summaries at the time of the call. A blank text does not make a recording eligible, but
// it does count for the outdated flag.
std::optional<QString> trimmedText(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    return platform::text::trimmed(*text);
}

// One non-blank text of the two is enough; a text of spaces alone counts as none.
bool hasSummary(const RecordingEntity& r) {
    const auto s = trimmedText(r.summary());
    const auto d = trimmedText(r.detailedSummary());
    return (s && !s->isEmpty()) || (d && !d->isEmpty());
}

// The "present" of the outdated rule: a summary text that exists, even an empty one.
bool hasSummaryText(const RecordingEntity& r) { return r.summary().has_value() || r.detailedSummary().has_value(); }

// A missing and a blank title get the same fallback, so the search and the snapshots have a
// non-empty title to work with.
QString displayTitle(const RecordingEntity& r) {
    const QString t = platform::text::trimmed(r.title().value_or(QString()));
    return t.isEmpty() ? QStringLiteral("Aufnahme") : t;
}

// Orders ids by their written form, not by QUuid's own operator, which compares the fields of the
// id. The stored choice and the tie-break between candidates both rely on it.
bool uuidTextLess(const QUuid& a, const QUuid& b) { return platform::uuid::toText(a) < platform::uuid::toText(b); }

}  // namespace

namespace llm {

// An unknown recording gives the same empty list as one without a choice.
QList<QUuid> selectedSummaryContextIDs(LibraryStore& store, const QUuid& recordingID) {
    const auto r = store.recording(recordingID);
    if (!r) return {};
    return LibraryStore::summaryContextIDs(*r);
}

// Exclusion is tested first and so wins over selection. The query has to arrive trimmed and in
// lower case, as summaryContextCandidates passes it, because only the recording's side is lowered
// here: "Budget" would match nothing.
std::optional<SummaryContextCandidatePayload> summaryContextCandidate(const RecordingEntity& r, const QSet<QUuid>& excluded,
                                                                      const QSet<QUuid>& selected, const QString& query) {
    if (excluded.contains(r.id())) return std::nullopt;
    const auto shortText = trimmedText(r.summary());
    const auto detailText = trimmedText(r.detailedSummary());
    const bool summarized = (shortText && !shortText->isEmpty()) || (detailText && !detailText->isEmpty());
    const bool isSelected = selected.contains(r.id());
    // A chosen recording passes without a summary, so that an earlier choice does not vanish from
    // the list; the next step marks it unavailable.
    if (!isSelected && !summarized) return std::nullopt;
    SummaryContextCandidatePayload c;
    c.id = r.id();
    // A trashed recording that has a summary is still returned, only flagged.
    // saveSummaryContextReferences refuses it as a new choice.
    c.isUnavailable = r.lifecycleState() == QLatin1String("trashed") || !summarized;
    c.title = displayTitle(r);
    c.startedAt = r.startedAt();
    if (!query.isEmpty()) {
        QStringList parts{c.title};
        if (shortText) parts << *shortText;
        if (detailText) parts << *detailText;
        // The search covers the full texts, not just the preview. The line break between the parts
        // keeps the end of one from forming a word with the start of the next.
        if (!parts.join(QLatin1Char('\n')).toLower().contains(query)) return std::nullopt;
    }
    // Cuts at whole graphemes, so an emoji or a letter with combining marks at position 240 is not
    // split.
    if (shortText) c.shortSummaryPreview = platform::text::graphemePrefix(*shortText, 240);
    else if (detailText) c.shortSummaryPreview = platform::text::graphemePrefix(*detailText, 240);
    return c;
}

// Filters and sorts the whole library before the page is cut, so totalCount is the number of
// matches, not of entries on the page. selectedIDs holds the full choice, whatever the query and
// page.
records::SummaryContextCandidatesPayload summaryContextCandidates(LibraryStore& store, const QUuid& recordingID, const QString& query, qint64 offset,
                                                         qint64 limit) {
    const QList<QUuid> selectedList = selectedSummaryContextIDs(store, recordingID);
    const QSet<QUuid> selected(selectedList.begin(), selectedList.end());
    QSet<QUuid> excluded;
    for (const auto& r : store.sessionRecordings(recordingID)) excluded.insert(r.id());
    // Keeps the recording from being offered to itself even when the session lookup does not list
    // it.
    excluded.insert(recordingID);
    const QString q = platform::text::trimmed(query).toLower();
    QList<SummaryContextCandidatePayload> candidates;
    for (const auto& r : store.allRecordings()) {
        if (auto c = summaryContextCandidate(r, excluded, selected, q)) candidates.append(*c);
    }
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        // Newest first. The id settles equal start times, since std::sort may order equal elements
        // either way and entries could then move between pages from one call to the next.
        if (a.startedAt != b.startedAt) return a.startedAt > b.startedAt;
        return uuidTextLess(a.id, b.id);
    });
    // Out-of-range values are pulled in, not refused: offset -5 becomes 0, limit 0 becomes 1 and
    // limit 500 becomes 100.
    const qint64 start = std::max<qint64>(0, offset);
    const qint64 size = std::clamp<qint64>(limit, 1, 100);
    records::SummaryContextCandidatesPayload page;
    if (start < candidates.size()) page.candidates = candidates.mid(start, size);
    page.selectedIDs = selectedList;
    page.offset = start;
    page.totalCount = candidates.size();
    // With 45 matches, offset 40 and limit 20, the page holds 5 entries and 40 + 5 is not below
    // 45, so nothing more follows. An offset of 60 gives an empty page and false as well.
    page.hasMore = start + page.candidates.size() < page.totalCount;
    return page;
}

bool setSummaryContextReferences(LibraryStore& store, const QUuid& recordingID, const QList<QUuid>& ids) {
    const auto stored = saveSummaryContextReferences(store, recordingID, ids);
    // The first test catches the error, the second the refusal; testing the first alone would
    // report a refused choice as stored.
    return stored && *stored;
}

// The checks all run before the first setter, so a refusal at the last id leaves the tracks as
// they were. An empty list is valid and clears the choice.
platform::Expected<bool> saveSummaryContextReferences(LibraryStore& store, const QUuid& recordingID, const QList<QUuid>& ids) {
    // Counts the list as passed in, duplicates included.
    if (ids.size() > 500) return false;
    const auto found = store.session(recordingID);
    if (found.readFailed()) return found.readError();
    QList<RecordingEntity> session = found.value_or(QList<RecordingEntity>{});
    // A recording for which no session is found is handled as a session of one track.
    if (session.isEmpty()) {
        const auto target = store.recording(recordingID);
        if (target.readFailed()) return target.readError();
        if (!target) return false;
        session.append(*target);
    }
    QSet<QUuid> sessionIDs;
    QSet<QUuid> alreadyChosen;
    for (const auto& r : session) {
        sessionIDs.insert(r.id());
        // Collects the choice of all tracks together. Ids in it skip the summary and trash checks
        // below; otherwise one context recording trashed later would block each further change
        // that keeps it.
        for (const QUuid& id : LibraryStore::summaryContextIDs(r)) alreadyChosen.insert(id);
    }
    QSet<QUuid> seen;
    QList<QUuid> accepted;
    for (const QUuid& id : ids) {
        if (seen.contains(id)) continue;
        seen.insert(id);
        // One id from the session itself refuses the whole list, not just that id.
        if (sessionIDs.contains(id)) return false;
        const auto candidate = store.recording(id);
        if (candidate.readFailed()) return candidate.readError();
        // This holds for ids chosen earlier too: a recording that no longer exists cannot be kept
        // in the choice.
        if (!candidate) return false;
        if (!alreadyChosen.contains(id)) {
            if (!hasSummary(*candidate) || candidate->lifecycleState() == QLatin1String("trashed")) return false;
        }
        accepted.append(id);
    }
    // A fixed order makes the comparison below independent of the caller's order: B, A matches a
    // stored A, B.
    std::sort(accepted.begin(), accepted.end(), uuidTextLess);
    bool unchanged = true;
    for (const auto& r : session) unchanged = unchanged && LibraryStore::summaryContextIDs(r) == accepted;
    // Saving the same choice again writes nothing and leaves the summaries' outdated flags alone.
    // If just one track differs, all are rewritten.
    if (unchanged) return true;
    const QString text = LibraryStore::encodeUUIDArrayJSON(accepted);
    for (auto& r : session) {
        r.setSummaryContextRecordingIDsJSON(text);
        // A track without any summary text has nothing that could be outdated.
        if (hasSummaryText(r)) r.setSummaryOutdated(true);
    }
    if (auto saved = store.save(); !saved) return saved.error();
    return true;
}

std::optional<SummaryContextReferenceSnapshot> summaryContextSnapshot(LibraryStore& store, const QUuid& id) {
    // Only these columns are requested, so a further field read from the result below needs its
    // entry here too.
    static const std::vector<int> read{RecordingEntity::A::id, RecordingEntity::A::title, RecordingEntity::A::summary,
                                       RecordingEntity::A::detailedSummary, RecordingEntity::A::startedAt};
    const auto r = store::recordingColumns(store, id, read);
    if (!r) return std::nullopt;
    auto nonBlank = [](const std::optional<QString>& t) -> std::optional<QString> {
        const auto trimmed = trimmedText(t);
        if (!trimmed || trimmed->isEmpty()) return std::nullopt;
        return trimmed;
    };
    SummaryContextReferenceSnapshot s;
    s.shortSummary = nonBlank(r->summary());
    s.detailedSummary = nonBlank(r->detailedSummary());
    if (!s.shortSummary && !s.detailedSummary) return std::nullopt;
    // The versionID stays unset when no version is marked current; the snapshot is returned all
    // the same.
    for (const auto& v : store.versionsWithSnapshots(id)) {
        if (v.isCurrent) {
            s.versionID = v.id;
            break;
        }
    }
    s.recordingID = id;
    s.title = displayTitle(*r);
    s.startedAt = r->startedAt();
    return s;
}

QList<SummaryContextReferenceSnapshot> summaryContextSnapshots(LibraryStore& store, const QUuid& recordingID) {
    // Only the chosen ids of each track: the inspector asks for these on every open.
    const QList<RecordingEntity> session = store::sessionRecordingColumns(store, recordingID, {RecordingEntity::A::summaryContextRecordingIDsJSON});
    // Serves two purposes: it starts with the session's own tracks, so they never become their own
    // context, and then takes each id handled. Two tracks that both store X and Y thus give two
    // snapshots, not four.
    QSet<QUuid> skip;
    for (const auto& r : session) skip.insert(r.id());
    QList<SummaryContextReferenceSnapshot> out;
    for (const auto& r : session) {
        for (const QUuid& id : LibraryStore::summaryContextIDs(r)) {
            if (skip.contains(id)) continue;
            // Marked before the snapshot is tried, so an id without a usable summary is not looked
            // up again for the next track.
            skip.insert(id);
            if (auto snapshot = summaryContextSnapshot(store, id)) out.append(*snapshot);
        }
    }
    return out;
}

}  // namespace llm
