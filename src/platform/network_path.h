#pragma once
// Changes of the computer's network path: links that come and go, addresses added or removed,
// routes changed, as the kernel reports them on a netlink route socket, read on the event loop.
// A burst of reports within the settling time is one change.

#include <QObject>
#include <QTimer>
#include <chrono>

class QSocketNotifier;

namespace platform {

class NetworkPathMonitor : public QObject {
    Q_OBJECT
public:
    explicit NetworkPathMonitor(std::chrono::milliseconds settling = std::chrono::milliseconds(500), QObject* parent = nullptr);
    ~NetworkPathMonitor() override;

    // False when the kernel refused the socket; the monitor then reports nothing.
    bool isMonitoring() const { return m_socket >= 0; }

Q_SIGNALS:
    void pathChanged();

private:
    void readReports();

    int m_socket = -1;
    QSocketNotifier* m_notifier = nullptr;
    QTimer m_settling;
};

}  // namespace platform
