#include "llm/fake_provider.h"

#include "platform/settings.h"

namespace llm_testing {

namespace {
QByteArray compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }
}  // namespace

FakeProvider::FakeProvider() {
    server.listen();
    server.setFallback([this](const FakeHttpServer::Request& r) { return dispatch(r); });
}

llm::LlmService::Configuration FakeProvider::configuration() const {
    llm::LlmService::Configuration c;
    c.openAI = c.anthropic = c.gemini = c.mistral = c.deepseek = c.subscription = server.baseUrl();
    c.generationTimeout = std::chrono::seconds(5);
    c.modelListTimeout = std::chrono::seconds(2);
    c.subscriptionModelListTimeout = std::chrono::seconds(2);
    return c;
}

void FakeProvider::useForLocalProviders() const {
    auto& s = platform::Settings::shared();
    s.setString(QStringLiteral("macBackend.llm.endpoint.ollama"), server.baseUrl().toString());
    s.setString(QStringLiteral("macBackend.llm.endpoint.lmstudio"), server.baseUrl().toString() + QStringLiteral("/v1"));
    s.setString(QStringLiteral("macBackend.llm.endpoint.mlx"), server.baseUrl().toString() + QStringLiteral("/v1"));
}

void FakeProvider::on(const QByteArray& method, const QByteArray& pathPrefix, Handler handler) {
    m_overrides.prepend({method, pathPrefix, std::move(handler)});
}

FakeProvider::Response FakeProvider::chatCompletion(const QString& text) {
    return Response::json(compact(QJsonObject{
        {QStringLiteral("id"), QStringLiteral("chatcmpl-1")},
        {QStringLiteral("choices"),
         QJsonArray{QJsonObject{{QStringLiteral("index"), 0},
                                {QStringLiteral("message"),
                                 QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")}, {QStringLiteral("content"), text}}}}}}}));
}

FakeProvider::Response FakeProvider::messages(const QString& text) {
    return Response::json(compact(QJsonObject{
        {QStringLiteral("type"), QStringLiteral("message")},
        {QStringLiteral("content"), QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}}}}}));
}

FakeProvider::Response FakeProvider::generateContent(const QString& text) {
    return Response::json(compact(QJsonObject{
        {QStringLiteral("candidates"),
         QJsonArray{QJsonObject{{QStringLiteral("content"),
                                 QJsonObject{{QStringLiteral("role"), QStringLiteral("model")},
                                             {QStringLiteral("parts"), QJsonArray{QJsonObject{{QStringLiteral("text"), text}}}}}}}}}}));
}

QJsonObject FakeProvider::delta(const QString& text) {
    return {{QStringLiteral("type"), QStringLiteral("response.output_text.delta")}, {QStringLiteral("delta"), text}};
}

QJsonObject FakeProvider::completed() { return {{QStringLiteral("type"), QStringLiteral("response.completed")}}; }

FakeProvider::Response FakeProvider::responsesStream(const QList<QJsonObject>& events, int delayMs, bool done) {
    Response r;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/event-stream")));
    for (const QJsonObject& e : events) {
        const QByteArray type = e.value(QStringLiteral("type")).toString().toUtf8();
        r.pieces.append({delayMs, "event: " + type + "\ndata: " + compact(e) + "\n\n"});
    }
    if (done) r.pieces.append({delayMs, "data: [DONE]\n\n"});
    return r;
}

FakeProvider::Response FakeProvider::dispatch(const FakeHttpServer::Request& request) {
    for (const auto& [method, prefix, handler] : m_overrides) {
        if (method == request.method && request.path.startsWith(prefix)) return handler(request);
    }
    const QByteArray& p = request.path;
    if (request.method == "POST") {
        if (p.endsWith("/chat/completions")) return chatCompletion(reply);
        if (p == "/v1/messages") return messages(reply);
        if (p.startsWith("/v1beta/models/") && p.endsWith(":generateContent")) return generateContent(reply);
        if (p == "/v1/responses") return responsesStream({delta(reply), completed()});
    }
    if (request.method == "GET") {
        if (p == "/v1/models" || p == "/models") {
            return Response::json(R"({"object":"list","data":[{"id":"model-b"},{"id":"model-a"}]})");
        }
        if (p == "/v1beta/models") {
            return Response::json(
                R"({"models":[{"name":"models/gemini-2.5-flash","supportedGenerationMethods":["generateContent","countTokens"]},)"
                R"({"name":"models/embedding-001","supportedGenerationMethods":["embedContent"]}]})");
        }
        if (p == "/api/tags") return Response::json(R"({"models":[{"name":"b"},{"name":"a"}]})");
    }
    return Response::json(R"({"error":{"message":"not found"}})", 404);
}

}  // namespace llm_testing
