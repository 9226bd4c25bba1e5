#pragma once
// The load of a busy machine for a benchmark: programs that keep one processor busy each, in
// sessions of their own (as other programs on the machine are), until the object goes; and the
// load average to print beside the figures.

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <csignal>
#include <vector>

namespace bench {

class BusyPrograms {
public:
    explicit BusyPrograms(int count) {
        for (int i = 0; i < count; ++i) {
            qint64 pid = 0;
            if (QProcess::startDetached(QStringLiteral("setsid"), {QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("while :; do :; done")},
                                        QString(), &pid)) {
                m_pids.push_back(pid);
            }
        }
    }
    ~BusyPrograms() {
        for (qint64 pid : m_pids) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    BusyPrograms(const BusyPrograms&) = delete;
    BusyPrograms& operator=(const BusyPrograms&) = delete;

private:
    std::vector<qint64> m_pids;
};

inline QString loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("?");
    return QString::fromLatin1(f.readAll().split(' ').mid(0, 3).join(' '));
}

}  // namespace bench
