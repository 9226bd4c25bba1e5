// One prompt to one provider: the chat-completions, Messages and generateContent dialects, and
// the streamed Responses protocol of the subscription account.

#include "llm/answer_text.h"
#include "llm/codex_oauth.h"
#include "platform/http.h"
#include "llm/llm_service.h"
#include "platform/errors.h"
#include "platform/logging.h"
#include "platform/text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using llm::LlmProvider;
using llm::LlmService;
using llm::ResponsesStreamState;

namespace {

// Compact form leaves out line breaks and indentation, so the bytes sent hold only the JSON
// itself.
QByteArray compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// The base address with one more path component, the way a path is extended: exactly one "/"
// between the two.
QUrl appendingPath(QUrl base, const QString& component) {
    // The path is read fully encoded so that escapes already in the configured address survive;
    // decoded, a "%2F" in it would become a separator. With the component "v1", the paths "/api"
    // and "/api/" both give "/api/v1", and an empty path gives "/v1".
    QString path = base.path(QUrl::FullyEncoded);
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    path += component;
    // Tolerant mode takes percent sequences as already encoded. The default mode of setPath treats
    // "%" as a literal character and would escape it a second time.
    base.setPath(path, QUrl::TolerantMode);
    return base;
}

// Unlike appendingPath this replaces the whole path, so a path in the configured address is lost,
// and the query is removed with it. Scheme, host and port stay. The path must arrive
// percent-encoded.
QUrl withPath(QUrl base, const QString& encodedPath) {
    base.setPath(encodedPath, QUrl::TolerantMode);
    base.setQuery(QString());
    return base;
}

bool hasNoPath(const QUrl& url) {
    const QString path = url.path();
    return path.isEmpty() || path == QLatin1String("/");
}

QString bearer(const QString& key) { return QStringLiteral("Bearer ") + key; }

// Parts are joined without a separator, since a text may be split anywhere. An element that is no
// object, or has no string under "text", adds nothing: [{"text":"Hal"},{"type":"x"},{"text":"lo"}]
// gives "Hallo".
QString concatenateTexts(const QJsonArray& parts) {
    QString out;
    for (const QJsonValue& part : parts) {
        const QJsonValue text = part.toObject().value(QStringLiteral("text"));
        if (text.isString()) out += text.toString();
    }
    return out;
}

// Tells answerText where the text sits in the answer. sendProviderRequest sets it in the same
// branch that builds the request body, and the two must stay in step, or a good answer would be
// reported as having no text.
enum class Dialect { chatCompletions, messages, generateContent };

// The model's text from a provider's answer body.
platform::Expected<QString> answerText(const QByteArray& body, const QString& name, Dialect dialect) {
    // Only a body that is not a JSON object fails here. Missing or wrongly typed members further
    // down do not: the QJson accessors turn them into empty objects and arrays, so they end as an
    // empty text and are caught by the blank check at the end.
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        return platform::commandFailed(name + QStringLiteral(" lieferte ungültige JSON-Daten."));
    }
    const QJsonObject answer = doc.object();
    QString text;
    switch (dialect) {
    case Dialect::chatCompletions: {
        // Only the first choice is read. Its content is either one string or a list of parts; a
        // null content matches neither case and leaves the text empty.
        const QJsonValue content = answer.value(QStringLiteral("choices")).toArray().at(0).toObject()
                                       .value(QStringLiteral("message")).toObject().value(QStringLiteral("content"));
        if (content.isString()) text = content.toString();
        else if (content.isArray()) text = concatenateTexts(content.toArray());
        break;
    }
    case Dialect::messages:
        text = concatenateTexts(answer.value(QStringLiteral("content")).toArray());
        break;
    case Dialect::generateContent:
        // As with the choices above, only the first candidate counts; an empty list gives an
        // undefined value at index 0, which again ends as empty text.
        text = concatenateTexts(answer.value(QStringLiteral("candidates")).toArray().at(0).toObject()
                                    .value(QStringLiteral("content")).toObject().value(QStringLiteral("parts")).toArray());
        break;
    }
    // The check ignores surrounding white space, but the text is returned untrimmed.
    if (platform::text::isBlank(text)) return platform::commandFailed(name + QStringLiteral(" lieferte keinen Antworttext."));
    return text;
}

}  // namespace

