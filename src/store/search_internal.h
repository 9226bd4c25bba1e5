#pragma once
// What the library search (search.cpp) and the index built ahead (search_build.cpp) share: how the
// searchable text of a recording is gathered and what the index keeps of it.

#include "records/action_items.h"
#include "store/entities.h"
#include "store/search_index.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>
#include <atomic>
#include <optional>
#include <vector>

namespace store {

// The texts a searchable text is made of, taken from a recording on the main thread; building
// the text from them needs no store and may run anywhere.
struct SearchSource {
    QUuid id;
    std::optional<QString> title, summary, detailedSummary, summaryInstructions, transcript;
    std::optional<QString> transcriptsJSON, segmentsJSON, chatMessagesJSON, actionItemsJSON, markerTopicsJSON, speakerNamesJSON;
    QString tagsJSON;
    QList<records::ContextDocumentPayload> documents;
};

// What the searchable text is built from.
const std::vector<int>& searchAttributes();

SearchSource sourceOf(const RecordingEntity& r, QList<records::ContextDocumentPayload> documents);

// Adds the context documents of a recording to those of its session, each document id once per
// session (the first row in row order that lists it wins).
void addSessionDocuments(const RecordingEntity& r, QHash<QUuid, QList<records::ContextDocumentPayload>>& bySession, QHash<QUuid, QSet<QUuid>>& seen);

// What the index keeps of one recording, built on the work pool.
SearchIndex::Entry indexEntryOf(const QByteArray& text, const QUuid& id);

// Brings the index at `indexPath` up to the store file at `storePath` as prepareSearchIndex does,
// until `stop` is set. An index missing or mostly out of date is built anew in a file of its own,
// which replaces the old index once it is whole and durable; one that stops before is given up.
// A few entries out of date are mended in place. In the background its threads are marked as
// such (markAsBackgroundWork).
void buildIndexAhead(const QString& storePath, const QString& indexPath, const std::atomic<bool>& stop, bool background);

}  // namespace store
