#pragma once
// The speaker-profile analyses of recordings that are running, one per recording at most, as the
// scheduling and the quit handling ask for them. Once the user quits, none may start.

#include "platform/task_handle.h"

#include <QHash>
#include <QList>
#include <QUuid>
#include <memory>

namespace speakers {

class ProfileTasks {
public:
    // From now on no new speaker-profile analysis starts; never reset.
    void markTerminating();
    bool isTerminating() const { return m_terminating; }
    // The analyses running at this moment.
    QList<platform::TaskHandle> running() const;

    bool contains(const QUuid& recordingID) const { return m_tasks.contains(recordingID); }
    void add(const QUuid& recordingID, platform::TaskHandle handle) { m_tasks.insert(recordingID, std::move(handle)); }
    void remove(const QUuid& recordingID) { m_tasks.remove(recordingID); }
    // Expires when this table goes, so an analysis that outlives it does not touch it.
    std::weak_ptr<void> lifetime() const { return m_lifetime; }

private:
    QHash<QUuid, platform::TaskHandle> m_tasks;  // by recording
    bool m_terminating = false;
    std::shared_ptr<void> m_lifetime = std::make_shared<int>(0);
};

}  // namespace speakers
