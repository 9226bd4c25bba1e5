#pragma once
// The program's side of the main window: the runtime's published state as the window reads it,
// and the one-instance rule (a second start hands its links to the first and ends).

#include "ui/window/dashboard.h"

#include <QLocalServer>
#include <QObject>
#include <QStringList>
#include <functional>

class Runtime;

namespace app {

// The runtime's selected recording, archive state and local capture flag, for the window.
class RuntimeBridge final : public ui::RuntimeLink {
public:
    explicit RuntimeBridge(Runtime& runtime, QObject* parent = nullptr);
    std::optional<QUuid> selectedRecordingID() const override;
    void setSelectedRecordingID(const std::optional<QUuid>& id) override;
    bool databaseArchiveOperationActive() const override;
    void setDatabaseArchiveOperationActive(bool active) override;
    bool localRecordingActive() const override;
    void setLocalRecordingActive(bool active) override;

private:
    Runtime& m_runtime;
};

// One running program per user: the first start listens on a socket in the runtime folder; a
// later start sends its links there and ends. The first runs each link it receives.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    // The socket's path ($XDG_RUNTIME_DIR/<app id>/instance).
    static QString socketPath();
    // Hands the links to a running program; true when one took them.
    static bool handOver(const QStringList& links, int timeoutMs = 2000);
    // The links among the program's arguments (everything after the program that names the scheme).
    static QStringList links(const QStringList& arguments);

    explicit SingleInstance(QObject* parent = nullptr);
    // Starts listening (an old socket left by a crashed run is removed first).
    bool listen();

signals:
    // A later start sent these links (possibly none: it only wanted the window).
    void received(const QStringList& links);

private:
    QLocalServer m_server;
};

}  // namespace app
