#pragma once
// References between recordings chosen as summary context, kept right when recordings go or
// change.

#include "platform/result.h"
#include "records/records.h"
#include "store/entities.h"

#include <QSet>
#include <QUuid>

namespace store {
class LibraryStore;
}

namespace library {

// Neither saves; the caller does.
void removeSummaryContextReferences(store::LibraryStore& store, const QSet<QUuid>& ids);
void markContextDependentsOutdated(store::LibraryStore& store, const QSet<QUuid>& ids);

}  // namespace library
