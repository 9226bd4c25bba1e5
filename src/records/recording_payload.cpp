#include "records/recording_payload.h"

#include "records/columns.h"
#include "records/recording_status.h"

#include "platform/text.h"

#include <QSet>
#include <algorithm>
#include <cmath>

using records::ProcessingPhase;
using records::RecordingPayload;
using records::RecordingStatus;

namespace records {

QMap<QString, QString> decodeSpeakerNames(const std::optional<QString>& text) {
    return columns::decodeOrEmpty<QMap<QString, QString>>(text, "{}");
}

QStringList decodeTags(const QString& text) { return columns::decode<QStringList>(text).value_or(QStringList{}); }

QList<QUuid> decodeListIDs(const std::optional<QString>& text) { return columns::decodeOrEmpty<QList<QUuid>>(text); }

}  // namespace records

RecordingPayload RecordingPayload::fromFields(const records::RecordingFields& r) {
    RecordingPayload p;
    p.id = r.id;
    p.createdAt = r.createdAt;
    p.startedAt = r.startedAt;
    p.endedAt = r.endedAt;
    p.status = r.status;
    p.errorMessage = r.errorMessage;
    p.title = r.title;
    p.summary = r.summary;
    p.detailedSummary = r.detailedSummary;
    p.notes = r.notes;
    p.includeNotesInSummary = r.includeNotesInSummary.value_or(true);
    p.recordingKind = r.recordingKindRawValue.value_or(records::kGeneralRecordingKind);
    p.summaryOutputLanguage = r.summaryOutputLanguage;
    p.processingPhase = r.processingPhase;
    p.processingCurrent = r.processingCurrent;
    p.processingTotal = r.processingTotal;
    p.processingModel = r.processingModel;
    p.chatCodexModel = r.chatCodexModel;
    p.chatCodexReasoningEffort = r.chatCodexReasoningEffort;
    p.sessionID = r.sessionID;
    p.speakerNames = records::decodeSpeakerNames(r.speakerNamesJSON);
    p.source = r.source;
    p.audioTrackLabel = r.audioTrackLabel;
    p.sourceURL = r.sourceURL;
    p.tags = records::decodeTags(r.tagsJSON);
    p.listIDs = records::decodeListIDs(r.listIDsJSON);
    p.latitude = r.latitude;
    p.longitude = r.longitude;
    p.locationName = r.locationName;
    p.locationCapturedAt = r.locationCapturedAt;
    p.openedAt = r.openedAt;
    p.lifecycleState = r.lifecycleState;
    p.summaryOutdated = r.summaryOutdated.value_or(false);
    p.archivedAt = r.archivedAt;
    p.deletedAt = r.deletedAt;
    p.purgeAt = r.purgeAt;
    p.activeAudioVersionID = r.activeAudioVersionID;
    p.deleteAudioAfterProcessing = r.deleteAudioAfterProcessing.value_or(false);
    p.audioPermanentlyDeleted = r.audioPermanentlyDeleted.value_or(false);
    return p;
}

QString processingPhaseLabel(const QString& phase) {
    static const QList<std::pair<QString, QString>> table{
        {ProcessingPhase::queued, QStringLiteral("Wartet auf Verarbeitung")},
        {ProcessingPhase::transcribing, QStringLiteral("Transkription")},
        {ProcessingPhase::diarizing, QStringLiteral("Sprechererkennung")},
        {ProcessingPhase::summarizing, QStringLiteral("Zusammenfassung wird erstellt")},
        {ProcessingPhase::generatingSummary, QStringLiteral("Zusammenfassung wird erstellt")},
        {ProcessingPhase::evaluatingMarkerTopics, QStringLiteral("Marker werden ausgewertet")},
        {ProcessingPhase::savingTranscripts, QStringLiteral("Transkripte werden gespeichert")},
        {ProcessingPhase::savingResults, QStringLiteral("Ergebnisse werden gespeichert")},
        {ProcessingPhase::completed, QStringLiteral("Fertig")},
        {ProcessingPhase::failed, QStringLiteral("Fehlgeschlagen")},
        {ProcessingPhase::cancelled, QStringLiteral("Abgebrochen")},
    };
    for (const auto& [key, label] : table) {
        if (key == phase) return label;
    }
    return QStringLiteral("Verarbeitung");
}

QString RecordingPayload::progressLabel() const {
    // A failed run says so whatever phase it was left in (an entry of several tracks takes the
    // phase of one and the status of all).
    if (status == RecordingStatus::failed) return processingPhaseLabel(ProcessingPhase::failed);
    const QString label = processingPhaseLabel(processingPhase);
    if (status != RecordingStatus::processing || processingTotal <= 0) return label;
    const double percent = static_cast<double>(processingCurrent) / static_cast<double>(processingTotal) * 100.0;
    const double clamped = std::clamp(std::round(percent), 0.0, 100.0);
    return label + QStringLiteral(" · ") + QString::number(static_cast<int>(clamped)) + QLatin1Char('%');
}

