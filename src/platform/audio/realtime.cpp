#include "platform/audio/realtime.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <sched.h>
#include <sys/resource.h>

namespace platform::audio {

namespace {

constexpr QLatin1StringView kRtkitService{"org.freedesktop.RealtimeKit1"};
constexpr QLatin1StringView kRtkitPath{"/org/freedesktop/RealtimeKit1"};
constexpr int kRtkitTimeoutMs = 1000;

// rtkit on the system bus, when there is one.
class Rtkit {
public:
    Rtkit() : m_bus(QDBusConnection::systemBus()) {}

    bool reachable() const { return m_bus.isConnected(); }

    std::optional<qlonglong> property(const QString& name) {
        QDBusMessage call = QDBusMessage::createMethodCall(kRtkitService, kRtkitPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                           QStringLiteral("Get"));
        call << kRtkitService << name;
        const QDBusMessage reply = m_bus.call(call, QDBus::Block, kRtkitTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
        const QVariant value = reply.arguments().constFirst().value<QDBusVariant>().variant();
        bool ok = false;
        const qlonglong number = value.toLongLong(&ok);
        return ok ? std::optional<qlonglong>(number) : std::nullopt;
    }

    bool call(const QString& method, const QVariant& thread, const QVariant& priority) {
        QDBusMessage call = QDBusMessage::createMethodCall(kRtkitService, kRtkitPath, kRtkitService, method);
        call << thread << priority;
        return m_bus.call(call, QDBus::Block, kRtkitTimeoutMs).type() == QDBusMessage::ReplyMessage;
    }

private:
    QDBusConnection m_bus;
};

bool realtimeThroughScheduler(pid_t thread) {
    sched_param param{};
    param.sched_priority = kAudioRealtimePriority;
    return ::sched_setscheduler(thread, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0;
}

std::optional<int> realtimeThroughRtkit(Rtkit& rtkit, pid_t thread) {
    const auto maximum = rtkit.property(QStringLiteral("MaxRealtimePriority"));
    const auto rtTime = rtkit.property(QStringLiteral("RTTimeUSecMax"));
    if (!maximum || *maximum < 1 || !rtTime || *rtTime <= 0) return std::nullopt;
    // rtkit serves only a process that limits how long its real-time threads may run without
    // sleeping; a reading thread sleeps between every few milliseconds of work.
    rlimit limit{};
    if (::getrlimit(RLIMIT_RTTIME, &limit) != 0) return std::nullopt;
    const auto wanted = static_cast<rlim_t>(*rtTime);
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > wanted) {
        limit.rlim_cur = limit.rlim_max = wanted;
        if (::setrlimit(RLIMIT_RTTIME, &limit) != 0) return std::nullopt;
    }
    const int priority = std::min<int>(kAudioRealtimePriority, static_cast<int>(*maximum));
    if (!rtkit.call(QStringLiteral("MakeThreadRealtime"), QVariant::fromValue<quint64>(static_cast<quint64>(thread)),
                    QVariant::fromValue<quint32>(static_cast<quint32>(priority))))
        return std::nullopt;
    return priority;
}

}  // namespace

QString raiseAudioThread(pid_t thread) {
    if (realtimeThroughScheduler(thread)) return QStringLiteral("SCHED_RR %1").arg(kAudioRealtimePriority);
    Rtkit rtkit;
    if (rtkit.reachable()) {
        if (const auto priority = realtimeThroughRtkit(rtkit, thread)) return QStringLiteral("rtkit SCHED_RR %1").arg(*priority);
    }
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), kAudioNiceLevel) == 0)
        return QStringLiteral("nice %1").arg(kAudioNiceLevel);
    if (rtkit.reachable()) {
        const int level = std::max<int>(kAudioNiceLevel, static_cast<int>(rtkit.property(QStringLiteral("MinNiceLevel")).value_or(0)));
        if (level < 0 && rtkit.call(QStringLiteral("MakeThreadHighPriority"), QVariant::fromValue<quint64>(static_cast<quint64>(thread)),
                                    QVariant::fromValue<qint32>(level)))
            return QStringLiteral("rtkit nice %1").arg(level);
    }
    return QStringLiteral("normal");
}

}  // namespace platform::audio
