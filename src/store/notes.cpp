// Standalone notes, kept for the phone's sync.

#include "store/library_store.h"

#include "platform/logging.h"
#include "platform/text.h"
#include "records/text_limits.h"

using store::LibraryStore;

using records::ClientSyncNote;

using Note = store::StandaloneNoteEntity;
using persistence::Predicate;
using persistence::SortDescriptor;

// Checks the length before the store is read, so a text over the limit changes nothing, whether
// the note is new or known. The count is in graphemes, not UTF-16 units: an emoji built from
// several code points counts as one.
platform::Status LibraryStore::upsertStandaloneNote(const QUuid& id, const QDateTime& createdAt, const QDateTime& updatedAt, const QString& text) {
    if (platform::text::graphemeCount(text) > records::kMaxNotesCharacters) {
        return platform::fail(QStringLiteral("Die Notiz ist länger als 100.000 Zeichen."), QStringLiteral("invalid_note"));
    }
    auto rows = m_context->fetch<Note>({Predicate::equals(Note::A::id, id), {}, {}, {}});
    // Not knowing whether the note exists is a failure: inserting then could duplicate it.
    if (!rows) {
        noteFetchFailure(rows.error());
        return unreadable(rows.error());
    }
    if (!rows->isEmpty()) {
        // A stale update is dropped but reported as success. With a stored time of 10:00, an
        // update from 09:59 leaves the row alone, while one from 10:00 or 10:01 replaces its text.
        Note note = rows->first();
        // The newer text wins; an equal time counts as newer.
        if (updatedAt < note.updatedAt()) return {};
        // The incoming createdAt is ignored here; a known note keeps the one it was inserted with.
        note.setUpdatedAt(updatedAt);
        note.setText(text);
    } else {
        m_context->insert(Note(id, createdAt, updatedAt, platform::text::graphemePrefix(text, records::kMaxNotesCharacters)));
    }
    if (auto s = m_context->save(); !s) {
        qCWarning(lcStore) << "note not saved:" << s.errorMessage();
        return s;
    }
    return {};
}

platform::Status LibraryStore::deleteStandaloneNote(const QUuid& id) {
    auto rows = m_context->fetch<Note>({Predicate::equals(Note::A::id, id), {}, {}, {}});
    if (!rows) {
        noteFetchFailure(rows.error());
        return unreadable(rows.error());
    }
    // An unknown id counts as deleted, so repeating a deletion succeeds. A failed read has already
    // returned its error above and is not mistaken for this.
    if (rows->isEmpty()) return {};
    m_context->remove(rows->first());
    if (auto s = m_context->save(); !s) {
        qCWarning(lcStore) << "note deletion not saved:" << s.errorMessage();
        return s;
    }
    return {};
}

// An empty list means either no notes or a failed read; the failure itself is passed only to
// noteFetchFailure().
QList<ClientSyncNote> LibraryStore::standaloneNotes() {
    auto rows = m_context->fetch<Note>({Predicate::all(), SortDescriptor{Note::A::updatedAt, false}, {}, {}});
    if (!rows) {
        noteFetchFailure(rows.error());
        return {};
    }
    QList<ClientSyncNote> out;
    out.reserve(rows->size());
    for (const Note& n : std::as_const(*rows)) out.append(ClientSyncNote{n.id(), n.createdAt(), n.updatedAt(), n.text()});
    return out;
}
