#include "platform/errors.h"

#include <gtest/gtest.h>

using namespace platform;

// Every case travels with its code; the sentence is the user's, never read back for the case.
TEST(ServiceErrors, EachCaseCarriesItsCodeAndGermanText) {
    const struct {
        Error error;
        const char* code;
        QString message;
    } cases[] = {
        {commandFailed(), kCommandFailed, QStringLiteral("Der lokale Verarbeitungsprozess ist fehlgeschlagen.")},
        {commandFailed(QStringLiteral("Das Modell fehlt.")), kCommandFailed, QStringLiteral("Das Modell fehlt.")},
        {executableMissing(QStringLiteral("ffmpeg")), kExecutableMissing,
         QStringLiteral("ffmpeg ist auf diesem Computer nicht installiert oder nicht im PATH.")},
        {invalidUpload(QStringLiteral("Die Audiodatei fehlt.")), kInvalidUpload, QStringLiteral("Die Audiodatei fehlt.")},
        {cancelled(), kCancelled, QStringLiteral("Der Vorgang wurde abgebrochen.")},
        {networkFailure(QStringLiteral("Keine Verbindung.")), kNetwork, QStringLiteral("Keine Verbindung.")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.code, QLatin1String(c.code)) << c.code;
        EXPECT_EQ(c.error.message, c.message) << c.code;
        EXPECT_EQ(isCancellation(c.error), QLatin1String(c.code) == QLatin1String(kCancelled)) << c.code;
    }
    // A sentence that reads like another case's stays what its code says.
    EXPECT_FALSE(isCancellation(commandFailed(QStringLiteral("Der Vorgang wurde abgebrochen."))));
}

// What a client reads of an error holds no absolute local path; the file's own name stays.
TEST(ServiceErrors, MessagesForClientsLoseTheirLocalPaths) {
    struct Case {
        const char* message;
        const char* expected;
    };
    const Case cases[] = {
        {"Datei nicht kopiert /root/.local/share/org.quillbergcast.app/Recordings/A.wav: No space left on device",
         "Datei nicht kopiert A.wav: No space left on device"},
        {"Die Datenbank /home/anna/.local/share/app/default.store konnte nicht geöffnet werden: disk I/O error",
         "Die Datenbank default.store konnte nicht geöffnet werden: disk I/O error"},
        {"/tmp/x/request-body fehlt", "request-body fehlt"},
        {"Ordner \"/var/lib/q/Models/\" fehlt", "Ordner \"Models\" fehlt"},
        {"(/a/b/c) und [/d/e]", "(c) und [e]"},
        // Not a local path: links, relative names and plain slashes stay.
        {"Siehe https://example.org/hilfe/a.html", "Siehe https://example.org/hilfe/a.html"},
        {"Recordings/A.wav fehlt", "Recordings/A.wav fehlt"},
        {"Ein/Aus und 3/4", "Ein/Aus und 3/4"},
        {"Die Audiodatei fehlt.", "Die Audiodatei fehlt."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(withoutLocalPaths(QString::fromUtf8(c.message)), QString::fromUtf8(c.expected)) << c.message;
    }
}