namespace {

// The entries of a session in the order their values are taken: by start, those without one last.
using Entries = QList<const RecordingPayload*>;

template <class T>
using Field = std::optional<T> RecordingPayload::*;

template <class T>
std::optional<T> firstPresent(const Entries& order, Field<T> field) {
    for (const auto* e : order) {
        if (e->*field) return e->*field;
    }
    return std::nullopt;
}

std::optional<QDateTime> extremePresent(const Entries& order, Field<QDateTime> field, bool latest) {
    std::optional<QDateTime> best;
    for (const auto* e : order) {
        const std::optional<QDateTime>& v = e->*field;
        if (!v) continue;
        if (!best || (latest ? *v > *best : *v < *best)) best = v;
    }
    return best;
}

// Distinct texts (canonically equivalent ones are one) in code-point order of their NFC forms.
QStringList distinctSorted(const QStringList& values) {
    QStringList result;
    QSet<QString> seen;
    for (const QString& v : values) {
        const QString key = platform::text::nfc(v);
        if (seen.contains(key)) continue;
        seen.insert(key);
        result.append(v);
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const QString& a, const QString& b) { return platform::text::compareCanonical(a, b) < 0; });
    return result;
}

Entries byStart(Entries order) {
    std::stable_sort(order.begin(), order.end(), [](const RecordingPayload* a, const RecordingPayload* b) {
        if (a->startedAt.has_value() != b->startedAt.has_value()) return a->startedAt.has_value();
        if (!a->startedAt) return false;
        return *a->startedAt < *b->startedAt;
    });
    return order;
}

// Created at the earliest, started at the earliest start, ended at the latest end.
void mergeTimes(const Entries& order, RecordingPayload& m) {
    m.createdAt = order.first()->createdAt;
    for (const auto* e : order) {
        if (e->createdAt < m.createdAt) m.createdAt = e->createdAt;
    }
    m.startedAt = extremePresent(order, &RecordingPayload::startedAt, false);
    m.endedAt = extremePresent(order, &RecordingPayload::endedAt, true);
}

// The worst status of any entry; the progress of the entry being processed, else the first's.
void mergeStatusAndProgress(const Entries& order, RecordingPayload& m) {
    auto anyStatus = [&](std::initializer_list<QString> values) {
        for (const auto* e : order) {
            for (const QString& v : values) {
                if (e->status == v) return true;
            }
        }
        return false;
    };
    if (anyStatus({RecordingStatus::failed})) m.status = RecordingStatus::failed;
    else if (anyStatus({RecordingStatus::processing})) m.status = RecordingStatus::processing;
    else if (anyStatus({RecordingStatus::queued, RecordingStatus::uploaded})) m.status = RecordingStatus::queued;
    else m.status = RecordingStatus::completed;

    const RecordingPayload& first = *order.first();
    const RecordingPayload* processing = nullptr;
    for (const auto* e : order) {
        if (e->status == RecordingStatus::processing) { processing = e; break; }
    }
    const RecordingPayload& progress = processing ? *processing : first;
    m.processingPhase = progress.processingPhase;
    m.processingCurrent = progress.processingCurrent;
    m.processingTotal = progress.processingTotal;
    m.processingModel = (processing && processing->processingModel) ? processing->processingModel : first.processingModel;
}

// Texts from the first entry that has them; the kind only when all entries agree on one.
void mergeTexts(const Entries& order, RecordingPayload& m) {
    m.errorMessage = firstPresent(order, &RecordingPayload::errorMessage);
    m.title = firstPresent(order, &RecordingPayload::title);
    m.summary = firstPresent(order, &RecordingPayload::summary);
    m.detailedSummary = firstPresent(order, &RecordingPayload::detailedSummary);
    m.notes = firstPresent(order, &RecordingPayload::notes);

    m.includeNotesInSummary = true;
    for (const auto* e : order) {
        if (e->notes) { m.includeNotesInSummary = e->includeNotesInSummary.value_or(true); break; }
    }

    QStringList kinds;
    for (const auto* e : order) {
        if (e->recordingKind) kinds.append(*e->recordingKind);
    }
    kinds = distinctSorted(kinds);
    m.recordingKind = kinds.size() == 1 ? kinds.first() : records::kGeneralRecordingKind;

    m.summaryOutputLanguage = firstPresent(order, &RecordingPayload::summaryOutputLanguage);
    m.chatCodexModel = firstPresent(order, &RecordingPayload::chatCodexModel);
    m.chatCodexReasoningEffort = firstPresent(order, &RecordingPayload::chatCodexReasoningEffort);
}

