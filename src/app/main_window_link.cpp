#include "app/main_window_link.h"

#include "app/runtime.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <QDir>
#include <QLocalSocket>

namespace app {

RuntimeBridge::RuntimeBridge(Runtime& runtime, QObject* parent) : ui::RuntimeLink(parent), m_runtime(runtime) {
    connect(&runtime, &Runtime::stateChanged, this, &ui::RuntimeLink::changed);
}
std::optional<QUuid> RuntimeBridge::selectedRecordingID() const { return m_runtime.selectedRecordingID(); }
void RuntimeBridge::setSelectedRecordingID(const std::optional<QUuid>& id) { m_runtime.setSelectedRecordingID(id); }
bool RuntimeBridge::databaseArchiveOperationActive() const { return m_runtime.databaseArchiveOperationActive(); }
void RuntimeBridge::setDatabaseArchiveOperationActive(bool active) { m_runtime.setDatabaseArchiveOperationActive(active); }
bool RuntimeBridge::localRecordingActive() const { return m_runtime.localRecordingActive(); }
void RuntimeBridge::setLocalRecordingActive(bool active) { m_runtime.setLocalRecordingActive(active); }

QString SingleInstance::socketPath() {
    const QString folder = platform::paths::runtimeFolder();
    // The instance's socket lives here: the folder is the user's alone.
    (void)platform::files::makeFolder(folder, 0700, true);
    return QDir(folder).filePath(QStringLiteral("instance"));
}

QStringList SingleInstance::links(const QStringList& arguments) {
    QStringList out;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i].startsWith(QLatin1String("quillbergcastmac:"), Qt::CaseInsensitive)) out << arguments[i];
    }
    return out;
}

bool SingleInstance::handOver(const QStringList& links, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(timeoutMs)) return false;
    QByteArray message;
    for (const auto& l : links) message += l.toUtf8() + '\n';
    message += '\n';  // the end of the message
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    // The first program answers once it has taken the links.
    if (!socket.waitForReadyRead(timeoutMs)) return false;
    return socket.readAll().startsWith("ok");
}

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
                *buffer += socket->readAll();
                // Links are short: a sender that goes on past 64 KiB is not one of ours.
                if (buffer->size() > 64 * 1024) {
                    socket->abort();
                    return;
                }
                if (!buffer->endsWith("\n\n") && *buffer != "\n") return;
                QStringList links;
                for (const auto& line : buffer->split('\n')) {
                    if (!line.isEmpty()) links << QString::fromUtf8(line);
                }
                socket->write("ok\n");
                socket->flush();
                emit received(links);
            });
        }
    });
}

bool SingleInstance::listen() {
    const QString path = socketPath();
    if (m_server.listen(path)) return true;
    // Nobody answers there (handOver was tried first): a socket file left by a run that crashed.
    QLocalServer::removeServer(path);
    return m_server.listen(path);
}

}  // namespace app
