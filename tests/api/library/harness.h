#pragma once
// Black-box tests of the API: the real `api-harness` program (store and server) in a child
// process on 127.0.0.1, spoken to over real HTTP. A test may write into the store file before
// the program starts (or between two runs) to set up states that the API cannot reach.

#include "common/testing.h"
#include "records/action_items.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <optional>

namespace store {
class LibraryStore;
}

namespace testing_support {

struct Reply {
    int status = 0;
    QMap<QByteArray, QByteArray> headers;  // lower-cased names
    QByteArray body;

    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    bool hasHeader(const QByteArray& name) const { return headers.contains(name.toLower()); }
    QJsonObject object() const { return QJsonDocument::fromJson(body).object(); }
    QJsonArray array() const { return QJsonDocument::fromJson(body).array(); }
    QString error() const { return object().value(QStringLiteral("error")).toString(); }
};

// One part of a multipart form: a field without a file name, a file with one.
struct FormPart {
    QString name;
    QByteArray data;
    std::optional<QString> filename;
    std::optional<QString> contentType;

    static FormPart field(const QString& name, const QString& value) { return {name, value.toUtf8(), std::nullopt, std::nullopt}; }
    static FormPart file(const QString& name, const QString& filename, const QByteArray& data,
                         const std::optional<QString>& contentType = QStringLiteral("application/octet-stream")) {
        return {name, data, filename, contentType};
    }
};

// A context document as the program keeps it once its text is read: `bytes` long, of this name,
// made at a fixed moment.
records::ContextDocumentPayload readyContextDocument(const QString& name, const QString& extension, const QString& mimeType, qint64 bytes);

// A short mono 16-bit WAV file.
QByteArray wavBytes(int sampleCount = 1600, int sampleRate = 16000);

class HarnessTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the program on the data folder; fails the test when it does not report "ready".
    void start();
    // Stops it with SIGTERM; the exit status.
    int stop();
    // Ends it with SIGKILL, as a crash would.
    void crash();
    // The running program's process id, or 0.
    qint64 programPid() const;
    // Opens the data folder's store in this process (the program must not run), hands it to
    // `change` and saves.
    void withStore(const std::function<void(store::LibraryStore&)>& change);
    // Runs SQL on the data folder's store file over a connection of its own, also while the
    // program runs (to make the program's later writes fail, for instance).
    void storeSQL(const char* statement);

    QString dataFolder() const { return m_data.path(); }
    QString recordingsFolder() const;

    Reply send(const QByteArray& method, const QString& target, const QByteArray& body = {},
               const QByteArray& contentType = {}, bool withToken = true);
    Reply get(const QString& target) { return send("GET", target); }
    Reply head(const QString& target) { return send("HEAD", target); }
    Reply del(const QString& target) { return send("DELETE", target); }
    Reply json(const QByteArray& method, const QString& target, const QJsonValue& value);
    Reply raw(const QByteArray& method, const QString& target, const QByteArray& body) {
        return send(method, target, body, "application/json");
    }
    Reply form(const QByteArray& method, const QString& target, const QList<FormPart>& parts);

    // Uploads a recording with a WAV file; the fields go after id, startedAt and audio.
    Reply upload(const QUuid& id, const QString& query = {}, const QList<FormPart>& extra = {},
                 const QString& startedAt = QStringLiteral("2025-03-01T09:30:00Z"));
    // The detail record of a recording, as the API gives it.
    QJsonObject detail(const QUuid& id);

    static QString text(const QUuid& id);

    quint16 port = 0;
    // Further arguments of the program ("--remote-capture").
    QStringList extraArguments;
    // The program's environment when set; this process's otherwise.
    std::optional<QProcessEnvironment> environment;
    const QString token = QStringLiteral("library-routes-token-0123456789abcdef");

private:
    TempFolder m_data;
    std::unique_ptr<QProcess> m_process;
};

}  // namespace testing_support