// Speaker names (the first entry's name of a speaker wins), sources, tags and lists of all entries.
void mergeLabels(const Entries& order, RecordingPayload& m) {
    for (const auto* e : order) {
        for (auto it = e->speakerNames.cbegin(); it != e->speakerNames.cend(); ++it) {
            if (!m.speakerNames.contains(it.key())) m.speakerNames.insert(it.key(), it.value());
        }
    }

    QStringList pieces;
    for (const auto* e : order) {
        for (const QString& piece : e->source.split(QLatin1Char(','))) {
            if (!piece.isEmpty()) pieces.append(piece);
        }
    }
    m.source = distinctSorted(pieces).join(QLatin1Char(','));

    QStringList tags;
    QSet<QUuid> seenLists;
    for (const auto* e : order) {
        tags += e->tags;
        for (const QUuid& l : e->listIDs) {
            if (seenLists.contains(l)) continue;
            seenLists.insert(l);
            m.listIDs.append(l);
        }
    }
    m.tags = distinctSorted(tags);
}

void mergePlace(const Entries& order, RecordingPayload& m) {
    // The place is one pair: both coordinates come from the first entry that has both, so a
    // merged place never mixes the latitude of one track with the longitude of another.
    for (const auto* e : order) {
        if (e->latitude && e->longitude) {
            m.latitude = e->latitude;
            m.longitude = e->longitude;
            break;
        }
    }
    m.locationName = firstPresent(order, &RecordingPayload::locationName);
    m.locationCapturedAt = extremePresent(order, &RecordingPayload::locationCapturedAt, true);
}

// Opened only when every entry was; trashed when any entry is; the audio counts as deleted only
// when it is deleted for all entries.
void mergeLifecycle(const Entries& order, RecordingPayload& m) {
    bool allOpened = true;
    for (const auto* e : order) allOpened = allOpened && e->openedAt.has_value();
    if (allOpened) m.openedAt = extremePresent(order, &RecordingPayload::openedAt, false);

    m.lifecycleState = order.first()->lifecycleState;
    bool anyOutdated = false, anyDelete = false, allDeleted = true;
    for (const auto* e : order) {
        if (e->lifecycleState == QLatin1String("trashed")) m.lifecycleState = QStringLiteral("trashed");
        anyOutdated = anyOutdated || e->summaryOutdated;
        anyDelete = anyDelete || e->deleteAudioAfterProcessing.value_or(false);
        allDeleted = allDeleted && e->audioPermanentlyDeleted.value_or(false);
    }
    m.summaryOutdated = anyOutdated;
    m.archivedAt = extremePresent(order, &RecordingPayload::archivedAt, false);
    m.deletedAt = extremePresent(order, &RecordingPayload::deletedAt, false);
    m.purgeAt = extremePresent(order, &RecordingPayload::purgeAt, false);
    m.deleteAudioAfterProcessing = anyDelete;
    m.audioPermanentlyDeleted = allDeleted;
}

}  // namespace

RecordingPayload RecordingPayload::mergeSession(const QList<RecordingPayload>& entries) {
    Q_ASSERT(!entries.isEmpty());
    Entries pointers;
    pointers.reserve(entries.size());
    for (const auto& e : entries) pointers.append(&e);
    const Entries order = byStart(std::move(pointers));
    const RecordingPayload& first = *order.first();

    RecordingPayload m;
    m.id = first.id;
    m.sessionID = first.sessionID;
    m.audioTrackLabel = first.audioTrackLabel;
    m.sourceURL = firstPresent(order, &RecordingPayload::sourceURL);
    m.activeAudioVersionID = first.activeAudioVersionID;
    mergeTimes(order, m);
    mergeStatusAndProgress(order, m);
    mergeTexts(order, m);
    mergeLabels(order, m);
    mergePlace(order, m);
    mergeLifecycle(order, m);
    return m;
}

RecordingPayload RecordingPayload::mergeSessionKeys(const QList<const RecordingPayload*>& entries) {
    Q_ASSERT(!entries.isEmpty());
    const Entries order = byStart(entries);
    RecordingPayload m;
    m.id = order.first()->id;
    m.sessionID = order.first()->sessionID;
    mergeTimes(order, m);
    mergeStatusAndProgress(order, m);
    m.title = firstPresent(order, &RecordingPayload::title);
    mergePlace(order, m);
    for (const auto* e : order) m.tags += e->tags;
    return m;
}
