// The start-up migrations: older stores brought into the current form. Each changes only what is
// out of date. The two that read every recording remember in the file that they finished, so a
// current store skips them; the tag rule reads only the two columns it judges.

#include "store/json_columns.h"
#include "store/library_store.h"
#include "store/list_overview.h"

#include "store/string_lists.h"

#include "platform/dates.h"
#include "platform/logging.h"
#include "records/youtube_link.h"

#include <sqlite3.h>
#include <utility>

using store::LibraryStore;

using Rec = store::RecordingEntity;
using persistence::Predicate;

bool LibraryStore::hasMigrationMark(MigrationMark mark) {
    if (!m_migrationMarks) {
        auto s = m_container->statement("PRAGMA user_version");
        // Unreadable counts as not migrated: the migrations then read as they always did.
        if (!s || sqlite3_step(*s) != SQLITE_ROW) return false;
        m_migrationMarks = sqlite3_column_int(*s, 0);
        sqlite3_reset(*s);
    }
    return (*m_migrationMarks & mark) != 0;
}

void LibraryStore::setMigrationMark(MigrationMark mark, bool done) {
    const bool had = hasMigrationMark(mark);
    if (had == done || !m_migrationMarks) return;
    const int marks = done ? (*m_migrationMarks | mark) : (*m_migrationMarks & ~mark);
    // A mark that is not written only makes the next start read again.
    if (auto s = m_container->execute("PRAGMA user_version = " + QByteArray::number(marks)); !s) {
        qCWarning(lcStore) << "migration mark not written:" << s.errorMessage();
        m_migrationMarks.reset();
        return;
    }
    m_container->committed();
    m_migrationMarks = marks;
}

void LibraryStore::migrateSummaryConfiguration() {
    // New recordings start migrated, so once every row is, none can come back in the old form.
    if (hasMigrationMark(summaryConfigurationMark)) return;
    static const std::vector<int> attributes{Rec::A::summaryConfigurationMigrated, Rec::A::summaryModelOverride,
                                             Rec::A::summaryReasoningEffortOverride, Rec::A::codexModel, Rec::A::codexReasoningEffort};
    auto rows = m_context->fetch<Rec>({Predicate::all(), {}, {}, attributes});
    if (!rows) return;
    bool changed = false;
    for (Rec& r : *rows) {
        if (r.summaryConfigurationMigrated() == true) continue;
        if (!r.summaryModelOverride()) r.setSummaryModelOverride(r.codexModel());
        if (!r.summaryReasoningEffortOverride()) r.setSummaryReasoningEffortOverride(r.codexReasoningEffort());
        r.setSummaryConfigurationMigrated(true);
        changed = true;
    }
    // No cache holds anything yet; a failed save leaves the rows for the next start.
    if (changed) {
        if (auto s = m_context->save(); !s) {
            qCWarning(lcStore) << "summary configuration migration not saved:" << s.errorMessage();
            return;
        }
    }
    setMigrationMark(summaryConfigurationMark, true);
}

void LibraryStore::syncBuiltInRecordingKinds() {
    QSet<QString> existing;
    if (auto rows = m_context->fetch<store::RecordingKindEntity>()) {
        for (const auto& k : std::as_const(*rows)) existing.insert(k.id());
    }
    bool inserted = false;
    for (const store::RecordingKind& k : builtInRecordingKinds()) {
        if (existing.contains(k.id)) continue;
        const QDateTime createdAt = platform::dates::now();
        const QDateTime updatedAt = platform::dates::now();
        m_context->insert(store::RecordingKindEntity(k.id, k.title, k.instructions, true, true, createdAt, updatedAt));
        inserted = true;
    }
    if (inserted) {
        if (auto s = m_context->save(); !s) qCWarning(lcStore) << "built-in recording kinds not saved:" << s.errorMessage();
    }
}

