// Recording kinds: listing, creating, changing and deactivating.

#include "platform/errors.h"
#include "store/library_store.h"
#include "store/sort_orders.h"

#include "platform/dates.h"
#include "platform/text.h"
#include "platform/uuid.h"

using store::LibraryStore;
using store::RecordingKind;

using Kind = store::RecordingKindEntity;

namespace {

// Filled by position, so the values must stay in the order of RecordingKind's members.
RecordingKind recordOf(const Kind& k) { return RecordingKind{k.id(), k.title(), k.instructions(), k.isBuiltIn(), k.isActive()}; }

QString invalidText() { return QStringLiteral("Ungültiger Aufnahmetyp."); }
constexpr QLatin1StringView kDuplicate{"Ein Aufnahmetyp mit diesem Titel existiert bereits."};
constexpr QLatin1StringView kNotFound{"Aufnahmetyp nicht gefunden."};
QString notDeletableText() { return QStringLiteral("Dieser Aufnahmetyp kann nicht gelöscht werden."); }

// Expects trimmed text: a title of spaces arrives empty and is refused, while empty instructions
// pass. Lengths count graphemes, not UTF-16 units, so an "ä" written as a letter plus a combining
// mark counts as one.
bool valid(const QString& title, const QString& instructions) {
    return !title.isEmpty() && platform::text::graphemeCount(title) <= 100 && platform::text::graphemeCount(instructions) <= 12'000;
}

// Whether another kind than `exceptID` has the title, letter case aside. A deleted kind keeps its
// title: recordings of that kind still show it, and a kind of the same name could not be told
// from it in the list of all kinds.
bool titleTaken(const QList<Kind>& kinds, const QString& title, const QString& exceptID = {}) {
    // A comparison result of 0 means equal. Leaving out exceptID lets a kind keep its own title or
    // change only its letter case; creation passes none, having no row yet.
    return std::any_of(kinds.cbegin(), kinds.cend(), [&](const Kind& k) {
        return k.id() != exceptID && platform::text::localizedCaseInsensitiveCompare(k.title(), title) == 0;
    });
}

}  // namespace

// A failed fetch is noted and gives an empty list, so an empty result alone does not prove that
// there are no kinds.
QList<RecordingKind> LibraryStore::recordingKinds(bool includeInactive) {
    auto rows = m_context->fetch<Kind>();
    if (!rows) {
        noteFetchFailure(rows.error());
        return {};
    }
    QList<RecordingKind> out;
    for (const Kind& k : std::as_const(*rows)) {
        if (!includeInactive && !k.isActive()) continue;
        out.append(recordOf(k));
    }
    // Stable, so kinds that kindOrder treats as equal keep their fetch order.
    std::stable_sort(out.begin(), out.end(), store::order::kindOrder);
    return out;
}

// Checks the trimmed texts before reading any row, then compares the title with active and
// deactivated kinds alike.
platform::Expected<RecordingKind> LibraryStore::createRecordingKind(const QString& title, const QString& instructions) {
    const QString t = platform::text::trimmed(title), i = platform::text::trimmed(instructions);
    if (!valid(t, i)) return platform::commandFailed(invalidText());
    auto rows = m_context->fetch<Kind>();
    if (!rows) {
        noteFetchFailure(rows.error());
        return unreadable(rows.error());
    }
    if (titleTaken(*rows, t)) return platform::commandFailed(kDuplicate);
    const QDateTime now = platform::dates::now();
    Kind row(platform::uuid::toText(platform::uuid::make()), t, i, false, true, now, now);
    m_context->insert(row);
    if (auto s = save(); !s) return s.error();
    return recordOf(row);
}

// isBuiltIn is not consulted, so built-in kinds can be changed like others; a deactivated kind is
// reported as not found.
platform::Expected<RecordingKind> LibraryStore::updateRecordingKind(const QString& id, const QString& title, const QString& instructions) {
    const QString t = platform::text::trimmed(title), i = platform::text::trimmed(instructions);
    if (!valid(t, i)) return platform::commandFailed(invalidText());
    auto rows = m_context->fetch<Kind>();
    if (!rows) {
        noteFetchFailure(rows.error());
        return platform::commandFailed(kNotFound);
    }
    std::optional<Kind> row;
    for (const Kind& k : std::as_const(*rows)) {
        if (k.id() == id && k.isActive()) {
            row = k;
            break;
        }
    }
    if (!row) return platform::commandFailed(kNotFound);
    if (titleTaken(*rows, t, id)) return platform::commandFailed(kDuplicate);
    row->setTitle(t);
    row->setInstructions(i);
    row->setUpdatedAt(platform::dates::now());
    if (auto s = save(); !s) return s.error();
    return recordOf(*row);
}

// Deletes by deactivating: the row stays, and recordingKinds(true) still lists it. The default id
// is refused before any read; an unknown, unreadable or already inactive kind gets the same
// message.
platform::Expected<RecordingKind> LibraryStore::deleteRecordingKind(const QString& id) {
    if (id == RecordingKind::defaultKind().id) return platform::commandFailed(notDeletableText());
    auto rows = m_context->fetch<Kind>();
    if (!rows) {
        noteFetchFailure(rows.error());
        return platform::commandFailed(notDeletableText());
    }
    std::optional<Kind> row;
    for (const Kind& k : std::as_const(*rows)) {
        if (k.id() == id && k.isActive()) {
            row = k;
            break;
        }
    }
    if (!row) return platform::commandFailed(notDeletableText());
    row->setIsActive(false);
    row->setUpdatedAt(platform::dates::now());
    if (auto s = save(); !s) return s.error();
    return recordOf(*row);
}
