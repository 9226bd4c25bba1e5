#include "llm/harness_client.h"

#include "common/testing.h"
#include "platform/settings.h"

#include <QJsonDocument>
#include <QNetworkReply>
#include <gtest/gtest.h>

#include <signal.h>

namespace llm_testing {

namespace {
constexpr int kWaitMs = 60000;
}

QString nowhere() { return QStringLiteral("http://127.0.0.1:%1").arg(testing_support::reservedLoopbackPort()); }

bool HarnessClient::start(const QString& dataFolder, const QUrl& llmEndpoint) {
    // The program reads the settings file of this process (the XDG folders are inherited).
    platform::Settings::shared().sync();
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(m_program, {QStringLiteral("--data"), dataFolder, QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--token"),
                                QStringLiteral("t"), QStringLiteral("--llm-endpoint"), llmEndpoint.toString(), QStringLiteral("--memory-keychain")});
    if (!m_process.waitForStarted(kWaitMs)) {
        ADD_FAILURE() << "api-harness did not start: " << m_process.errorString().toStdString();
        return false;
    }
    QByteArray line;
    testing_support::pumpUntil(
        [&] {
            line += m_process.readAllStandardOutput();
            return line.contains('\n') || m_process.state() == QProcess::NotRunning;
        },
        kWaitMs);
    if (!line.startsWith("ready ")) {
        ADD_FAILURE() << "api-harness said: " << line.constData();
        return false;
    }
    m_port = static_cast<quint16>(line.mid(6).trimmed().toUInt());
    return true;
}

void HarnessClient::stop() {
    if (m_process.state() == QProcess::NotRunning) return;
    testing_support::signalProcess(m_process, SIGTERM);
    if (!m_process.waitForFinished(kWaitMs)) m_process.kill();
}

HarnessClient::Reply HarnessClient::send(const QByteArray& method, const QString& path, const QByteArray& body) {
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path)));
    request.setRawHeader("Authorization", "Bearer t");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply = m_network.sendCustomRequest(request, method, body);
    bool done = false;
    QObject::connect(reply, &QNetworkReply::finished, [&] { done = true; });
    EXPECT_TRUE(testing_support::pumpUntil([&] { return done; }, kWaitMs)) << method.constData() << ' ' << path.toStdString();
    Reply out;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.contentType = reply->rawHeader("Content-Type");
    const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
    out.json = doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
    reply->deleteLater();
    return out;
}

HarnessClient::Reply HarnessClient::send(const QByteArray& method, const QString& path, const QJsonObject& body) {
    return send(method, path, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

}  // namespace llm_testing
