#pragma once
// The second half of a restore, at launch before anything opens the store: the staged data set
// replaces the live one under a journal on disk. The previous items move into a quarantine
// folder, the staged ones move into place, the speaker profiles are installed and the new store
// is inspected; any failure, and a crash at any moment, ends with the previous data set back.

#include "backup/archive/format.h"
#include "backup/protection/alerts.h"
#include "platform/result.h"

#include <QMap>
#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace backup::archive {

struct RestoreJournal {
    enum class Phase { movingPrevious, installing, validating };
    QUuid id;
    qint64 recordingCount = 0;
    QString stagedDirectory;
    QString quarantineDirectory;
    QMap<QString, bool> previousItems;
    Phase phase = Phase::movingPrevious;
    static constexpr auto codingFields() {
        return std::tuple{coding::field("id", &RestoreJournal::id), coding::field("recordingCount", &RestoreJournal::recordingCount),
                          coding::field("stagedDirectory", &RestoreJournal::stagedDirectory),
                          coding::field("quarantineDirectory", &RestoreJournal::quarantineDirectory),
                          coding::field("previousItems", &RestoreJournal::previousItems), coding::field("phase", &RestoreJournal::phase)};
    }
};

struct ManagedItem {
    QString key;
    QString path;
    bool isFolder = false;
};
// The live items a restore replaces, in the order they are handled.
std::vector<ManagedItem> managedItems();

// Installs a pending restore (the success alert through `presenter`), or rolls an interrupted one
// back (interruptedRestoreRolledBack). Nothing pending: nothing.
Result<std::optional<ArchiveSummary>> applyPendingRestore(AlertPresenter& presenter);
// Puts the previous data set back as the journal describes.
Status rollBack(const RestoreJournal& journal);
// Writes the journal through a temporary file renamed over it, each flushed with its folder.
Status writeJournal(const RestoreJournal& journal, const QString& path);
// "yyyyMMdd-HHmmss-SSS" in UTC.
QString quarantineTimestamp();
// After the pending restore at launch: work folders of earlier runs and staging folders that no
// pending restore names are removed.
void removeStaleArchiveFolders();

// The launch guard's hook: the pending restore, then the removal of stale folders. An archive
// error reaches the guard with its text unchanged.
void installPendingRestoreHandler();

// Tests stop or fail a restore at named points: after each move ("moved:store", "installed:
// recordings", ...), after each journal write ("journal:installing"), between a journal's write
// and its rename ("journal:written:installing", by the phase written) and before each item of a
// rollback ("rollback:recordings"). A failing hook fails the restore at that point.
using RestoreStepHook = std::function<platform::Status(const QString& step)>;
void setRestoreStepHook(RestoreStepHook hook);

}  // namespace backup::archive

template <>
struct coding::StringEnum<backup::archive::RestoreJournal::Phase> {
    static const QList<std::pair<backup::archive::RestoreJournal::Phase, QString>>& values() {
        using P = backup::archive::RestoreJournal::Phase;
        static const QList<std::pair<P, QString>> v{{P::movingPrevious, QStringLiteral("movingPrevious")},
                                                    {P::installing, QStringLiteral("installing")},
                                                    {P::validating, QStringLiteral("validating")}};
        return v;
    }
};
