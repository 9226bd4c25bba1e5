#pragma once
// Programs that keep one processor busy each, in sessions of their own (as other programs on the
// machine are), from construction until this object goes: the "busy processes" a benchmark's
// --load N puts beside what it measures.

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
    int count() const { return static_cast<int>(m_pids.size()); }

private:
    std::vector<qint64> m_pids;
};

}  // namespace bench
