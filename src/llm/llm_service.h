#pragma once
// LlmService: every language-model call of the application. It resolves which provider, model
// and reasoning effort a request uses, sends one prompt per call to that provider (an API
// provider with a stored key, a model server on this computer, or the subscription account
// through its sign-in), lists the models of every configured provider, and builds and reads the
// prompts of summaries, chat answers and suggestions.
//
// Calls are coroutines on the main thread; each has its own request and nothing is cached or
// retried. A cancelled token stops the request in flight.

#include "llm/provider.h"
#include "llm/summary_sources.h"
#include "platform/async.h"
#include "platform/coding_fields.h"
#include "platform/http.h"
#include "platform/result.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>

#include "records/action_items.h"
#include "records/chat.h"
#include "records/summary_context.h"
#include "records/transcript.h"

namespace llm {

class CodexOAuth;

// One context document as the prompts see it.
struct DocumentContext {
    std::optional<QUuid> documentID;
    QString name;
    QString text;
    bool operator==(const DocumentContext&) const = default;
};

// The parsed structured summary of one model answer.
struct GeneratedSummary {
    std::optional<QString> title;
    std::optional<QString> shortSummary;
    std::optional<QString> detailedSummary;  // always set by the parser, empty when the answer has none
    QList<records::MarkerTopicPayload> markerTopics;
    QList<records::ActionItemPayload> actionItems;  // action items, then appointments
    QList<records::SummaryBlockProvenance> summaryBlockSources;
};

// A chat answer with the sources the model named.
struct ChatAnswer {
    QString answer;
    QList<records::ChatSourceReferencePayload> sources;
};

// A model selection as the HTTP API exchanges it.
struct LlmSelectionPayload {
    QString model;
    std::optional<QString> reasoningEffort;
    static constexpr auto codingFields() {
        using S = LlmSelectionPayload;
        return std::tuple{coding::field("model", &S::model), coding::field("reasoningEffort", &S::reasoningEffort)};
    }
    bool operator==(const LlmSelectionPayload& o) const { return coding::fieldsEqual(*this, o); }
};

struct CodexReasoningLevelPayload {
    QString id;
    QString description;
    static constexpr auto codingFields() {
        using S = CodexReasoningLevelPayload;
        return std::tuple{coding::field("id", &S::id), coding::field("description", &S::description)};
    }
    bool operator==(const CodexReasoningLevelPayload& o) const { return coding::fieldsEqual(*this, o); }
};

// One selectable model of the catalogue.
struct CodexModelPayload {
    QString id;  // the selection string
    QString name;
    QString description;
    bool isDefault = false;
    QString defaultReasoningEffort;
    QList<CodexReasoningLevelPayload> reasoningLevels;
    static constexpr auto codingFields() {
        using S = CodexModelPayload;
        return std::tuple{coding::field("id", &S::id),
                          coding::field("name", &S::name),
                          coding::field("description", &S::description),
                          coding::field("isDefault", &S::isDefault),
                          coding::field("defaultReasoningEffort", &S::defaultReasoningEffort),
                          coding::field("reasoningLevels", &S::reasoningLevels)};
    }
    bool operator==(const CodexModelPayload& o) const { return coding::fieldsEqual(*this, o); }
};

// The subscription sign-in as the settings screens show it.
struct CodexStatus {
    bool installed = true;
    bool authenticated = false;
    std::optional<QString> version;
    QString message;
    std::optional<QString> email;
    bool authorizationInProgress = false;
    static constexpr auto codingFields() {
        using S = CodexStatus;
        return std::tuple{coding::field("installed", &S::installed),
                          coding::field("authenticated", &S::authenticated),
                          coding::field("version", &S::version),
                          coding::field("message", &S::message),
                          coding::field("email", &S::email),
                          coding::field("authorizationInProgress", &S::authorizationInProgress)};
    }
    bool operator==(const CodexStatus& o) const { return coding::fieldsEqual(*this, o); }
};

// What the Responses stream has delivered so far.
struct ResponsesStreamState {
    QString text;
    bool completed = false;
    std::optional<QString> errorMessage;
};

class LlmService {
public:
    // Where the public provider APIs live (tests point them at a local fake) and the time-outs.
    struct Configuration {
        QUrl openAI{QStringLiteral("https://api.openai.com")};
        QUrl anthropic{QStringLiteral("https://api.anthropic.com")};
        QUrl gemini{QStringLiteral("https://generativelanguage.googleapis.com")};
        QUrl mistral{QStringLiteral("https://api.mistral.ai")};
        QUrl deepseek{QStringLiteral("https://api.deepseek.com")};
        // The subscription account's API (Responses stream and its model list).
        QUrl subscription{QStringLiteral("https://api.openai.com")};
        std::chrono::milliseconds generationTimeout{std::chrono::seconds(900)};
        std::chrono::milliseconds modelListTimeout{std::chrono::seconds(8)};
        std::chrono::milliseconds subscriptionModelListTimeout{std::chrono::seconds(30)};
    };

