#pragma once
// The rules of the recording detail view that need no widget and no store: which section opens
// first, the texts of the drafts, the strict coordinate parse, labels of times, speakers, models,
// versions and tracks, the order of versions and speaker labels, the model selection of a new
// transcription, the raise rule of the processing watch, the capture settings' change flags and
// the fitting of the section bar. Each is a free function, tested by tables.

#include "records/activity.h"
#include "records/detail.h"
#include "records/recording_payload.h"
#include "records/transcript.h"
#include "records/transcription_models.h"
#include "records/versions.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace ui::detail {

// ---- Sections --------------------------------------------------------------------------------
namespace section {
inline const QString summary = QStringLiteral("Zusammenfassung");
inline const QString notes = QStringLiteral("Notiz");
inline const QString transcript = QStringLiteral("Transkript");
inline const QString chat = QStringLiteral("Chat");
inline const QString tasks = QStringLiteral("Aufgaben");
inline const QString versions = QStringLiteral("Versionen");
}  // namespace section

struct DetailSection {
    QString name;  // also its identity
    QString icon;  // a symbol name
    bool operator==(const DetailSection&) const = default;
};
// The six sections in the order of the bar.
const QList<DetailSection>& detailSections();

// The first section: the requested tab, else the search area, mapped exactly (case and accents
// count); nothing of either opens the summary.
QString initialSection(const std::optional<QString>& initialTab, const std::optional<QString>& searchArea);

// The search texts a library search hit fills in; only the area decides.
struct InitialSearchTexts {
    QString summary, documents, transcript, tasks, chat;
    bool operator==(const InitialSearchTexts&) const = default;
};
InitialSearchTexts initialSearchTexts(const std::optional<QString>& searchArea, const QString& query);

// ---- Drafts ----------------------------------------------------------------------------------
// The shortest text that reads back as the same number, always with a fraction ("13.0");
// "" without a number.
QString coordinateText(const std::optional<double>& value);
// The stored tags as the draft shows them: joined by ", " in their stored order.
QString joinedTags(const QStringList& tags);
// The tags of a draft: split at commas, trimmed, empty pieces and exact repeats dropped, in the
// order of first occurrence.
QStringList parsedTags(const QString& draft);
// The tags to store when the person edited `base` into `edited` while the store came to hold
// `current`: the edit as it is when nothing changed elsewhere; else the stored tags without those
// the person removed, then those the person added, in the edit's order.
QStringList mergedTags(const QStringList& base, const QStringList& edited, const QStringList& current);
// The same for speaker names: each name the person gave, changed or removed, over the stored ones.
QMap<QString, QString> mergedNames(const QMap<QString, QString>& base, const QMap<QString, QString>& edited,
                                   const QMap<QString, QString>& current);

// The place fields parsed strictly: the whole text must be a C-locale decimal number (no blanks,
// no decimal comma). Neither a number: the coordinates are removed. Both numbers within range:
// stored. Anything else is invalid.
struct LocationParse {
    bool valid = false;
    std::optional<double> latitude, longitude;  // both set or both absent when valid
};
LocationParse parseLocation(const QString& latitude, const QString& longitude);

// The title to store: trimmed, nothing when blank.
std::optional<QString> titleToStore(const QString& draft);

// ---- Labels ----------------------------------------------------------------------------------
// h = (h * 31 + scalar) mod 2^31 over the Unicode scalars of the text.
qint64 stableNameHash(const QString& text, qint64 start = 0);
// One of eight fixed colours by the label's hash (blue, orange, green, purple, pink, teal,
// indigo, brown).
QColor speakerColor(const QString& label);
int speakerColorIndex(const QString& label);
// "%02d:%02d" of whole seconds (minutes unbounded); negative and non-finite values give "00:00".
QString playbackTimeLabel(double seconds);
// The manual name, "Nicht zugeordnet" without a speaker, the mapped name (even an empty one),
// else the label.
QString segmentSpeakerLabel(const records::TranscriptSegmentPayload& segment, const QMap<QString, QString>& speakerNames);
// Reading time of a note at 200 words a minute, rounded up: "—", "1 Min.", "N Min.".
QString readingTimeLabel(const QString& notes);
qsizetype wordCount(const QString& text);

struct ModelOption {
    QString id, name;
};
inline constexpr const char* kLegacyParakeetModel = "parakeet-pro:nvidia_parakeet-v3";
// The transcript picker's name: the older Parakeet transcript by its own label, else the
// catalogue's name, else the id.
QString transcriptionModelDisplayName(const QString& modelID, const QList<ModelOption>& catalogue);
// The primary-model picker's name: the catalogue's name, else the id.
QString catalogModelDisplayName(const QString& modelID, const QList<ModelOption>& catalogue);
// "Transkription", "Zusammenfassung", "Sitzungszusammenfassung", "Zusammengeführt" by the
// lower-cased type; else "_" as blanks and each word capitalised.
QString versionTypeLabel(const QString& type);

// A track's short name: its label (normalised), else its source with "_" as blanks, else "Audio".
// The detail record wins over the list entry for either value.
QString trackDisplayName(const records::RecordingDetailPayload* detail, const records::RecordingPayload* entry);
QString normalizedTrackLabel(const QString& text);
// Where an imported track came from, as shown below its player: nothing, a link (http or https,
// any case) or plain text.
struct SourceLink {
    enum class Kind { none, link, text } kind = Kind::none;
    QString text;
};
SourceLink audioSourceLink(const records::RecordingDetailPayload* detail, const records::RecordingPayload* entry);

