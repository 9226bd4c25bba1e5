#pragma once
// The errors of the database protection (launch guard, inspection, snapshots, backups, restore)
// and the verdict on one database file.

#include "platform/result.h"

#include <QString>
#include <QtGlobal>
#include <utility>
#include <variant>

namespace backup {

struct ProtectionError {
    enum class Kind {
        noUsableBackup,
        sqlite,
        launchCancelled,
        snapshotTimedOut,
        snapshotVerificationFailed,
        restorationVerificationFailed,
        invalidBackupFormat,
        invalidBackupChain,
        // Not a protection failure of its own: an error of the file system, passed on with the
        // text the operation reported.
        fileSystem,
    };

    Kind kind = Kind::fileSystem;
    QString detail;

    static ProtectionError noUsableBackup(QString detail) { return {Kind::noUsableBackup, std::move(detail)}; }
    static ProtectionError sqlite(QString detail) { return {Kind::sqlite, std::move(detail)}; }
    static ProtectionError launchCancelled() { return {Kind::launchCancelled, {}}; }
    static ProtectionError snapshotTimedOut() { return {Kind::snapshotTimedOut, {}}; }
    static ProtectionError snapshotVerificationFailed() { return {Kind::snapshotVerificationFailed, {}}; }
    static ProtectionError restorationVerificationFailed() { return {Kind::restorationVerificationFailed, {}}; }
    static ProtectionError invalidBackupFormat() { return {Kind::invalidBackupFormat, {}}; }
    static ProtectionError invalidBackupChain() { return {Kind::invalidBackupChain, {}}; }
    static ProtectionError fileSystem(QString message) { return {Kind::fileSystem, std::move(message)}; }

    // The German text shown in alerts and written to the log.
    QString description() const;
};

// A value or a ProtectionError.
template <class T>
using Result = platform::Expected<T, ProtectionError>;

using Status = Result<void>;

struct Inspection {
    qint64 recordingCount = 0;
    friend bool operator==(const Inspection&, const Inspection&) = default;
};

// The verdict on one database file.
class StoreState {
public:
    enum class Kind { healthy, invalid, missing };
    // Why an invalid file is no usable database: what it holds is damaged, the disk reports an
    // error reading it (or its log), or a folder stands in its place. What a person is told.
    enum class Cause { damaged, unreadable, folder };

    static StoreState healthy(Inspection inspection) { return StoreState(Kind::healthy, inspection, {}); }
    static StoreState invalid(QString reason, Cause cause = Cause::damaged) {
        StoreState s(Kind::invalid, {}, std::move(reason));
        s.m_cause = cause;
        return s;
    }
    static StoreState missing() { return StoreState(Kind::missing, {}, {}); }

    Kind kind() const { return m_kind; }
    bool isHealthy() const { return m_kind == Kind::healthy; }
    bool isInvalid() const { return m_kind == Kind::invalid; }
    bool isMissing() const { return m_kind == Kind::missing; }
    // Meaningful for healthy only.
    const Inspection& inspection() const { return m_inspection; }
    qint64 recordingCount() const { return m_inspection.recordingCount; }
    // Meaningful for invalid only.
    const QString& reason() const { return m_reason; }
    Cause cause() const { return m_cause; }
    // Healthy with at least `minimum` recordings.
    bool isHealthyWithAtLeast(qint64 minimum) const { return isHealthy() && recordingCount() >= minimum; }
    bool isHealthyWithExactly(qint64 count) const { return isHealthy() && recordingCount() == count; }

    friend bool operator==(const StoreState&, const StoreState&) = default;

private:
    StoreState(Kind k, Inspection i, QString r) : m_kind(k), m_inspection(i), m_reason(std::move(r)) {}
    Kind m_kind;
    Inspection m_inspection;
    QString m_reason;
    Cause m_cause = Cause::damaged;
};

}  // namespace backup