    struct Selection {
        std::optional<QString> model;
        std::optional<QString> reasoningEffort;
        bool operator==(const Selection&) const = default;
    };
    struct SplitSelection {
        LlmProvider provider;
        QString modelID;
    };

    // `oauth` null: the shared sign-in service.
    explicit LlmService(Configuration configuration, CodexOAuth* oauth = nullptr);
    ~LlmService();
    LlmService(const LlmService&) = delete;
    LlmService& operator=(const LlmService&) = delete;

    // The application's instance (created on first use, on the main thread).
    static LlmService& shared();
    // The configuration of the application's instance (the API test harness points the provider
    // APIs at a local fake).
    static void setSharedConfiguration(Configuration configuration);

    const Configuration& configuration() const { return m_configuration; }

    // ---- Selection ----------------------------------------------------------------------------
    static constexpr const char* kModelSettingsKey = "macBackend.codexModel";
    static constexpr const char* kReasoningEffortSettingsKey = "macBackend.codexReasoningEffort";

    // The stored default model and effort, trimmed; none when absent or blank.
    static std::optional<QString> selectedCodexModel();
    static std::optional<QString> selectedReasoningEffort();
    // Overrides first, then the stored defaults; the effort survives only for "codex" and
    // "openai" models that take one.
    static Selection resolveSelection(const std::optional<QString>& model, const std::optional<QString>& reasoningEffort);
    // Provider and model id of a selection string ("openai::o3", or a bare subscription model id).
    static SplitSelection splitSelection(const QString& selection);
    static bool supportsReasoningEffort(const QString& modelID);
    static QList<CodexReasoningLevelPayload> reasoningLevels(const QString& modelID);
    static QString reasoningLevelLabel(const QString& effort);
    // "de" or "en": the application language, or a requested one when it is one of the two.
    static QString outputLanguage();
    static QString resolveOutputLanguage(const std::optional<QString>& code);
    // The localisations the application prefers, best first ("de" unless a test sets others).
    static void setPreferredLocalizations(const QStringList& localizations);

    // ---- Requests -----------------------------------------------------------------------------
    // One prompt to the selected model; the answer text.
    QCoro::Task<platform::Expected<QString>> sendPrompt(QString prompt, std::optional<QString> model = std::nullopt,
                                                        std::optional<QString> reasoningEffort = std::nullopt,
                                                        platform::CancellationToken cancel = {});
    // One prompt to an API or local provider (never "codex").
    QCoro::Task<platform::Expected<QString>> sendProviderRequest(QString prompt, LlmProvider provider, QString modelID,
                                                                 std::optional<QString> reasoningEffort,
                                                                 platform::CancellationToken cancel = {});
    // One prompt to the subscription account through the streamed Responses protocol.
    QCoro::Task<platform::Expected<QString>> sendResponsesStream(QString prompt, QString modelID,
                                                                 std::optional<QString> reasoningEffort, QString accessToken,
                                                                 platform::CancellationToken cancel = {});
    static void parseResponsesEvent(const QString& payload, ResponsesStreamState& state);
    static platform::Expected<QString> finishResponsesStream(const ResponsesStreamState& state);
    // The message of a rejected Responses request (`status` -1: not an HTTP answer).
    static platform::Error mapOpenAIError(int status, const QByteArray& body);

