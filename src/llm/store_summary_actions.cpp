// Tasks and appointments asked for from a summary passage, and the user's changes to proposed
// items (written into every track of the session that holds the item).

#include "llm/store_summary_actions.h"

#include "llm/llm_service.h"
#include "platform/dates.h"
#include "platform/errors.h"
#include "store/library_store.h"

#include <QJsonValue>
#include <cmath>

using store::LibraryStore;
using store::RecordingEntity;

using records::ActionItemPayload;
using records::SummarySourceReference;

namespace llm {

// Turns a summary passage into a proposed task or appointment and applies the user's changes to
// such items. Creating gathers transcripts and documents from a stored version or from the
// recording as it is now, keeps only the source references whose quote is found in them, asks the
// model, and appends the item to the recording as read again after the wait. Updating merges the
// changes into the first copy of the item found in the session and writes the result to each track
// that holds it. Items live in a JSON column, so each change decodes and encodes a track's whole
// list.
QList<SourceText> versionTranscriptTexts(const QMap<QString, records::VersionTranscriptPayload>& transcripts) {
    QList<SourceText> out;
    for (auto it = transcripts.cbegin(); it != transcripts.cend(); ++it) out.append({it.key(), it.value().plainText.value_or(QString())});
    return out;
}

// Gives the reference back unchanged, or none. It needs a quote, and a model for a transcript or
// an id for a document; any other kind is refused. Quote and text are both normalised before the
// search, so differences that normalising removes do not matter.
std::optional<SummarySourceReference> verifiedSourceReference(const SummarySourceReference& reference, const QList<SourceText>& transcripts,
                                                              const QList<DocumentText>& documents) {
    if (!reference.quote || reference.quote->isEmpty()) return std::nullopt;
    const QString quote = normalizeQuoteText(*reference.quote);
    if (reference.kind == QLatin1String("transcript")) {
        if (!reference.model) return std::nullopt;
        for (const auto& t : transcripts) {
            if (t.model != *reference.model) continue;
            if (normalizeQuoteText(t.text).contains(quote)) return reference;
            return std::nullopt;  // only the first transcript of that model counts
        }
        return std::nullopt;
    }
    if (reference.kind == QLatin1String("document")) {
        if (!reference.documentID) return std::nullopt;
        for (const auto& d : documents) {
            if (d.id != *reference.documentID) continue;
            if (normalizeQuoteText(d.text).contains(quote)) return reference;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

QCoro::Task<platform::Expected<ActionItemPayload>> createSummaryAction(LibraryStore& store, LlmService& service, QUuid recordingID,
                                                                       QString itemType, QString selectedText,
                                                                       std::optional<QUuid> versionID,
                                                                       QList<SummarySourceReference> sources) {
    auto target = store.recording(recordingID);
    if (!target || (itemType != QLatin1String("todo") && itemType != QLatin1String("event"))) {
        co_return platform::invalidUpload(QStringLiteral("Aufnahme oder Aktionstyp ist ungültig."));
    }
    QList<SourceText> transcripts;
    QList<DocumentText> documents;
    // A passage from an older version is checked against the texts kept in that version's
    // snapshot, so a transcript or document changed since then does not affect its quotes.
    if (versionID) {
        const auto v = store.version(recordingID, *versionID);
        if (!v || !v->snapshot) {
            co_return platform::invalidUpload(QStringLiteral("Die ausgewählte Zusammenfassungsversion ist nicht verfügbar."));
        }
        // The map key becomes the model name that references are matched against.
        transcripts = versionTranscriptTexts(v->snapshot->transcripts);
        for (const auto& d : v->snapshot->contextDocuments.value_or(QList<records::ContextDocumentPayload>())) {
            documents.append({d.id, d.originalName, d.extractedText.value_or(QString())});
        }
    } else {
        // Missing or undecodable transcripts count as none. References to a transcript then fail
        // the check, but the request goes on.
        const auto stored = LibraryStore::decodeTranscriptsJSON(target->transcriptsJSON().value_or(QStringLiteral("[]")))
                                .value_or(QList<records::TranscriptPayload>());
        for (const auto& t : stored) transcripts.append({t.model, t.text});
        for (const auto& d : store.contextDocuments(recordingID)) {
            if (d.extractedText) documents.append({d.id, d.originalName, *d.extractedText});
        }
    }
    QList<SummarySourceReference> verified;
    for (const auto& s : sources) {
        // A reference that fails is dropped without an error; the model is asked even if none is
        // left.
        if (auto ok = verifiedSourceReference(s, transcripts, documents)) verified.append(*ok);
    }
    const LlmService::Selection selection =
        LlmService::resolveSelection(target->summaryModelOverride(), target->summaryReasoningEffortOverride());
    // The model gets at most the first 8 references, but the search for a transcript source below
    // covers all verified ones. If the only transcript reference is the ninth, the model does not
    // see it, yet it still supplies the item's model and times.
    const QList<SummarySourceReference> sent = verified.mid(0, 8);
    auto proposal = co_await service.suggestSummaryAction(selectedText, itemType, sent, selection.model, selection.reasoningEffort);
    if (!proposal) co_return proposal.error();

    std::optional<SummarySourceReference> transcriptSource;
    for (const auto& s : verified) {
        if (s.kind == QLatin1String("transcript")) {
            transcriptSource = s;
            break;
        }
    }
    // The model's proposal is the base, and the fields set below overrule it. The type is the one
    // asked for, whatever the model put there.
    ActionItemPayload item = *proposal;
    item.itemType = itemType;
    item.needsReview = proposal->needsReview || (itemType == QLatin1String("event") && !proposal->startAt);
    // The three values are taken over one by one: a reference with a start but no end replaces the
    // start and leaves the proposal's end as it was.
    if (transcriptSource && transcriptSource->model) item.sourceModel = transcriptSource->model;
    if (transcriptSource && transcriptSource->startSeconds) item.sourceStartSeconds = transcriptSource->startSeconds;
    if (transcriptSource && transcriptSource->endSeconds) item.sourceEndSeconds = transcriptSource->endSeconds;
    // The selected passage stands in as evidence when the model quoted none.
    item.evidence = proposal->evidence.isEmpty() ? selectedText : proposal->evidence;
    item.status = QStringLiteral("suggested");
    item.externalIdentifier.reset();

    // Read afresh: items added or changed while the model answered stay.
    auto current = store.recording(recordingID);
    if (!current) co_return platform::invalidUpload(QStringLiteral("Der Vorschlag konnte nicht gespeichert werden."));
    QList<ActionItemPayload> items =
        LibraryStore::decodeActionItemsJSON(current->actionItemsJSON().value_or(QStringLiteral("[]"))).value_or(QList<ActionItemPayload>());
    items.append(item);
    // If encoding fails, the save is not attempted. Both failures give the same message.
    if (!LibraryStore::writeJSONColumn(*current, &RecordingEntity::setActionItemsJSON, LibraryStore::encodeActionItemsJSON(items)) ||
        !store.save()) {
        co_return platform::invalidUpload(QStringLiteral("Der Vorschlag konnte nicht gespeichert werden."));
    }
    co_return item;
}

std::optional<ActionItemPayload> saveSummarySuggestion(LibraryStore& store, const QUuid& recordingID, const QUuid& itemID,
                                                       const QJsonObject& changes) {
    // Folds an error and an unknown item into the same empty result; callers that must tell them
    // apart use the function below.
    auto changed = updateSummarySuggestion(store, recordingID, itemID, changes);
    return changed ? *changed : std::nullopt;
}

platform::Expected<std::optional<ActionItemPayload>> updateSummarySuggestion(LibraryStore& store, const QUuid& recordingID, const QUuid& itemID,
                                                                            const QJsonObject& changes) {
    auto found = store.session(recordingID);
    // A failed read is reported as an error, while a session that is merely absent becomes an
    // empty list and ends as "no such item".
    if (found.readFailed()) return found.readError();
    QList<RecordingEntity> session = found.value_or(QList<RecordingEntity>());
    // The first track holding the id supplies the base. Copies in other tracks are overwritten
    // with the merged result, so all copies are alike afterwards, even where they differed before.
    std::optional<ActionItemPayload> base;
    for (const auto& r : session) {
        for (const auto& item :
             LibraryStore::decodeActionItemsJSON(r.actionItemsJSON().value_or(QStringLiteral("[]"))).value_or(QList<ActionItemPayload>())) {
            if (item.id == itemID) {
                base = item;
                break;
            }
        }
        if (base) break;
    }
    // An unknown item is a success without a value, not an error.
    if (!base) return std::optional<ActionItemPayload>();

    ActionItemPayload updated = *base;
    // An absent key and a value of another type both give none, which leaves the field as it is. A
    // null therefore clears no text field; only the two dates can be removed that way.
    const auto text = [&](const char* key) -> std::optional<QString> {
        const QJsonValue v = changes.value(QLatin1String(key));
        return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
    };
    const auto flag = [&](const char* key) -> std::optional<bool> {
        const QJsonValue v = changes.value(QLatin1String(key));
        return v.isBool() ? std::optional<bool>(v.toBool()) : std::nullopt;
    };
    // A status outside these three is ignored, and the other changes still apply.
    if (const auto status = text("status");
        status && (*status == QLatin1String("suggested") || *status == QLatin1String("saved") || *status == QLatin1String("dismissed"))) {
        updated.status = *status;
    }
    if (const auto v = text("itemType")) updated.itemType = *v;
    if (const auto v = text("title")) updated.title = *v;
    if (const auto v = text("notes")) updated.notes = *v;
    // A date is set by an ISO 8601 text that parses and removed by an explicit null; an absent key,
    // another type or a text that does not parse keeps the stored date.
    const auto date = [&](const char* key, std::optional<QDateTime>& field) {
        // An absent key yields an undefined value, which is not null, so leaving a date out does
        // not clear it.
        const QJsonValue v = changes.value(QLatin1String(key));
        if (v.isNull()) {
            field.reset();
        } else if (v.isString()) {
            if (const auto d = platform::dates::parseIso8601(v.toString())) field = *d;
        }
    };
    date("startAt", updated.startAt);
    date("endAt", updated.endAt);
    if (const auto v = flag("allDay")) updated.allDay = *v;
    // JSON numbers arrive as doubles, and only whole ones are taken: 2.0 becomes 2, while 2.5 is
    // ignored. The bound keeps the value where doubles still hold whole numbers exactly and the
    // cast cannot overflow, so 1e20 is ignored too.
    if (const QJsonValue p = changes.value(QStringLiteral("priority")); p.isDouble() && p.toDouble() == std::floor(p.toDouble()) &&
                                                                        std::abs(p.toDouble()) < 9.0e15) {
        updated.priority = static_cast<qint64>(p.toDouble());
    }
    if (const auto v = flag("needsReview")) updated.needsReview = *v;
    if (const auto v = text("externalIdentifier")) updated.externalIdentifier = *v;

    for (auto& r : session) {
        // Each track's own list is decoded and only the matching item replaced, so its other items
        // go back as they were.
        QList<ActionItemPayload> items =
            LibraryStore::decodeActionItemsJSON(r.actionItemsJSON().value_or(QStringLiteral("[]"))).value_or(QList<ActionItemPayload>());
        bool holds = false;
        for (auto& item : items) {
            if (item.id == itemID) {
                item = updated;
                holds = true;
            }
        }
        // Tracks without the item are not rewritten.
        if (!holds) continue;
        if (auto s = LibraryStore::writeJSONColumn(r, &RecordingEntity::setActionItemsJSON, LibraryStore::encodeActionItemsJSON(items)); !s) {
            return s.error();
        }
    }
    // One save after the loop covers all the tracks changed.
    if (auto s = store.save(); !s) return s.error();
    return std::optional<ActionItemPayload>(updated);
}

}  // namespace llm
