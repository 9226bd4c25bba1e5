#include "app/library_areas.h"

#include "backup/session/import.h"
#include "import/youtube_imports.h"
#include "processing/queue.h"
#include "store/library_store.h"
#include "library/context_documents.h"
#include "library/permanent_deletion.h"
#include "library/recordings_folder.h"
#include "platform/logging.h"

using store::LibraryStore;

namespace app {

processing::Queue& attachLibraryAreas(LibraryStore& store) {
    // Nothing writes into the recordings folder yet: a temporary file there is what a crash left.
    const QStringList leftovers = library::removeLeftoverTemporaryFiles();
    if (!leftovers.isEmpty()) qCInfo(lcApp, "Removed %lld unfinished files from the recordings folder", static_cast<long long>(leftovers.size()));
    // Nor does any session archive import run yet: what one that ended with its process left goes.
    if (const int imports = backup::session::removeInterruptedImports(store); imports > 0)
        qCInfo(lcApp, "Removed what %d interrupted session archive imports left", imports);
    auto* queue = new processing::Queue(store);
    store.addStartupStep([](LibraryStore& s) { library::purgeExpiredTrash(s); });
    store.addStartupStep([](LibraryStore& s) {
        if (auto* q = processing::Queue::of(s)) q->recoverInterrupted();
    });
    store.addStartupStep([](LibraryStore& s) { library::resumeDocumentAnalyses(s); });
    // The video-link import queue; making it removes the working folders of downloads that an
    // earlier run left (its jobs are not kept across runs).
    store.addStartupStep([](LibraryStore& s) { importing::YouTubeImports::of(s); });
    // The search index is brought up to date off the main thread, so the first search finds it.
    store.addStartupStep([](LibraryStore& s) { s.buildSearchIndexAhead(); });
    return *queue;
}

}  // namespace app