// Settles model and effort, splits the provider off the model and picks the route: "openai::gpt-5"
// goes to sendProviderRequest with "gpt-5", while a plain "gpt-5" belongs to the subscription
// account and goes to sendResponsesStream. The parameters are taken by value because the coroutine
// still needs them after it has been suspended.
QCoro::Task<platform::Expected<QString>> LlmService::sendPrompt(QString prompt, std::optional<QString> model,
                                                                   std::optional<QString> reasoningEffort,
                                                                   platform::CancellationToken cancel) {
    const Selection resolved = resolveSelection(model, reasoningEffort);
    const SplitSelection split = splitSelection(resolved.model.value_or(QString()));
    // Catches both a missing selection, which value_or turns into an empty string, and a provider
    // without a model such as "openai::".
    if (split.modelID.isEmpty()) co_return platform::commandFailed(QStringLiteral("Bitte zuerst ein Sprachmodell auswählen."));
    if (split.provider != LlmProvider::codex) {
        co_return co_await sendProviderRequest(std::move(prompt), split.provider, split.modelID, resolved.reasoningEffort, cancel);
    }
    // The token is fetched only on the subscription route and only once a model is known, so the
    // other providers work without a sign-in. Its error is handed on unchanged.
    auto token = co_await oauth().accessToken(cancel);
    if (!token) co_return token.error();
    co_return co_await sendResponsesStream(std::move(prompt), split.modelID, resolved.reasoningEffort, *token, cancel);
}

