#pragma once
// Merging recordings: two or more sessions of the library become one new session, in one of
// three modes. "tracks" keeps every track of every session side by side; "append" lays the main
// track of every session end to end in one audio file and keeps the other tracks as track
// copies on the new time line; without a mode (the default merge) every selected recording's
// audio is laid end to end. All modes leave their sources and the sources' files untouched, and
// a merge that fails removes what it made (see MergeUndo).
//
// Every operation runs on the main thread; the audio composition runs on the work pool, and the
// modes read their sources again after every wait.

#include "platform/result.h"
#include "records/records.h"
#include "store/entities.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <optional>

namespace store {
class LibraryStore;
}

namespace library::merge {

// ---- Messages --------------------------------------------------------------------------------
inline constexpr const char* kTooFewSessions = "Mindestens zwei unterschiedliche Aufnahmen werden benötigt.";
inline constexpr const char* kAudioDeleted = "Aufnahmen ohne Audio können nicht zusammengeführt werden.";
inline constexpr const char* kMissingAudioFile = "Mindestens eine ausgewählte Sitzung enthält eine fehlende Audiodatei.";
inline constexpr const char* kConfirmFailedDocuments =
    "Bestätige ausdrücklich, dass Dokumente mit fehlgeschlagener Analyse ausgelassen werden.";
inline constexpr const char* kNoLocalAudio = "Keine lokalen Audiodateien vorhanden.";
inline constexpr const char* kExportUnsupported = "Audioexport wird auf diesem Computer nicht unterstützt.";
inline constexpr const char* kCompositionFailed = "Audiozusammenführung fehlgeschlagen.";
inline constexpr const char* kUnknownMode = "Unbekannter Zusammenführungsmodus.";
inline constexpr const char* kTrashIncomplete = "Die ursprünglichen Aufnahmen konnten nicht vollständig in den Papierkorb verschoben werden.";

using MergeGroup = QList<store::RecordingEntity>;

// ---- Selection and orders --------------------------------------------------------------------
// 0 for an iPhone, 1 for a watch, 2 for a Mac, 3 for anything else, from the `source` text.
int sourceDeviceKind(const QString& source);
// The order that picks a session's main track: device kind, then start, then id text.
bool preferredTrackOrder(const store::RecordingEntity& a, const store::RecordingEntity& b);
// Stable by `startedAt`.
void sortRecordingsByStart(QList<store::RecordingEntity>& recordings);
// Stable by the first recording's start, ties by its id text; an empty group goes last.
void sortMergeGroups(QList<MergeGroup>& groups);
// Stable by preferredTrackOrder.
void sortRecordings(QList<store::RecordingEntity>& recordings);
// For each key the whole session of the first selected recording with that key.
QList<store::RecordingEntity> mergeSessionRecordings(store::LibraryStore& store, const QList<QUuid>& keys, const QList<store::RecordingEntity>& selected);
// One group per key (in the keys' order) of the recordings with that key, sorted by start.
QList<MergeGroup> mergeGroups(const QList<QUuid>& keys, const QList<store::RecordingEntity>& recordings);
QList<store::RecordingEntity> flattenMergeGroups(const QList<MergeGroup>& groups);

// What a merge of the selection would combine.
records::MergePreparationPayload failedMergeDocuments(store::LibraryStore& store, const QList<QUuid>& ids);
// The selected sessions in start order, every track with its local audio file; or the first
// failing check's message.
platform::Expected<QList<MergeGroup>> validateMergeSelection(store::LibraryStore& store, const QList<QUuid>& ids, bool confirmFailedDocuments);

// The markers file text of merged markers: one line per marker, joined with "\n". A marker whose
// offset cannot be written as a line that reads back (negative, not finite, too large) is left
// out and logged.
QString markerFileText(const QList<records::MarkerPayload>& markers);

// ---- Undoing a failed merge --------------------------------------------------------------------
// What one merge has made: entities inserted into the store's context and files or folders
// created in the recordings folder. undo() removes the entities and saves, then removes the
// files, so a failed merge leaves the library as it found it.
class MergeUndo {
public:
    void addEntity(const store::RecordingEntity& recording) { m_entities << recording; }
    void addPath(const QString& path) { m_paths << path; }
    void undo(store::LibraryStore& store);

private:
    QList<store::RecordingEntity> m_entities;
    QStringList m_paths;
};

// A copy of `source` for the new session (not inserted): a fresh id, its own markers file and
// context folder with copies of the session's documents (those that failed analysis left out).
// The audio file it names does not exist yet. Every file it creates is noted in `undo`.
platform::Expected<store::RecordingEntity> copyMergeSources(store::LibraryStore& store, const store::RecordingEntity& source, const QUuid& sessionID,
                                                     const QDateTime& startedAt, const std::optional<QDateTime>& endedAt,
                                                     bool confirmFailedDocuments, MergeUndo& undo);

// ---- The joint summary -------------------------------------------------------------------------
// What the joint summary of a merged recording is made from.
struct JointSummaryRequest {
    QUuid mergedID;                 // the merged recording, in the context
    QList<QUuid> sourceIDs;         // every source, for the instructions
    QUuid selectionSourceID;        // its model overrides and output language are used
    QString title;                  // the prompt's title
    QString transcript;             // the joint transcript, not empty
    QList<records::MarkerPayload> markers;   // the merged markers on the new time line
    // The default merge: a failed structured summary is followed by the detailed-summary prompt,
    // and a version is recorded whatever the outcome.
    bool defaultMergeRules = false;
};

// Writes the joint summary into the merged recording and records its version; never fails (a
// failing model leaves the recording without a summary) and does not save. The language-model
// layer provides it.
class JointSummaryWriter {
public:
    virtual ~JointSummaryWriter() = default;
    virtual QCoro::Task<void> write(store::LibraryStore& store, JointSummaryRequest request) = 0;
};

// ---- The modes and the dispatch ------------------------------------------------------------------
// `summaries` null: no joint summary is written.
QCoro::Task<platform::Expected<store::RecordingEntity>> mergeUsingLegacyBehavior(store::LibraryStore& store, QList<QUuid> ids,
                                                                          bool confirmFailedDocuments, JointSummaryWriter* summaries);
QCoro::Task<platform::Expected<store::RecordingEntity>> mergeByAppending(store::LibraryStore& store, QList<QUuid> ids, bool confirmFailedDocuments,
                                                                  JointSummaryWriter* summaries);
QCoro::Task<platform::Expected<store::RecordingEntity>> mergeAsTracks(store::LibraryStore& store, QList<QUuid> ids, bool confirmFailedDocuments,
                                                               JointSummaryWriter* summaries);
// The mode by exact name ("tracks", "append", none for the default merge), then the sources
// moved to the trash when asked.
QCoro::Task<platform::Expected<store::RecordingEntity>> mergeRecordings(store::LibraryStore& store, QList<QUuid> ids, bool confirmFailedDocuments,
                                                                 std::optional<QString> mode, bool trashOriginals,
                                                                 JointSummaryWriter* summaries);

// ---- Testing seam ------------------------------------------------------------------------------
// Called with the path of every file or folder a merge is about to create, before it does so;
// a test puts something in the way there. Null (the default) in the application.
void setBeforeCreatingHook(std::function<void(const QString& path)> hook);

}  // namespace library::merge