void LibraryStore::externalizeVersionSnapshots() {
    if (hasMigrationMark(versionSnapshotsMark)) return;
    static const std::vector<int> attributes{Rec::A::id, Rec::A::versionsJSON};
    bool stored = false;
    const qint64 failuresBefore = m_fetchFailures;
    QList<Rec> recordings = allRecordings(&attributes);
    if (m_fetchFailures != failuresBefore) return;
    // storeVersions takes the mark away again for a snapshot that stays inline.
    setMigrationMark(versionSnapshotsMark, true);
    for (Rec& r : recordings) {
        const auto list = store::json::decodeColumn<QList<records::VersionPayload>>(r.versionsJSON());
        if (!list) continue;
        const bool inline_ = std::any_of(list->cbegin(), list->cend(), [](const records::VersionPayload& v) { return v.snapshot.has_value(); });
        if (!inline_) continue;
        if (storeVersions(r, *list)) stored = true;
        else setMigrationMark(versionSnapshotsMark, false);
    }
    if (stored) {
        if (auto s = save(); !s) {
            qCWarning(lcStore) << "moving version snapshots into files not saved:" << s.errorMessage();
            setMigrationMark(versionSnapshotsMark, false);
        }
    }
}

namespace {

const QStringList& videoLinkTags() {
    static const QStringList tags{QStringLiteral("youtube"), QStringLiteral("video")};
    return tags;
}

// The tags the rule gives a recording with this link and these stored tags; nothing where it
// leaves them alone (no video link, unreadable tags, or already in their normal form).
std::optional<QStringList> normalizedVideoTags(const std::optional<QString>& sourceURL, const QString& tagsJSON) {
    if (!validateYouTubeURL(sourceURL.value_or(QString()))) return std::nullopt;
    // Tags that cannot be read are left alone rather than replaced by the two link tags.
    const auto tags = LibraryStore::decodeStringArrayJSON(tagsJSON);
    if (!tags) return std::nullopt;
    QStringList normalized = normalizedStringList(videoLinkTags(), *tags);
    if (normalized == *tags) return std::nullopt;
    return normalized;
}

}  // namespace

bool LibraryStore::storedTagsNeedNormalizing() {
    // Read straight from the two columns, so a current store builds no recording for the rule;
    // anything unusual leaves the answer to the fetch below.
    const auto& e = Rec::entitySpec();
    if (m_context->hasChanges() || e.isLarge(Rec::A::sourceURL) || e.isLarge(Rec::A::tagsJSON)) return true;
    auto s = m_container->statement("SELECT " + e.column(Rec::A::sourceURL) + ", " + e.column(Rec::A::tagsJSON) + " FROM " + e.table() +
                                    " WHERE " + e.column(Rec::A::sourceURL) + " IS NOT NULL");
    if (!s) return true;
    const auto text = [&](int column) {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(*s, column)), sqlite3_column_bytes(*s, column));
    };
    bool needed = false;
    int rc;
    while (!needed && (rc = sqlite3_step(*s)) == SQLITE_ROW) {
        if (sqlite3_column_type(*s, 0) != SQLITE_TEXT || sqlite3_column_type(*s, 1) != SQLITE_TEXT) needed = true;
        else needed = normalizedVideoTags(text(0), text(1)).has_value();
    }
    if (!needed && rc != SQLITE_DONE) needed = true;
    sqlite3_reset(*s);
    return needed;
}

bool LibraryStore::videoTagsNeedRule(const QString& sourceURL, const QString& tagsJSON) {
    return normalizedVideoTags(sourceURL, tagsJSON).has_value();
}

void LibraryStore::finishOpeningChecks() {
    if (!std::exchange(m_tagsPending, false)) return;
    // Rows that cannot be read for it (pending changes) leave it to the check of its own. What
    // this program saved since the opening kept the rule.
    const std::optional<bool> needed = listOverview().tagRuleNeeded();
    if (!needed) normalizeStoredTags();
    else if (*needed) fixStoredTags();
}

void LibraryStore::normalizeStoredTags() {
    if (storedTagsNeedNormalizing()) fixStoredTags();
}

void LibraryStore::fixStoredTags() {
    static const std::vector<int> attributes{Rec::A::sourceURL, Rec::A::tagsJSON};
    auto rows = m_context->fetch<Rec>({Predicate::isPresent(Rec::A::sourceURL), {}, {}, attributes});
    if (!rows) return;
    bool written = false;
    for (Rec& r : *rows) {
        const auto normalized = normalizedVideoTags(r.sourceURL(), r.tagsJSON());
        if (!normalized) continue;
        r.setTagsJSON(encodeStringArrayJSON(*normalized));
        written = true;
    }
    if (written) {
        if (auto s = save(); !s) qCWarning(lcStore) << "tags of imported videos not saved:" << s.errorMessage();
    }
}
