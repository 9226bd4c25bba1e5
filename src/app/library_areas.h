#pragma once
// What the areas above the store add to a newly made store: their objects and their steps of its
// start-up task. The runtime and the API harness build their store with it.

namespace store {
class LibraryStore;
}

namespace processing {
class Queue;
}

namespace app {

// Attaches the processing queue (a child of the store) and adds the start-up steps in their
// order: the purge of expired trash, the resumption of document analyses, then the video-link
// import queue (which clears the downloads' leftover working folders). Call it right
// after making the store, before the main thread is free again.
processing::Queue& attachLibraryAreas(store::LibraryStore& store);

}  // namespace app