// Works in three steps: find the base address, let the provider's branch fill in URL, headers,
// body and dialect, then send and read the answer. The send and the error handling are shared by
// all dialects.
QCoro::Task<platform::Expected<QString>> LlmService::sendProviderRequest(QString prompt, LlmProvider provider,
                                                                            QString modelID,
                                                                            std::optional<QString> reasoningEffort,
                                                                            platform::CancellationToken cancel) {
    const QString name = provider.displayName();
    std::optional<QUrl> base;
    if (provider.isLocal()) {
        base = provider.endpoint();
    } else if (provider == LlmProvider::deepseek) {
        base = appendingPath(m_configuration.deepseek, QStringLiteral("v1"));
    } else if (provider == LlmProvider::mistral) {
        base = appendingPath(m_configuration.mistral, QStringLiteral("v1"));
    } else {
        // Anthropic and Gemini pass through here too, but their branches below build the URL from
        // their own configured address and do not read this one.
        base = appendingPath(m_configuration.openAI, QStringLiteral("v1"));
    }
    // Only a local provider can get here without an address, because the other branches assign one
    // unconditionally; hence the wording of the message.
    if (!base) {
        co_return platform::commandFailed(QStringLiteral("Für ") + name + QStringLiteral(" fehlt eine gültige lokale Serveradresse."));
    }

    platform::http::Request request;
    request.method = "POST";
    request.timeout = m_configuration.generationTimeout;
    request.addHeader("Content-Type", "application/json");
    QJsonObject userMessage{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), prompt}};
    QJsonObject body;
    Dialect dialect = Dialect::chatCompletions;

    if (provider == LlmProvider::anthropic) {
        dialect = Dialect::messages;
        request.url = withPath(m_configuration.anthropic, QStringLiteral("/v1/messages"));
        // A missing key does not stop the request here; it goes out without the header, and a
        // refusal then shows up as the HTTP status below.
        if (auto key = provider.apiKey()) request.addHeader("x-api-key", key->toUtf8());
        request.addHeader("anthropic-version", "2023-06-01");
        // The Messages API requires "max_tokens"; it also caps the length of the answer.
        body = {{QStringLiteral("model"), modelID},
                {QStringLiteral("max_tokens"), 8192},
                {QStringLiteral("messages"), QJsonArray{userMessage}}};
    } else if (provider == LlmProvider::gemini) {
        dialect = Dialect::generateContent;
        const auto key = provider.apiKey();
        // The model id is one path segment: "/", "?", "#" and the like inside it are escaped, so an
        // id can never reach another path of the API.
        const QString path = QStringLiteral("/v1beta/models/") + QString::fromLatin1(QUrl::toPercentEncoding(modelID)) +
                             QStringLiteral(":generateContent");
        // withPath keeps the escapes as they are: the id "a/b" becomes
        // "/v1beta/models/a%2Fb:generateContent" and is not escaped again to "%252F".
        request.url = withPath(m_configuration.gemini, path);
        // Here, unlike in the other branches, nothing is sent without a key.
        if (!key || !request.url.isValid()) co_return platform::commandFailed(QStringLiteral("Gemini API-Schlüssel fehlt."));
        request.addHeader("x-goog-api-key", key->toUtf8());
        // The body does not name the model, because this dialect carries it in the path.
        body = {{QStringLiteral("contents"),
                 QJsonArray{QJsonObject{{QStringLiteral("parts"), QJsonArray{QJsonObject{{QStringLiteral("text"), prompt}}}}}}}};
    } else {
        // Ollama serves its OpenAI-compatible chat under "/v1"; an address without a path gets it.
        QUrl chatBase = *base;
        if (provider == LlmProvider::ollama && hasNoPath(chatBase)) chatBase = withPath(chatBase, QStringLiteral("/v1"));
        request.url = appendingPath(chatBase, QStringLiteral("chat/completions"));
        if (auto key = provider.apiKey()) request.addHeader("Authorization", bearer(*key).toUtf8());
        // Streaming is switched off because answerText needs the whole answer as one JSON
        // document; a stream of events would fail to parse.
        body = {{QStringLiteral("model"), modelID},
                {QStringLiteral("messages"), QJsonArray{userMessage}},
                {QStringLiteral("stream"), false}};
        // The effort goes in only for OpenAI. resolveSelection has already dropped it for models
        // that do not take one.
        if (provider == LlmProvider::openai && reasoningEffort) body.insert(QStringLiteral("reasoning_effort"), *reasoningEffort);
    }
    request.body = compact(body);

    // Caps how much of the answer is accepted. Going over it comes back as an error with its own
    // code, which is turned into a message naming the provider; other transport errors pass
    // through unchanged.
    request.largestBody = llm::kLargestAnswerBytes;
    auto response = co_await platform::http::send(network(), request, cancel);
    if (!response) {
        if (response.error().code == QLatin1String(platform::http::kAnswerTooLarge)) co_return llm::answerBodyTooLarge(name);
        co_return response.error();
    }
    // The message carries only the status; the provider's error body is not read.
    if (!response->isSuccess()) {
        co_return platform::commandFailed(name + QStringLiteral("-Anfrage fehlgeschlagen (HTTP ") + QString::number(response->status) +
                                     QStringLiteral("). Prüfe Modell, API-Schlüssel und Serveradresse."));
    }
    // Reading a body of some MiB takes the main thread too long: it is read on the work pool.
    auto read = [body = std::move(response->body), name, dialect]() -> platform::Expected<QString> { return answerText(body, name, dialect); };
    // `read` owns the moved body and copies of the name and dialect, so the worker needs nothing
    // from this coroutine's locals. The response's body must not be used after the move.
    co_return co_await platform::runBlocking(read);
}

// ---- Responses stream ---------------------------------------------------------------------------