    // ---- Model catalogue ----------------------------------------------------------------------
    QCoro::Task<platform::Expected<QList<CodexModelPayload>>> refreshModelCatalogue(platform::CancellationToken cancel = {});
    static std::optional<CodexModelPayload> parseCodexModelList(const QJsonObject& item);
    // The provider's live list, or its built-in fallback; never fails.
    QCoro::Task<QStringList> providerModelIDs(LlmProvider provider, platform::CancellationToken cancel = {});
    static CodexModelPayload providerModelPayload(const QString& modelID, LlmProvider provider);
    // The name a model choice is shown with, in the pickers and wherever a chosen model is named:
    // the listed model's own name; an unlisted model of a provider by the provider's name and the
    // model ("LM Studio · walk-modell"); any other text unchanged.
    static QString modelChoiceName(const QString& selection, const QList<CodexModelPayload>& models = {});
    static QStringList fallbackModelIDs(LlmProvider provider);
    // Checks a new default against the live catalogue and stores it.
    QCoro::Task<platform::Expected<LlmSelectionPayload>> validateSelection(QString model, std::optional<QString> reasoningEffort,
                                                                              platform::CancellationToken cancel = {});

    // ---- Structured and detailed summaries ------------------------------------------------------
    QCoro::Task<platform::Expected<GeneratedSummary>> generateSummary(
        QString transcript, std::optional<QString> title, QString instructions, QList<DocumentContext> documents,
        QList<records::SummaryContextReferenceSnapshot> contextSummaries, QList<records::MarkerPayload> markers,
        std::optional<QString> model = std::nullopt, std::optional<QString> reasoningEffort = std::nullopt,
        std::optional<QString> outputLanguage = std::nullopt, platform::CancellationToken cancel = {});
    // The Markdown-only summary: the answer as received.
    QCoro::Task<platform::Expected<QString>> generateDetailedSummary(
        QString transcript, std::optional<QString> title, QString instructions, QList<DocumentContext> documents,
        QList<records::SummaryContextReferenceSnapshot> contextSummaries, QList<records::MarkerPayload> markers,
        std::optional<QString> model = std::nullopt, std::optional<QString> reasoningEffort = std::nullopt,
        std::optional<QString> outputLanguage = std::nullopt, platform::CancellationToken cancel = {});

    static QString summaryPrompt(const QString& transcript, const std::optional<QString>& title, const QString& instructions,
                                 const QList<DocumentContext>& documents,
                                 const QList<records::SummaryContextReferenceSnapshot>& contextSummaries,
                                 const QList<records::MarkerPayload>& markers, const std::optional<QString>& outputLanguage);
    static QString detailedSummaryPrompt(const QString& transcript, const std::optional<QString>& title, const QString& instructions,
                                         const QList<DocumentContext>& documents,
                                         const QList<records::SummaryContextReferenceSnapshot>& contextSummaries,
                                         const QList<records::MarkerPayload>& markers, const std::optional<QString>& outputLanguage);
    static platform::Expected<GeneratedSummary> parseSummary(const QString& answer, const std::optional<QString>& fallbackTitle,
                                                                const QList<records::MarkerPayload>& markers, const QString& transcript,
                                                                const QList<DocumentContext>& documents);
    static QString documentPromptBlock(const DocumentContext& document, const QString& language);
    static QString contextSummaryBlock(const records::SummaryContextReferenceSnapshot& snapshot, const QString& language);
    static QString contextSummariesText(const QList<records::SummaryContextReferenceSnapshot>& snapshots, const QString& language);
    static std::optional<records::SummarySourceReference> parseSummarySource(const QJsonObject& source, const QString& transcript,
                                                                    const QList<DocumentContext>& documents);
    // `kind` is the item type of an entry that names none ("todo"; "event" for the appointments).
    static QList<records::ActionItemPayload> parseActionItems(const QJsonArray& items, const QString& kind = QStringLiteral("todo"));
    static std::optional<records::ActionItemPayload> parseActionItem(const QJsonObject& item, const QString& kind = QStringLiteral("todo"));
    static QList<records::MarkerTopicPayload> parseMarkerTopics(const QJsonArray& items);

