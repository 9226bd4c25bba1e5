#pragma once
// A listening socket of the server: hands every accepted descriptor to the server, which keeps
// the connection itself instead of a socket object.

#include "server/api_server.h"

#include <QTcpServer>
#include <utility>

namespace server {

class Listener : public QTcpServer {
public:
    Listener(ApiServer* owner, bool isDirect) : QTcpServer(owner), m_owner(owner), m_isDirect(isDirect) {}

protected:
    void incomingConnection(qintptr descriptor) override {
        // Sockets accepted after the listener has the connections' socket options take them from
        // it, which saves setting them on every connection.
        const bool configured = m_configured;
        if (!std::exchange(m_checked, true)) {
            m_configured = server::Connection::configureSocket(static_cast<int>(socketDescriptor()), server::ConnectionOptions{});
        }
        m_owner->acceptConnection(static_cast<int>(descriptor), m_isDirect, configured);
    }

private:
    ApiServer* m_owner;
    bool m_isDirect;
    bool m_checked = false;
    bool m_configured = false;
};

}  // namespace server
