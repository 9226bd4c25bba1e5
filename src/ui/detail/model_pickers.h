#pragma once
// The language-model choices of one recording: the chat's model and reasoning (inspector card
// "Chat-Modell") and the summary's ("Zusammenfassungsmodell"). Both pick from the language-model
// list the program holds (the runtime link's), both can return to the global default of the
// settings, and both write to every track of the shown track's session.
//
// ModelChoices holds the rules and the writes apart from any widget; the cards draw it and the
// list, and set their pickers under signal blockers so that a redraw never counts as a choice.

#include "llm/llm_service.h"
#include "ui/detail/detail_state.h"

#include <QPointer>
#include <QWidget>
#include <optional>

class QComboBox;
class QLabel;
class QPushButton;

namespace ui {
class RuntimeLink;
}

namespace ui::detail {

class InspectorCard;

// ---- Rules ------------------------------------------------------------------------------------
// The list's entry with exactly this id, if any.
const llm::CodexModelPayload* catalogueModel(const QList<llm::CodexModelPayload>& models, const QString& id);
// The effort after a model is chosen: kept when the model lists it among its levels, else the
// model's default effort (also for a model without levels); unchanged for a model not listed.
QString effortAfterModelChoice(const QList<llm::CodexModelPayload>& models, const QString& modelID, const QString& effort);
// The "Reasoning" picker shows only for a listed model with levels.
bool offersReasoning(const QList<llm::CodexModelPayload>& models, const QString& modelID);
// A summary model choice follows the global default only when it is the global model and the
// recording holds no override yet (an absent global setting compares as "").
bool summaryChoiceUsesGlobal(const QString& chosen, const std::optional<QString>& globalModel, bool hasStoredOverride);
// What an empty list shows: the last loading error, else "Modelle werden geladen …".
QString catalogueWaitingText(const std::optional<QString>& error);

inline constexpr QLatin1StringView kChatModelFailure{"Chat-Einstellungen konnten nicht gespeichert werden."};
inline constexpr QLatin1StringView kSummaryModelFailure{"Das Zusammenfassungsmodell konnte nicht gespeichert werden."};

class ModelChoices : public QObject {
    Q_OBJECT
public:
    explicit ModelChoices(DetailState& state, QObject* parent = nullptr);

    // Where the list comes from; without a link the list is empty.
    void setRuntime(RuntimeLink* runtime);
    QList<llm::CodexModelPayload> catalogue() const;
    std::optional<QString> catalogueError() const;
    // "Modelle aktualisieren": loads the list again through the link.
    void refreshCatalogue();
    bool isRefreshing() const { return m_refreshing; }

    // The track the choices are written for: the selected one, else the recording.
    QUuid target() const;

    // ---- Chat ----
    void selectChatModel(const QString& modelID);
    void selectChatReasoning(const QString& effort);
    void useGlobalChatModel();

    // ---- Summary ----
    void setSummaryModel(const QString& modelID);
    void setSummaryReasoning(const QString& effort);
    void useGlobalSummaryModel();
    // Why the last summary model write did not reach the store; cleared by the next one that did.
    std::optional<QString> summaryFailure() const { return m_summaryFailure; }

    struct Counters {
        int chatWrites = 0, summaryWrites = 0;
    };
    const Counters& counters() const { return m_counters; }

Q_SIGNALS:
    // The list or a message changed (the drafts announce themselves through the state).
    void changed();

private:
    void saveChatSettings();
    void saveSummaryModelOverride();

    DetailState& m_state;
    QPointer<RuntimeLink> m_runtime;
    bool m_refreshing = false;
    std::optional<QString> m_summaryFailure;
    Counters m_counters;
};

// The chat's inspector page: "Chat-Modell" with the picker "Modell" and the chosen model's
// description (or the waiting text and "Modelle aktualisieren"), the default line or "Globalen
// Standard verwenden"; "Reasoning" for a model with levels; the footnote about the iPhone.
class ChatModelCard : public QWidget {
    Q_OBJECT
public:
    ChatModelCard(DetailState& state, ModelChoices& choices, QWidget* parent = nullptr);
    void refresh();

private:
    DetailState& m_state;
    ModelChoices& m_choices;
    QComboBox* m_model = nullptr;
    QLabel* m_description = nullptr;
    QLabel* m_waiting = nullptr;
    QPushButton* m_refresh = nullptr;
    QLabel* m_global = nullptr;
    QPushButton* m_useGlobal = nullptr;
    InspectorCard* m_reasoningCard = nullptr;
    QComboBox* m_reasoning = nullptr;
    QList<llm::CodexModelPayload> m_shownModels;
    QString m_shownLevelsOf;
};

// The content of the "Zusammenfassungsmodell" card: "Anbieter und Modell", "Reasoning" for a
// model with levels (or the waiting text and "Modelle aktualisieren"), the default line or
// "Globalen Standard verwenden", a failed write's message and the explanation.
class SummaryModelPicker : public QWidget {
    Q_OBJECT
public:
    SummaryModelPicker(DetailState& state, ModelChoices& choices, QWidget* parent = nullptr);
    void refresh();

private:
    DetailState& m_state;
    ModelChoices& m_choices;
    QWidget* m_pickers = nullptr;
    QComboBox* m_model = nullptr;
    QLabel* m_reasoningLabel = nullptr;
    QComboBox* m_reasoning = nullptr;
    QLabel* m_waiting = nullptr;
    QPushButton* m_refresh = nullptr;
    QLabel* m_global = nullptr;
    QPushButton* m_useGlobal = nullptr;
    QLabel* m_failure = nullptr;
    QList<llm::CodexModelPayload> m_shownModels;
    QString m_shownLevelsOf;
};

}  // namespace ui::detail
