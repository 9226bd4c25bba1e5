#pragma once
// Steps the merge modes share.

#include "library/merge/merge.h"
#include "platform/result.h"

#include <QByteArray>

namespace library::merge::detail {

void beforeCreating(const QString& path);
// The recordings folder joined with a plain file name.
platform::Expected<QString> recordingsPath(const QString& name);
// Each creates something new (never replacing) and notes it in `undo`.
platform::Status copyNewFile(const QString& from, const QString& to, MergeUndo& undo);
platform::Status makeFolder(const QString& path, MergeUndo& undo);
platform::Status writeNewFile(const QString& path, const QByteArray& bytes, MergeUndo& undo);
// Copies of the context documents of each owner's session, in order, into `folder`; documents
// that failed analysis or whose file is gone are left out.
platform::Expected<QList<records::ContextDocumentPayload>> copyDocuments(store::LibraryStore& store, const QList<store::RecordingEntity>& owners,
                                                                const QString& folder, MergeUndo& undo);

}  // namespace library::merge::detail