QCoro::Task<platform::Expected<QString>> LlmService::sendResponsesStream(QString prompt, QString modelID,
                                                                            std::optional<QString> reasoningEffort,
                                                                            QString accessToken,
                                                                            platform::CancellationToken cancel) {
    // "stream" must stay true, since the answer is pieced together from events and not from a
    // final document. "store" set to false asks the server not to keep the response.
    QJsonObject body{{QStringLiteral("model"), modelID},
                     {QStringLiteral("input"),
                      QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), prompt}}}},
                     {QStringLiteral("store"), false},
                     {QStringLiteral("stream"), true}};
    // This protocol nests the effort as {"reasoning":{"effort":"low"}}, where chat completions use
    // the flat "reasoning_effort".
    if (reasoningEffort) body.insert(QStringLiteral("reasoning"), QJsonObject{{QStringLiteral("effort"), *reasoningEffort}});

    platform::http::Request request;
    request.method = "POST";
    request.url = withPath(m_configuration.subscription, QStringLiteral("/v1/responses"));
    request.timeout = m_configuration.generationTimeout;
    // The bearer value is the account's access token, not a stored API key.
    request.headers = {qMakePair(QByteArray("Authorization"), bearer(accessToken).toUtf8()),
                       qMakePair(QByteArray("Content-Type"), QByteArray("application/json")),
                       qMakePair(QByteArray("Accept"), QByteArray("text/event-stream"))};
    request.body = compact(body);

    // Shared between this coroutine and the line callback, which holds its own reference, so the
    // state lives as long as either needs it.
    auto state = std::make_shared<ResponsesStreamState>();
    // A named function object: a lambda converted inside the co_await expression would be
    // destroyed twice by g++ 12.
    const std::function<bool(const QByteArray&)> onLine = [state](const QByteArray& line) {
        // Only "data:" lines matter; event names, comments and blank lines are skipped, because
        // the type is also inside the JSON. Each data line is parsed as a complete event.
        if (line.startsWith("data:")) {
            QByteArray payload = line.mid(5);
            qsizetype a = 0, b = payload.size();
            while (a < b && (payload[a] == ' ' || payload[a] == '\t')) ++a;
            while (b > a && (payload[b - 1] == ' ' || payload[b - 1] == '\t')) --b;
            // Without its outer spaces and tabs, "data: [DONE] " yields "[DONE]", which the parser
            // compares exactly. UTF-8 is decoded per line, so a character of several bytes is not
            // cut in half.
            parseResponsesEvent(QString::fromUtf8(payload.mid(a, b - a)), *state);
        }
        return true;  // read until the server closes the stream
    };
    request.largestBody = llm::kLargestAnswerBytes;
    auto response = co_await platform::http::stream(network(), request, onLine, cancel, 16384);
    if (!response) {
        if (response.error().code == QLatin1String(platform::http::kAnswerTooLarge)) co_return llm::answerBodyTooLarge(QStringLiteral("OpenAI"));
        co_return response.error();
    }
    // A negative status means that no valid HTTP answer arrived; it is tested first so that it
    // gets its own message.
    if (response->status < 0) co_return platform::commandFailed(QStringLiteral("OpenAI hat keine gültige HTTP-Antwort zurückgegeben."));
    // A refused request answers with an error body instead of events, so the status decides before
    // the collected state is looked at.
    if (!response->isSuccess()) co_return mapOpenAIError(response->status, response->body);
    co_return finishResponsesStream(*state);
}

