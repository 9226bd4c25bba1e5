#pragma once
// The library fixture with a processing queue that only notes what it is given: the import
// folder stands below processing, and what matters here is that a new recording is handed on.

#include "../library/library_fixture.h"
#include "library/processing_queue.h"
#include "media_files.h"

#include <QList>

namespace import_testing {

class NotingQueue final : public library::ProcessingQueue {
public:
    using library::ProcessingQueue::ProcessingQueue;
    void enqueue(const QUuid& id) override { queued << id; }
    void requeue(const QList<QUuid>&) override {}
    bool isScheduled(const QUuid& id) const override { return queued.contains(id); }
    void cancel(const QSet<QUuid>&) override {}
    bool isRunning() const override { return false; }
    QList<QUuid> queued;
};

class ImportTest : public library_testing::LibraryTest {
protected:
    void attachAreas() override {
        queue = new NotingQueue(store.get());
        LibraryTest::attachAreas();
    }
    NotingQueue* queue = nullptr;
};

}  // namespace import_testing
