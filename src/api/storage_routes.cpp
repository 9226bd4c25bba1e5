// Disk space of the library: bytes by category, the audit of files and jobs, and the clean-up
// of orphan files followed by a fresh audit.

#include "api/library_routes.h"
#include "api/reply_bodies.h"

#include "store/library_store.h"
#include "library/storage_audit.h"
#include "records/requests.h"

namespace api {

namespace {

// Also used when the removal of orphan files fails, so the code alone does not tell which step
// went wrong; the message does.
void sendAuditFailed(const RouteContext& c, const platform::Error& error) {
    c.sendError(500, QStringLiteral("storage_audit_failed"), error.message);
}

QCoro::Task<RouteOutcome> storageUsage(RouteContext& c) {
    const auto usage = library::storageUsage(*c.store());
    // Both reads come before the failure check, so a failed read in either one is answered as such
    // and not as figures that are too low.
    const qsizetype recordingCount = c.store()->allRecordingPayloads().size();
    if (sentReadFailure(c)) co_return RouteOutcome::Handled;
    // Generated and temporary bytes are fixed at 0 and the available space is null: these fields
    // keep their place in the reply but are not measured here.
    c.sendJSON(200, QJsonObject{{QStringLiteral("totalBytes"), usage.totalBytes},
                                {QStringLiteral("audioBytes"), usage.audioBytes},
                                {QStringLiteral("documentBytes"), usage.documentBytes},
                                {QStringLiteral("markerBytes"), usage.markerBytes},
                                {QStringLiteral("otherBytes"), usage.otherBytes},
                                {QStringLiteral("generatedBytes"), 0},
                                {QStringLiteral("temporaryBytes"), 0},
                                {QStringLiteral("recordingCount"), recordingCount},
                                {QStringLiteral("availableBytes"), QJsonValue(QJsonValue::Null)}});
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> storageAudit(RouteContext& c) {
    const auto audit = library::storageAudit(*c.store());
    // A failed store read is answered first. The audit's own error comes second, and only after
    // both checks may the result be dereferenced.
    if (sentReadFailure(c)) co_return RouteOutcome::Handled;
    if (!audit) {
        sendAuditFailed(c, audit.error());
        co_return RouteOutcome::Handled;
    }
    c.sendJSON(200, records::storageAuditReport(*audit));
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> storageCleanup(RouteContext& c) {
    // A failed removal ends the request before the audit, so no report is sent for it.
    const auto removed = library::removeOrphanFiles(*c.store());
    if (!removed) {
        sendAuditFailed(c, removed.error());
        co_return RouteOutcome::Handled;
    }
    // Taken after the removal, so the report describes the library as the clean-up left it.
    const auto audit = library::storageAudit(*c.store());
    if (!audit) {
        sendAuditFailed(c, audit.error());
        co_return RouteOutcome::Handled;
    }
    const qint64 files = removed->count;
    // Used twice below: nothing remote is deleted, so the freed bytes equal the persistent ones.
    // Three files of 4096 bytes in total give 4096 in both fields.
    const qint64 bytes = removed->bytes;
    c.sendJSON(200, QJsonObject{{QStringLiteral("deletedPersistentFiles"), files},
                                {QStringLiteral("deletedPersistentBytes"), bytes},
                                {QStringLiteral("deletedRemoteDirectories"), 0},
                                {QStringLiteral("deletedRemoteBytes"), 0},
                                {QStringLiteral("freedBytes"), bytes},
                                {QStringLiteral("audit"), records::storageAuditReport(*audit)}});
    co_return RouteOutcome::Handled;
}

}  // namespace

// The two GET routes report, while the route that deletes files needs a POST.
void registerStorageRoutes(RouteTable& table) {
    table.handle(QStringLiteral("GET"), QStringLiteral("/api/v1/storage-usage"), storageUsage);
    table.handle(QStringLiteral("GET"), QStringLiteral("/api/v1/maintenance/storage-audit"), storageAudit);
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/maintenance/storage-cleanup"), storageCleanup);
}

}  // namespace api
