#include "records/model_choice.h"

#include "platform/coding.h"
#include "platform/settings.h"

#include <QHash>

using records::TranscriptionModelSelectionPayload;

namespace records::models {

const QSet<QString>& knownModelIDs() {
    // A function-local static is initialised once, safely under concurrent first use.
    static const QSet<QString> ids{QString::fromLatin1(kWhisperLargeV3), QString::fromLatin1(kWhisperLargeV3Turbo),
                                   QString::fromLatin1(kParakeetMultilingual), QString::fromLatin1(kParakeetGerman)};
    return ids;
}

QString modelDisplayName(const QString& modelID) {
    static const QHash<QString, QString> names{
        {QStringLiteral("parakeet-pro:nvidia_parakeet-v3"), QStringLiteral("Parakeet V3")},
        {QString::fromLatin1(kParakeetMultilingual), QStringLiteral("Parakeet v3 (mehrsprachig, Ripplevox/ggml)")},
        {QString::fromLatin1(kParakeetGerman), QStringLiteral("Parakeet v3 · Deutsch (Primeline-Fine-Tune)")},
        {QString::fromLatin1(kWhisperLargeV3), QStringLiteral("Whisper Large v3")},
        {QString::fromLatin1(kWhisperLargeV3Turbo), QStringLiteral("Whisper Large v3 Turbo")},
    };
    if (modelID.isEmpty()) return QStringLiteral("Whisper Large v3");
    return names.value(modelID, modelID);
}

// ---- Default selection ----------------------------------------------------------------------

namespace {

QList<TranscriptionModelSelectionPayload> builtInDefaultSelection() {
    return {TranscriptionModelSelectionPayload{QString::fromLatin1(kParakeetMultilingual), QStringLiteral("auto"), true}};
}

QList<TranscriptionModelSelectionPayload> usable(const QList<TranscriptionModelSelectionPayload>& selection) {
    QList<TranscriptionModelSelectionPayload> out;
    for (const auto& entry : selection) {
        if (entry.enabled && knownModelIDs().contains(entry.modelID)) out.append(entry);
    }
    return out;
}

}  // namespace

QList<TranscriptionModelSelectionPayload> defaultTranscriptionModels() {
    const auto data = platform::Settings::shared().data(QString::fromLatin1(kDefaultModelsKey));
    if (!data) return builtInDefaultSelection();
    auto decoded = coding::decodeBytes<QList<TranscriptionModelSelectionPayload>>(*data);
    if (!decoded) return builtInDefaultSelection();
    const auto kept = usable(*decoded);
    return kept.isEmpty() ? builtInDefaultSelection() : kept;
}

QList<TranscriptionModelSelectionPayload> effectiveTranscriptionModels(
    const std::optional<QList<TranscriptionModelSelectionPayload>>& selection) {
    if (!selection) return defaultTranscriptionModels();
    const auto kept = usable(*selection);
    return kept.isEmpty() ? defaultTranscriptionModels() : kept;
}

std::optional<QString> defaultPrimaryModel() {
    const auto stored = platform::Settings::shared().string(QString::fromLatin1(kDefaultPrimaryModelKey));
    if (!stored) return std::nullopt;
    for (const auto& entry : defaultTranscriptionModels()) {
        if (entry.modelID == *stored) return stored;
    }
    return std::nullopt;
}

std::optional<QString> resolvePrimaryModel(const QList<TranscriptionModelSelectionPayload>& selection,
                                           const std::optional<QString>& requestedModelID) {
    const std::optional<QString> candidate = requestedModelID ? requestedModelID : defaultPrimaryModel();
    if (candidate) {
        for (const auto& entry : selection) {
            if (entry.modelID == *candidate && entry.enabled) return candidate;
        }
    }
    for (const auto& entry : selection) {
        if (entry.enabled) return entry.modelID;
    }
    return std::nullopt;
}

void saveDefaultTranscriptionModels(const QList<TranscriptionModelSelectionPayload>& selection,
                                    const std::optional<QString>& primaryModelID) {
    auto& settings = platform::Settings::shared();
    const QString modelsKey = QString::fromLatin1(kDefaultModelsKey);
    const QString primaryKey = QString::fromLatin1(kDefaultPrimaryModelKey);
    const auto kept = usable(selection);
    if (kept.isEmpty()) {
        settings.remove(modelsKey);
        settings.remove(primaryKey);
        return;
    }
    auto encoded = coding::encodeBytes(kept);
    if (!encoded) {
        settings.remove(modelsKey);
        settings.remove(primaryKey);
        return;
    }
    settings.setData(modelsKey, *encoded);
    QString primary = kept.first().modelID;
    if (primaryModelID) {
        for (const auto& entry : kept) {
            if (entry.modelID == *primaryModelID) primary = *primaryModelID;
        }
    }
    settings.setString(primaryKey, primary);
}

void saveChosenDefaultModels(const QStringList& modelIDs, const QSet<QString>& chosen, const QString& primaryModelID) {
    QHash<QString, std::optional<QString>> languages;
    for (const auto& entry : defaultTranscriptionModels()) languages.insert(entry.modelID, entry.language);
    QList<TranscriptionModelSelectionPayload> selection;
    for (const QString& id : modelIDs) {
        if (!chosen.contains(id)) continue;
        selection.append(TranscriptionModelSelectionPayload{id, languages.value(id).value_or(QStringLiteral("auto")), true});
    }
    saveDefaultTranscriptionModels(selection, primaryModelID.isEmpty() ? std::nullopt : std::optional<QString>(primaryModelID));
}

}  // namespace records::models
