// A child process for the tests that kill or signal a process in the middle of its work.
//   backup-loop STORE FOLDER         changes the store and backs it up until it is killed
//   restore-and-die BACKUP STORE FOLDER STEP
//                                    installs a backup and kills itself at STEP
//                                    ("quarantined" or "installed")
//   quit-on-signal STORE FOLDER TASKMS
//                                    runs an event loop with the quit handling and one
//                                    speaker-profile task that ends TASKMS after its cancel

#include "backup/protection/backups.h"
#include "backup/protection/quit.h"
#include "backup/protection/restore.h"
#include "store_fixture.h"

#include <QCoreApplication>
#include <algorithm>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <memory>
#include <random>
#include <unistd.h>

namespace MDP = backup;

namespace {

int backupLoop(const QString& store, const QString& folder) {
    backup_test::StoreFile live(store);
    std::mt19937 rng(static_cast<unsigned>(::getpid()));
    std::printf("ready\n");
    std::fflush(stdout);
    for (int i = 0;; ++i) {
        // At least one recording stays: a kill between this removal and the next addition must
        // leave a store the guard calls sound with recordings, which the test expects of it.
        if (rng() % 3 == 0) live.removeRecordings(static_cast<int>(std::min<qint64>(rng() % 5, live.recordingCount() - 1)));
        live.addRecordings(1 + static_cast<int>(rng() % 20), 100 + static_cast<int>(rng() % 4000));
        MDP::writeBackup(store, folder, rng() % 7 == 0);
    }
}

int restoreAndDie(const QString& backup, const QString& store, const QString& folder, const QString& step) {
    const MDP::RestoreStep at = step == QLatin1String("installed") ? MDP::RestoreStep::installed : MDP::RestoreStep::quarantined;
    MDP::restoreFromBackup(backup, store, folder, [&](MDP::RestoreStep s) {
        if (s == at) ::kill(::getpid(), SIGKILL);
    });
    return 3;  // not reached
}

class OneTask : public backup::SpeakerProfileWork {
public:
    explicit OneTask(int endsAfterMs) : m_endsAfter(endsAfterMs) {}
    void setTerminating() override { std::printf("terminating\n"); }
    std::vector<backup::CancellableTask> speakerProfileTasks() const override {
        if (m_finished) return {};
        auto* self = const_cast<OneTask*>(this);
        return {backup::CancellableTask{[self] { self->cancel(); }, [self] { return self->m_finished; }}};
    }

private:
    void cancel() {
        if (m_cancelled) return;
        m_cancelled = true;
        std::printf("cancelled\n");
        std::fflush(stdout);
        QTimer::singleShot(m_endsAfter, [this] {
            m_finished = true;
            std::printf("task ended\n");
            std::fflush(stdout);
        });
    }
    int m_endsAfter;
    bool m_cancelled = false;
    bool m_finished = false;
};

int quitOnSignal(int argc, char** argv, const QString& store, const QString& folder, int taskMs) {
    QCoreApplication app(argc, argv);
    backup::QuitHandler delegate;
    delegate.setLocations(store, folder);
    std::unique_ptr<OneTask> task;
    QObject owner;
    if (taskMs >= 0) {
        task = std::make_unique<OneTask>(taskMs);
        delegate.setBackendStore(&owner, task.get());
    }
    backup::QuitController controller(&delegate);
    QObject::connect(&controller, &backup::QuitController::terminating, [] {
        std::printf("final snapshot\n");
        std::fflush(stdout);
    });
    if (!controller.installSignalHandlers()) return 4;
    std::printf("ready\n");
    std::fflush(stdout);
    const int status = app.exec();
    std::printf("exit %d\n", status);
    return status;
}

}  // namespace

// One run of the writer, as one process of its own would make it; prints what it wrote.
int backupOnce(const QString& store, const QString& folder) {
    auto r = MDP::writeBackup(store, folder, false);
    if (!r) {
        std::printf("error %s\n", qPrintable(r.error().description()));
        return 1;
    }
    const char* kinds[] = {"base", "delta", "unchanged", "declined"};
    std::printf("%s %s\n", kinds[static_cast<int>(r->kind)], qPrintable(r->file));
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const QString mode = QString::fromLocal8Bit(argv[1]);
    auto arg = [&](int i) { return i < argc ? QString::fromLocal8Bit(argv[i]) : QString(); };
    if (mode == QLatin1String("backup-once")) return backupOnce(arg(2), arg(3));
    if (mode == QLatin1String("backup-loop")) return backupLoop(arg(2), arg(3));
    if (mode == QLatin1String("restore-and-die")) return restoreAndDie(arg(2), arg(3), arg(4), arg(5));
    if (mode == QLatin1String("quit-on-signal")) return quitOnSignal(argc, argv, arg(2), arg(3), arg(4).toInt());
    return 2;
}
