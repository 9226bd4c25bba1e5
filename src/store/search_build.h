#pragma once
// Building many entries of the search index at once: the recordings taken one after the other on
// the calling thread, their entries made on a pool (which may read their texts there too), and
// written in large transactions on a thread of its own, all three at the same time. The queues
// between them are bounded, so that only a few batches of long texts are held at a time.

#include "store/search_index.h"

#include <QString>
#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace store {

// What a job made of its recording: its entry; nothing, where the recording is gone since it was
// listed (it is left out); or a failure to read it, which ends the build there as a failed read
// does.
struct MadeEntry {
    enum class Outcome { made, gone, failed };
    MadeEntry(SearchIndex::Entry e) : entry(std::move(e)) {}  // NOLINT: made is the usual outcome
    MadeEntry(Outcome o) : outcome(o) {}  // NOLINT
    Outcome outcome = Outcome::made;
    SearchIndex::Entry entry;
};

// Makes the entry of one recording from what was read of it; runs on the pool.
using EntryJob = std::function<MadeEntry()>;

struct EntryPipeline {
    // The job of the recording at this place; nothing when it cannot be read (the build ends
    // there; what was read before is still written). Called on the calling thread, in order.
    std::function<std::optional<EntryJob>(size_t)> read;
    // Writes these entries (in the order read) in one transaction; false when that failed (the
    // build ends). Called on the writing thread, never at the same time as itself.
    std::function<bool(std::vector<SearchIndex::Entry>&)> write;
    // Recordings read for one job of the pool.
    size_t batch = 4;
    // Entries written in one transaction.
    size_t transaction = 256;
    // Threads that make entries; 0 for as many as the processor has.
    int threads = 0;
    // Work in the background: the threads of the pipeline are marked with markAsBackgroundWork.
    bool background = true;
};

// The niceness of the threads that build the index while nobody waits for it yet.
constexpr int kBackgroundNiceness = 10;

// Marks the calling thread as one of the threads that build the index while nobody waits for it
// yet: on Linux a batch thread of the niceness above. Threads it starts have the same.
void markAsBackgroundWork();

// Runs `count` recordings through the pipeline, until `stop` is set (what was read until then is
// written). True when every one was read and written.
bool runEntryPipeline(const EntryPipeline& pipeline, size_t count, const std::atomic<bool>& stop);

// What the index built ahead reads, read once and nothing more made of it: every recording row
// and context document of the store file at `path`, the recordings decoded as the store reads
// them (`decoded`), or only the stored bytes of their texts, which is all the build decodes of
// most of them. The number of recordings read; nothing when the file cannot be read. The anchors
// of the build's time in the store benchmark.
std::optional<qint64> readSearchTextsOnce(const QString& path, bool decoded = true);

// Every recording of the store file at `path` read and its lower-cased searchable text made as the
// index built ahead reads and makes them (on a pool, each thread over a reader of its own); `make`
// turns each text into an entry on those threads, and `write` takes the entries a transaction's
// worth at a time on a thread of its own. True when every one was read and written. What the
// store benchmark builds other forms of the index with, beside the index built ahead.
bool buildFromSearchTexts(const QString& path, const std::function<SearchIndex::Entry(QByteArray text, const QUuid& id)>& make,
                          const std::function<bool(std::vector<SearchIndex::Entry>&)>& write);

}  // namespace store