// Folds one event into the state and never fails: malformed JSON, a missing type and unknown types
// are ignored. Should an important event get lost that way, finishResponsesStream notices the
// missing completion.
void LlmService::parseResponsesEvent(const QString& payload, ResponsesStreamState& state) {
    // This end marker is not JSON and does not count as completion; only "response.completed"
    // does.
    if (payload == QLatin1String("[DONE]")) return;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(payload.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) return;
    const QJsonObject event = doc.object();
    const QJsonValue type = event.value(QStringLiteral("type"));
    if (!type.isString()) return;
    const QString t = type.toString();
    // Pieces are appended in order of arrival: "Hal" and then "lo" give "Hallo".
    if (t == QLatin1String("response.output_text.delta")) {
        const QJsonValue delta = event.value(QStringLiteral("delta"));
        if (delta.isString()) state.text += delta.toString();
    } else if (t == QLatin1String("response.completed")) {
        state.completed = true;
    } else if (t == QLatin1String("response.failed") || t == QLatin1String("error")) {
        // The error object is looked for inside "response" first and then at the top level of the
        // event. If neither holds an object, `e` is empty and the general message below is used.
        QJsonValue error = event.value(QStringLiteral("response")).toObject().value(QStringLiteral("error"));
        if (!error.isObject()) error = event.value(QStringLiteral("error"));
        const QJsonObject e = error.toObject();
        const QJsonValue message = e.value(QStringLiteral("message"));
        const QJsonValue code = e.value(QStringLiteral("code"));
        // The readable message is preferred, with the code as a substitute. A later error event
        // overwrites an earlier one.
        if (message.isString()) state.errorMessage = message.toString();
        else if (code.isString()) state.errorMessage = code.toString();
        else state.errorMessage = QStringLiteral("Die Verarbeitung wurde von OpenAI abgelehnt.");
    } else if (t == QLatin1String("response.incomplete")) {
        // Recorded as an error, so text cut short is not handed out as a full answer.
        state.errorMessage = QStringLiteral("OpenAI hat die Antwort unvollständig beendet.");
    }
}

// To be called once the stream has ended. An error wins even when text has arrived or the response
// was completed; without either an error or a completion the stream broke off, and the partial
// text is dropped.
platform::Expected<QString> LlmService::finishResponsesStream(const ResponsesStreamState& state) {
    if (state.errorMessage) return platform::commandFailed(*state.errorMessage);
    if (state.completed) {
        if (platform::text::isBlank(state.text)) return platform::commandFailed(QStringLiteral("OpenAI hat keinen Antworttext geliefert."));
        return state.text;
    }
    return platform::commandFailed(QStringLiteral("Der OpenAI-Stream endete, bevor die Verarbeitung abgeschlossen war."));
}

// Turns a refused request into a message for the user. The order matters: the usage limit is
// recognised by its identifier whatever the status, so it must be tested before 401 and 400, which
// would otherwise hide it.
platform::Error LlmService::mapOpenAIError(int status, const QByteArray& body) {
    if (status < 0) return platform::commandFailed(QStringLiteral("OpenAI hat keine gültige HTTP-Antwort zurückgegeben."));
    QString detail;
    // A body that is not a JSON object simply leaves the detail empty.
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (doc.isObject()) {
        const QJsonValue error = doc.object().value(QStringLiteral("error"));
        if (error.isObject()) {
            const QJsonValue message = error.toObject().value(QStringLiteral("message"));
            const QJsonValue code = error.toObject().value(QStringLiteral("code"));
            if (message.isString()) detail = message.toString();
            else if (code.isString()) detail = code.toString();
        }
    }
    if (detail.contains(QLatin1String("subscription_sharing_usage_limit_exceeded")) ||
        detail.contains(QLatin1String("subscription_sharing_usage_unavailable"))) {
        return platform::commandFailed(QStringLiteral("Das Nutzungslimit des ChatGPT-Abos ist erreicht oder momentan nicht verfügbar. "
                                                 "Warte, wechsle das Konto oder versuche es später erneut."));
    }
    if (status == 401) {
        return platform::commandFailed(QStringLiteral("Die ChatGPT-Anmeldung ist ungültig oder abgelaufen. Bitte erneut anmelden."));
    }
    if (status == 400) {
        return platform::commandFailed(
            QStringLiteral("Die Anfrage oder das ausgewählte Modell wird für dieses ChatGPT-Konto nicht unterstützt. Details: ") + detail);
    }
    // Status 500 without a detail gives "OpenAI-Anfrage fehlgeschlagen (HTTP 500)."; with the
    // detail "x" it ends in "(HTTP 500): x."
    QString message = QStringLiteral("OpenAI-Anfrage fehlgeschlagen (HTTP ") + QString::number(status) + QLatin1Char(')');
    if (!detail.isEmpty()) message += QStringLiteral(": ") + detail;
    message += QLatin1Char('.');
    return platform::commandFailed(message);
}
