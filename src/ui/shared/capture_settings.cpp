/*
 * Applies the rules between the capture settings while they are edited and resolves them into
 * final values at the end. The setters change only the draft, and the choice lists and visibility
 * checks are computed from draft and options on demand, so a caller has to read them again after a
 * change. An empty model or effort override means "follow the default"; effectiveSummaryModel and
 * effectiveDefaultReasoningEffort resolve it for the pickers and for confirmed(), which works on a
 * copy and leaves the draft as it was.
 */
#include "ui/shared/capture_settings.h"

#include "platform/text.h"

#include <algorithm>

using llm::CodexModelPayload;
using llm::LlmService;

using records::TranscriptionModelSelectionPayload;

namespace ui::shared {

namespace texts = capture_settings_texts;

CaptureSettingsDraft::CaptureSettingsDraft(const CaptureSettingsValues& values, CaptureSettingsOptions options,
                                           QList<TranscriptionModelSelectionPayload> defaultModels)
    : m_draft(values), m_options(std::move(options)), m_defaultModels(std::move(defaultModels)) {}

QList<CaptureSettingsChoice> CaptureSettingsDraft::kindChoices() const {
    QList<CaptureSettingsChoice> out;
    for (const store::RecordingKind& k : m_options.kinds) out.append({k.title, k.id});
    return out;
}

QList<CaptureSettingsChoice> CaptureSettingsDraft::audioLanguageChoices() {
    return {{QStringLiteral("Automatisch erkennen"), QStringLiteral("auto")},
            {QStringLiteral("Deutsch"), QStringLiteral("de")},
            {QStringLiteral("Englisch"), QStringLiteral("en")}};
}

QList<CaptureSettingsChoice> CaptureSettingsDraft::summaryLanguageChoices() {
    return {{QStringLiteral("Wie Transkript"), QString()},
            {QStringLiteral("Deutsch"), QStringLiteral("de")},
            {QStringLiteral("Englisch"), QStringLiteral("en")}};
}

// The default model can appear twice: first with an empty value, which keeps following the
// default, and again under its own id, which pins that model.
QList<CaptureSettingsChoice> CaptureSettingsDraft::summaryModelChoices() const {
    QList<CaptureSettingsChoice> out{
        {QString::fromUtf8(texts::standardPrefix) + LlmService::modelChoiceName(m_options.defaultSummaryModel, m_options.summaryModels), QString()}};
    for (const CodexModelPayload& m : m_options.summaryModels) out.append({m.name, m.id});
    return out;
}

bool CaptureSettingsDraft::isModelEnabled(const QString& modelID) const {
    for (const auto& entry : m_draft.transcriptionModels) {
        if (entry.modelID == modelID) return entry.enabled;  // the first entry of the id counts
    }
    return false;
}

QList<CaptureSettingsModelRow> CaptureSettingsDraft::modelRows() const {
    QList<CaptureSettingsModelRow> out;
    for (const auto& s : m_options.modelStatuses) out.append({s.model.id, s.model.name, isModelEnabled(s.model.id), s.isInstalled});
    return out;
}

void CaptureSettingsDraft::setModelEnabled(const QString& modelID, bool enabled) {
    auto& models = m_draft.transcriptionModels;
    // The language stored here is the one chosen at this moment; a later change of language need
    // not revisit the entries, because confirmed() rewrites it in the models it returns.
    const TranscriptionModelSelectionPayload entry{modelID, m_draft.audioLanguage, enabled};
    const auto found = std::find_if(models.begin(), models.end(), [&](const auto& e) { return e.modelID == modelID; });
    if (found != models.end()) {
        *found = entry;
    } else if (enabled) {
        models.append(entry);
    } else {
        return;  // off for a model without an entry: nothing to change
    }
    // Example: A and B are on and A is the main model. Switching A off makes B the main model, and
    // switching A on again leaves B in place because the field is no longer empty. With the last
    // model off it becomes empty, and the next one switched on fills it.
    QString& primary = m_draft.primaryTranscriptionModelID;
    if (enabled) {
        if (primary.isEmpty()) primary = modelID;
    } else if (primary == modelID) {
        primary.clear();
        for (const auto& e : models) {
            if (e.enabled && e.modelID != modelID) {
                primary = e.modelID;
                break;
            }
        }
    }
}

bool CaptureSettingsDraft::showsPrimaryModelPicker() const {
    qsizetype enabled = 0;
    for (const auto& e : m_draft.transcriptionModels) enabled += e.enabled ? 1 : 0;
    return enabled >= 2;
}

QList<CaptureSettingsChoice> CaptureSettingsDraft::primaryModelChoices() const {
    QList<CaptureSettingsChoice> out;
    for (const auto& s : m_options.modelStatuses) {
        // Any enabled entry of the id counts here, whereas isModelEnabled goes by the first one.
        const bool enabled = std::any_of(m_draft.transcriptionModels.begin(), m_draft.transcriptionModels.end(),
                                         [&](const auto& e) { return e.enabled && e.modelID == s.model.id; });
        if (enabled) out.append({s.model.name, s.model.id});
    }
    return out;
}

CodexModelPayload CaptureSettingsDraft::effectiveSummaryModel() const {
    const QString id = m_draft.summaryModelOverride.isEmpty() ? m_options.defaultSummaryModel : m_draft.summaryModelOverride;
    for (const CodexModelPayload& m : m_options.summaryModels) {
        if (m.id == id) return m;
    }
    // An id absent from the list still yields a usable model: its levels stay empty, which hides
    // the reasoning picker, and its default effort is the global one.
    CodexModelPayload standIn;
    standIn.id = id;
    standIn.name = LlmService::modelChoiceName(id);
    standIn.isDefault = true;
    standIn.defaultReasoningEffort = m_options.defaultSummaryReasoningEffort;
    return standIn;
}

QString CaptureSettingsDraft::effectiveDefaultReasoningEffort() const {
    // Without an override the global effort wins even over the default model's own: global "high"
    // and a model default of "medium" give "high".
    if (m_draft.summaryModelOverride.isEmpty()) return m_options.defaultSummaryReasoningEffort;
    return effectiveSummaryModel().defaultReasoningEffort;
}

bool CaptureSettingsDraft::showsReasoningPicker() const { return !effectiveSummaryModel().reasoningLevels.isEmpty(); }

QList<CaptureSettingsChoice> CaptureSettingsDraft::reasoningChoices() const {
    const CodexModelPayload model = effectiveSummaryModel();
    const QString d = effectiveDefaultReasoningEffort();
    const bool offered = std::any_of(model.reasoningLevels.begin(), model.reasoningLevels.end(), [&](const auto& l) { return l.id == d; });
    // The default's label is the level's label only when the model offers it; otherwise the raw
    // value with capitalised words ("medium" reads "Medium").
    QList<CaptureSettingsChoice> out{
        {QString::fromUtf8(texts::standardPrefix) + (offered ? LlmService::reasoningLevelLabel(d) : platform::text::capitalisedWords(d)), QString()}};
    for (const auto& level : model.reasoningLevels) out.append({LlmService::reasoningLevelLabel(level.id), level.id});
    return out;
}

void CaptureSettingsDraft::setSummaryModelOverride(const QString& id) {
    // Choosing the same model again must not reset the effort, so the comparison comes before the
    // assignment.
    if (id == m_draft.summaryModelOverride) return;
    m_draft.summaryModelOverride = id;
    m_draft.summaryReasoningEffortOverride.clear();
}

CaptureSettingsValues CaptureSettingsDraft::confirmed() const {
    CaptureSettingsValues out = m_draft;
    QList<TranscriptionModelSelectionPayload> taken;
    for (const auto& e : m_draft.transcriptionModels) {
        if (e.enabled) taken.append(e);
    }
    // The fallback comes before the language pass and the main model check, so default models get
    // the chosen language and can supply the main model too.
    if (taken.isEmpty()) taken = m_defaultModels;
    for (auto& e : taken) e = {e.modelID, m_draft.audioLanguage, true};
    out.transcriptionModels = taken;
    // Checked against the final list: if the draft names A but only B and C are taken, B becomes
    // the main model. The isEmpty() test keeps first() from being called on an empty list.
    const bool primaryTaken =
        std::any_of(taken.begin(), taken.end(), [&](const auto& e) { return e.modelID == m_draft.primaryTranscriptionModelID; });
    if (!primaryTaken) out.primaryTranscriptionModelID = taken.isEmpty() ? QString() : taken.first().modelID;
    const CodexModelPayload model = effectiveSummaryModel();
    const QString& effort = m_draft.summaryReasoningEffortOverride;
    const bool offered =
        !effort.isEmpty() && std::any_of(model.reasoningLevels.begin(), model.reasoningLevels.end(), [&](const auto& l) { return l.id == effort; });
    // The effort leaves here resolved, while an empty model override stays empty. With levels
    // "low" and "high", a stored "medium" is replaced by the default effort, which is itself not
    // checked against the levels.
    out.summaryReasoningEffortOverride = offered ? effort : effectiveDefaultReasoningEffort();
    return out;
}

}  // namespace ui::shared
