#pragma once
// Where the application keeps its data. These functions only form paths: none of them creates,
// reads or changes anything, except removeResetMarker, which deletes one file.

#include <QString>

namespace backup {

// The user's data folder that holds the application data folder and the data of older
// installations ($XDG_DATA_HOME).
QString applicationSupportDirectory();
// The application data folder with `component` appended; an empty component gives the folder.
QString appDataDirectory(const QString& component = {});
// The store file "default.store" in the application data folder.
QString storePath();
// The store file of an older installation.
QString legacyStorePath();
// The marker that authorises one launch from an empty or absent store.
QString resetMarkerPath();
// Deletes the reset marker; every error, a missing file included, is ignored.
void removeResetMarker();
inline void removeResetAuthorization() { removeResetMarker(); }

// The note of a quit whose final backup of `store` was not written, beside the store: the next
// start tells the person and removes it.
QString finalBackupFailureNotePath(const QString& store);

// A path made absolute and clean, so two spellings of one place compare equal.
QString standardized(const QString& path);

}  // namespace backup
