#pragma once
// A fake language-model provider on 127.0.0.1 that speaks every dialect the service uses: chat
// completions (OpenAI, Mistral, DeepSeek, Ollama, LM Studio, MLX), the Anthropic Messages API,
// Gemini generateContent, the streamed Responses protocol of the subscription account, and the
// model lists of all of them. It records every request; tests replace any answer with errors,
// non-JSON bodies or slow streams.

#include "common/fake_http_server.h"
#include "llm/llm_service.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <functional>

namespace llm_testing {

using testing_support::FakeHttpServer;

class FakeProvider {
public:
    using Handler = FakeHttpServer::Handler;
    using Response = FakeHttpServer::Response;

    FakeProvider();

    // Every public API and the subscription API at this server; short time-outs.
    llm::LlmService::Configuration configuration() const;
    QUrl baseUrl() const { return server.baseUrl(); }
    // Points the three local providers' address settings at this server ("/v1" for LM Studio and
    // MLX, no path for Ollama, as their defaults have).
    void useForLocalProviders() const;

    // The text every generation dialect answers with.
    QString reply = QStringLiteral("Antwort des Modells");

    // Replaces the answer for requests whose path starts with `pathPrefix`.
    void on(const QByteArray& method, const QByteArray& pathPrefix, Handler handler);

    QList<FakeHttpServer::Request> requests() const { return server.requests(); }
    QList<FakeHttpServer::Request> requestsTo(const QByteArray& path) const { return server.requestsTo(path); }
    FakeHttpServer::Request lastRequest() const { return server.requests().isEmpty() ? FakeHttpServer::Request() : server.requests().last(); }
    QJsonObject lastBody() const { return QJsonDocument::fromJson(lastRequest().body).object(); }

    // Answer bodies of the dialects.
    static Response chatCompletion(const QString& text);
    static Response messages(const QString& text);
    static Response generateContent(const QString& text);
    // A Responses stream of "data:" lines built from the given event objects (each followed by a
    // blank line), ending with "data: [DONE]" unless `done` is false; `delayMs` between events.
    static Response responsesStream(const QList<QJsonObject>& events, int delayMs = 0, bool done = true);
    static QJsonObject delta(const QString& text);
    static QJsonObject completed();

    FakeHttpServer server;

private:
    QList<std::tuple<QByteArray, QByteArray, Handler>> m_overrides;
    Response dispatch(const FakeHttpServer::Request& request);
};

}  // namespace llm_testing