    // ---- Chat ------------------------------------------------------------------------------------
    QCoro::Task<platform::Expected<ChatAnswer>> answerChat(
        QString question, std::optional<QString> title, QString transcript, std::optional<QString> shortSummary,
        std::optional<QString> detailedSummary, QString instructions, QList<DocumentContext> documents,
        QList<records::ActionItemPayload> actionItems, QList<records::ChatMessagePayload> history, std::optional<QString> model = std::nullopt,
        std::optional<QString> reasoningEffort = std::nullopt, platform::CancellationToken cancel = {});
    static QString chatPrompt(const QString& question, const std::optional<QString>& title, const QString& transcript,
                              const std::optional<QString>& shortSummary, const std::optional<QString>& detailedSummary,
                              const QString& instructions, const QList<DocumentContext>& documents,
                              const QList<records::ActionItemPayload>& actionItems, const QList<records::ChatMessagePayload>& history);
    static ChatAnswer parseChatAnswer(const QString& answer);
    static std::optional<records::ChatSourceReferencePayload> parseChatSource(const QJsonObject& source);

    // ---- Marker topics, recording-kind instructions, suggestions ------------------------------
    QCoro::Task<platform::Expected<QList<records::MarkerTopicPayload>>> generateMarkerTopics(
        QString transcript, QString instructions, QList<records::MarkerPayload> markers, std::optional<QString> model = std::nullopt,
        std::optional<QString> reasoningEffort = std::nullopt, platform::CancellationToken cancel = {});
    static QString markerTopicsPrompt(const QString& transcript, const QString& instructions, const QList<records::MarkerPayload>& markers);
    static platform::Expected<QList<records::MarkerTopicPayload>> parseMarkerTopicsAnswer(const QString& answer);
    QCoro::Task<platform::Expected<QString>> generateRecordingKindInstructions(QString title, std::optional<QString> model = std::nullopt,
                                                                               std::optional<QString> reasoningEffort = std::nullopt,
                                                                               platform::CancellationToken cancel = {});
    QCoro::Task<platform::Expected<records::ActionItemPayload>> suggestSummaryAction(
        QString selectedText, QString itemType, QList<records::SummarySourceReference> sources, std::optional<QString> model = std::nullopt,
        std::optional<QString> reasoningEffort = std::nullopt, platform::CancellationToken cancel = {});
    static QString suggestionPrompt(const QString& selectedText, const QString& itemType, const QList<records::SummarySourceReference>& sources);
    static QString sourcePromptBlock(const records::SummarySourceReference& source);
    static platform::Expected<records::ActionItemPayload> parseSuggestion(const QString& answer, const QString& selectedText,
                                                                    const QString& itemType);

    // Model ids read from a provider's model-list answer (not yet sorted).
    static QStringList readModelList(LlmProvider provider, const QJsonObject& answer);

    QNetworkAccessManager& network() { return platform::http::network(); }

private:
    CodexOAuth& oauth();

    Configuration m_configuration;
    CodexOAuth* m_oauth;
};

}  // namespace llm
