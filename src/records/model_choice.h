#pragma once
// The ids of the four on-device speech models and the model choice that new recordings start
// from: the user's default, kept in the settings, with a built-in fallback.

#include "records/transcription_models.h"

#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace records::models {

inline constexpr const char* kWhisperLargeV3 = "corvanel:openai_whisper-large-v3-v20240930";
inline constexpr const char* kWhisperLargeV3Turbo = "corvanel:openai_whisper-large-v3-v20240930_turbo";
inline constexpr const char* kParakeetMultilingual = "ripplevox:parakeet-v3-multilingual";
inline constexpr const char* kParakeetGerman = "ripplevox:parakeet-primeline-de";

// The four catalogue ids; filters compare against it by exact text equality.
const QSet<QString>& knownModelIDs();

QList<TranscriptionModelSelectionPayload> defaultTranscriptionModels();
QList<TranscriptionModelSelectionPayload> effectiveTranscriptionModels(
    const std::optional<QList<TranscriptionModelSelectionPayload>>& selection);
std::optional<QString> defaultPrimaryModel();
std::optional<QString> resolvePrimaryModel(const QList<TranscriptionModelSelectionPayload>& selection,
                                           const std::optional<QString>& requestedModelID);
void saveDefaultTranscriptionModels(const QList<TranscriptionModelSelectionPayload>& selection,
                                    const std::optional<QString>& primaryModelID);
// The default models a person chose on a screen (the settings page, the setup assistant),
// stored: the chosen ids in the order of `modelIDs` (the catalogue's, as the screen lists them;
// chosen ids it does not hold are dropped), downloaded or not, since a model not yet loaded is
// loaded when it is first needed; each keeps the language stored for it, else "auto"; and the
// main model (an empty id: none). Nothing chosen removes the stored defaults.
void saveChosenDefaultModels(const QStringList& modelIDs, const QSet<QString>& chosen, const QString& primaryModelID);

// The name a transcription model is shown with in log entries, progress and activity items: the
// catalogue's four models and the older Parakeet id by their names, an empty id as the model an
// empty choice means (Whisper Large v3), any other id as itself. Ids are compared exactly.
QString modelDisplayName(const QString& modelID);

inline constexpr const char* kDefaultModelsKey = "macBackend.defaultTranscriptionModels";
inline constexpr const char* kDefaultPrimaryModelKey = "macBackend.defaultPrimaryTranscriptionModel";

}  // namespace records::models
