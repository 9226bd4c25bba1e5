#include "backup/session/export.h"

#include "backup/session/container.h"

#include "library/audio_files.h"
#include "library/context_documents.h"
#include "records/action_items.h"
#include "store/library_store.h"

#include "platform/async.h"
#include "platform/coding.h"
#include "platform/dates.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/uuid.h"

#include <QFileInfo>
#include <QPointer>
#include <QSet>

namespace backup::session {

namespace {

bool isFinished(const QString& status) { return status == QLatin1String("completed") || status == QLatin1String("failed"); }

struct Collected {
    QList<RecordingArchiveTrack> tracks;
    QList<RecordingArchiveAssetCopy> assets;
    QStringList warnings;
    // The documents whose extracted text an earlier track carries already.
    QSet<QUuid> textsWritten;
};

// One kept recording's track and files; nothing when it has no detail record.
std::optional<RecordingArchiveTrack> collectTrack(store::LibraryStore& store, const records::RecordingPayload& entry, QSet<QUuid>& exportedDocuments,
                                                  Collected& out) {
    const QUuid id = entry.id;
    const QString idText = platform::uuid::toText(id);
    auto detail = store.recordingDetail(id);
    if (!detail) return std::nullopt;
    RecordingArchiveTrack track;
    track.listItem = entry;
    // The detail record carries the session's chat already; the versions come with their
    // snapshots, which the record leaves in their files.
    detail->versions = store.versionsWithSnapshots(id);

    const auto recording = store.recording(id);
    if (const auto audio = library::audioFilePath(store, id)) {
        track.audioPath = QStringLiteral("assets/audio-") + idText + QLatin1Char('.') + records::documents::extensionOf(*audio);
        out.assets.append({*audio, *track.audioPath});
    } else if (!(recording && recording->audioPermanentlyDeleted().value_or(false))) {
        out.warnings << QStringLiteral("Audiodatei fehlt: ") + entry.title.value_or(idText);
    }

    if (recording && recording->markerFilename()) {
        const auto markers = platform::files::safeJoin(store::recordingsDirectory(), *recording->markerFilename());
        if (markers && platform::files::isRegularFileNoFollow(*markers)) {
            track.markerPath = QStringLiteral("assets/markers-") + idText + QStringLiteral(".txt");
            out.assets.append({*markers, *track.markerPath});
        }
    }

    // Every track lists the session's documents: the first one carries a document's extracted
    // text and the others leave it out, since a session's texts written once per track would make
    // the manifest too large to import (the import gives each track the text again).
    for (auto& doc : detail->contextDocuments) {
        if (doc.extractedText) {
            if (out.textsWritten.contains(doc.id)) doc.extractedText.reset();
            else out.textsWritten.insert(doc.id);
        }
    }
    for (const auto& doc : detail->contextDocuments) {
        const auto file = library::contextDocumentFile(store, id, doc.id);
        if (!file || !platform::files::isRegularFileNoFollow(*file)) {
            out.warnings << QStringLiteral("Kontextdokument fehlt: ") + doc.originalName;
            continue;
        }
        const QString path = QStringLiteral("assets/document-") + platform::uuid::toText(doc.id) + QLatin1Char('.') + records::documents::extensionOf(*file);
        // A document that several tracks of the session share is packed once.
        if (!exportedDocuments.contains(doc.id)) {
            exportedDocuments.insert(doc.id);
            out.assets.append({*file, path});
        }
        track.documentPaths.insert(platform::uuid::toText(doc.id), path);
    }
    track.detail = std::move(*detail);
    return track;
}

}  // namespace

QCoro::Task<platform::Expected<QString>> exportSessionArchive(store::LibraryStore& store, QUuid recordingID) {
    const auto recording = store.recording(recordingID);
    if (!recording) co_return platform::invalidUpload(message::recordingNotFound);
    const QUuid session = recording->sessionKey();
    QList<records::RecordingPayload> finished;
    for (const auto& entry : store.recordingPayloads(session)) {
        if (isFinished(entry.status)) finished.append(entry);
    }
    if (finished.isEmpty()) co_return platform::invalidUpload(message::nothingFinished);

    const QString work = newTemporaryPath("rec-archive-");
    if (auto s = platform::files::makeFolder(work, 0700, true); !s) co_return s.error();
    FolderRemoval removeWork(work);

    Collected collected;
    QSet<QUuid> exportedDocuments;
    for (const auto& entry : std::as_const(finished)) {
        if (auto track = collectTrack(store, entry, exportedDocuments, collected)) collected.tracks.append(std::move(*track));
    }
    if (collected.tracks.isEmpty()) co_return platform::invalidUpload(message::nothingExportable);

    RecordingArchiveManifest manifest;
    manifest.format = QLatin1String(kFormat);
    manifest.version = kVersion;
    manifest.originApp = QLatin1String(kOriginApp);
    manifest.originSessionID = session;
    manifest.exportedAt = platform::dates::now();
    manifest.warnings = withoutRepeats(collected.warnings);
    manifest.tracks = std::move(collected.tracks);
    auto encoded = coding::encodeBytes(manifest, jsonOptions());
    if (!encoded) co_return encoded.error();

    const QByteArray bytes = *encoded;
    const QList<RecordingArchiveAssetCopy> assets = collected.assets;
    auto pack = [bytes, assets, work] { return writeRecordingArchive(bytes, assets, work); };
    co_return co_await platform::runBlocking(pack);
}

}  // namespace backup::session
