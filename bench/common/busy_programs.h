#pragma once
// A busy machine for a benchmark: programs that keep one processor busy each, in sessions of their
// own (as other programs on the machine are), until the object goes. The count comes from the
// caller or from the environment's BUSY; the load average is printed beside the figures.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>
#include <algorithm>
#include <signal.h>
#include <vector>

namespace bench {

class BusyPrograms {
public:
    // `count` programs; with `settle`, a few seconds for the load average to take them in.
    explicit BusyPrograms(int count, bool settle = false) {
        for (int i = 0; i < count; ++i) {
            qint64 pid = 0;
            if (QProcess::startDetached(QStringLiteral("setsid"), {QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("while :; do :; done")},
                                        QString(), &pid)) {
                m_pids.push_back(pid);
            }
        }
        if (settle && count > 0) QThread::sleep(3);
    }
    ~BusyPrograms() {
        for (qint64 pid : m_pids) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    BusyPrograms(const BusyPrograms&) = delete;
    BusyPrograms& operator=(const BusyPrograms&) = delete;

    int count() const { return static_cast<int>(m_pids.size()); }

    // The count the environment's BUSY asks for (0 when unset).
    static int fromEnvironment() { return std::max(0, qEnvironmentVariableIntValue("BUSY")); }

private:
    std::vector<qint64> m_pids;
};

// The three load averages of /proc/loadavg.
inline QString loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("?");
    return QString::fromLatin1(f.readAll().split(' ').mid(0, 3).join(' '));
}

}  // namespace bench
