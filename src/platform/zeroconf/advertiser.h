#pragma once
// Advertises one service on the local network by zero-configuration service discovery, through
// the avahi daemon of the system. Without a system bus the service stays unadvertised (one log
// line says so); a daemon that is not running yet, or restarts, is waited for and the service is
// registered again once it is there. When another host already uses the name, the service takes
// the next alternative name ("Name #2").

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <memory>

namespace platform::zeroconf {

struct Service {
    QString name;  // at most 63 bytes of UTF-8; longer names are cut at a character boundary
    QString type;  // "_name._tcp"
    quint16 port = 0;
    QList<QPair<QByteArray, QByteArray>> txt;  // key, value
};

class Advertiser : public QObject {
    Q_OBJECT
public:
    explicit Advertiser(QObject* parent = nullptr);
    ~Advertiser() override;

    // Starts advertising `service`, replacing what was advertised before.
    void advertise(const Service& service);
    // Withdraws the service; nothing is advertised afterwards.
    void withdraw();

    // The name the service is registered under now (it differs from the asked one after a
    // collision), or empty while it is not registered.
    QString registeredName() const;
    bool isRegistered() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace platform::zeroconf