// ---- Orders ----------------------------------------------------------------------------------
// Higher number first; equal numbers: the later creation first.
bool versionPrecedes(const records::VersionPayload& a, const records::VersionPayload& b);
QList<records::VersionPayload> sortedVersions(QList<records::VersionPayload> versions);
// The selection after a reload: kept when listed, else the current version, else the first.
std::optional<QUuid> keptVersionSelection(const std::optional<QUuid>& selected, const QList<records::VersionPayload>& sorted);
// Whether a new version may be made now.
bool canCreateVersion(const std::optional<records::RecordingDetailPayload>& detail, const QString& recordingStatus, bool isRetranscribing,
                      const QList<records::TranscriptionModelSelectionPayload>& selections);
// By the number made of all digits of the label (none or too large: after every numbered one),
// then by code points.
bool speakerLabelPrecedes(const QString& a, const QString& b);
// The names offered when naming a speaker: trimmed, once per folded form (the first spelling
// wins), sorted case-insensitively.
QStringList speakerDirectoryNames(const QStringList& fromTotals, const QStringList& fromPeople, const QStringList& fromDraft);

// ---- Transcription models --------------------------------------------------------------------
// The two models a recording without a stored choice starts from.
QList<records::TranscriptionModelSelectionPayload> defaultSelectionList();
// Supported models only, the older Parakeet id read as the multilingual one, each once (enabled
// if any entry was; an "auto" language replaced by a later entry's).
QList<records::TranscriptionModelSelectionPayload> normalizeTranscriptionSelections(const QList<records::TranscriptionModelSelectionPayload>& list);
// The stored primary model when supported, else the first enabled selection, else "".
QString primaryModelAfterLoad(const std::optional<QString>& stored, const QList<records::TranscriptionModelSelectionPayload>& selections);
// Switches a model on or off (appending it with "auto" when missing) and keeps the primary valid.
void setTranscriptionModelEnabled(QList<records::TranscriptionModelSelectionPayload>& selections, QString& primary, const QString& modelID,
                                  bool enabled);
// The chosen model, else the stored primary (even ""), else the first transcript's model.
std::optional<QString> effectiveTranscriptModel(const QString& selectedModel, const records::RecordingDetailPayload& detail);
QList<records::TranscriptSegmentPayload> segmentsOfEffectiveModel(const QString& selectedModel, const records::RecordingDetailPayload& detail);
// As above without the first-transcript fallback.
QList<records::TranscriptSegmentPayload> segmentsOfSelectedModel(const QString& selectedModel, const records::RecordingDetailPayload& detail);

// ---- Processing watch ------------------------------------------------------------------------
bool processingSnapshotChanged(const std::optional<records::ProcessingSnapshot>& previous, const std::optional<records::ProcessingSnapshot>& next);
// Whether a change of the snapshot reloads the detail: every change after a first snapshot; a
// first one (or one after none) only while the session is queued or processing.
bool processingChangeRaises(const std::optional<records::ProcessingSnapshot>& previous, const std::optional<records::ProcessingSnapshot>& next);
// The pause before the next check: 3 s while processing, else 15 s.
int processingWaitMs(const std::optional<records::ProcessingSnapshot>& snapshot);

// ---- Capture settings ------------------------------------------------------------------------
struct CaptureSettingsValues {
    QString kindID = QStringLiteral("general");
    QString audioLanguage = QStringLiteral("auto");
    QString summaryLanguage;
    QList<records::TranscriptionModelSelectionPayload> models;
    QString primaryModelID;
    QString summaryModelOverride;
    QString summaryReasoningEffortOverride;
};
// What the sheet opens with for a track's detail (absent: every default).
CaptureSettingsValues captureSettingsFrom(const std::optional<records::RecordingDetailPayload>& detail,
                                          const QList<records::TranscriptionModelSelectionPayload>& defaultModels);
// The audio language of a model list: that of its first enabled entry, "auto" otherwise.
QString audioLanguageOf(const std::optional<QList<records::TranscriptionModelSelectionPayload>>& models);
struct ReprocessFlags {
    bool retranscription = false;
    bool summary = false;
    bool operator==(const ReprocessFlags&) const = default;
};
// What an applied change needs, against the previous detail.
ReprocessFlags reprocessFlags(const std::optional<records::RecordingDetailPayload>& previous, const CaptureSettingsValues& chosen);
QString reprocessPromptMessage(const ReprocessFlags& flags);

// ---- Section bar -----------------------------------------------------------------------------
// The number of leading buttons shown: the first n (from all down to 0) whose row of buttons,
// overflow menu (when sections are hidden), 2-point gaps and 2-point padding fits the width.
int visibleSectionCount(const QList<int>& buttonWidths, int menuWidth, int offeredWidth, int gap = 2, int padding = 2);
int sectionRowWidth(const QList<int>& buttonWidths, int menuWidth, int visible, int gap = 2, int padding = 2);

// ---- Session archive -------------------------------------------------------------------------
QString sessionArchiveFileName(const QUuid& recordingID);
QString archiveImportNotice(qsizetype imported, const QStringList& warnings);

// ---- Note ------------------------------------------------------------------------------------
inline constexpr qsizetype kNoteLimit = 100'000;

}  // namespace ui::detail
