#pragma once
// The versions section's part of the detail view's state: the recording's versions with the one
// chosen, the confirmations of restoring and deleting one, and the storage sizes its card shows.
// Part of a DetailState, which owns it and says `changed` for it.
//
// Bound to the main thread, like the store it calls synchronously.

#include "records/requests.h"
#include "records/versions.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace ui::detail {

class DetailState;

class VersionsState {
public:
    struct Values {
        QList<records::VersionPayload> loadedVersions;
        std::optional<QUuid> selectedVersionID;
        std::optional<records::VersionPayload> versionRestoreCandidate, versionDeleteCandidate;
        // The storage sizes the versions section shows; the last figures stay while new ones load.
        std::optional<records::RecordingStorageBreakdown> versionStorageBreakdown;
        bool isLoadingVersionStorage = false;
        // Shown as an alert while set.
        std::optional<QString> versionActionError;
    };

    VersionsState(DetailState& detail, Values& values);
    VersionsState(const VersionsState&) = delete;
    VersionsState& operator=(const VersionsState&) = delete;

    void reloadVersions();
    // Reads the storage sizes anew: what the store names now, the files' sizes on the work pool.
    // `isLoadingVersionStorage` holds until they are in; a newer load replaces an older one.
    void loadVersionStorage();
    void selectVersion(const std::optional<QUuid>& versionID);
    // Restoring and deleting are confirmed in alerts first.
    void requestVersionRestore(const records::VersionPayload& version);
    void requestVersionDeletion(const records::VersionPayload& version);
    void cancelVersionAction();
    void restoreVersion();
    void deleteVersion();
    void clearVersionActionError();

private:
    DetailState& m_detail;
    Values& m_values;
    quint64 m_storageLoads = 0;
};

}  // namespace ui::detail
