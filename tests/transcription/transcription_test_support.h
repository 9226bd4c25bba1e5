#pragma once
// A fake model hub on 127.0.0.1 (listing API, redirects to file storage, files with known sizes
// and digests, failures on demand) and helpers that install the generated test models.

#include "common/fake_http_server.h"
#include "transcription/catalogue.h"

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <ostream>

// Readable failure messages for text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace transcription_testing {

// The four model ids as text.
inline const QString kLarge = QString::fromLatin1(transcription::kWhisperLargeV3);
inline const QString kTurbo = QString::fromLatin1(transcription::kWhisperLargeV3Turbo);
inline const QString kMulti = QString::fromLatin1(transcription::kParakeetMultilingual);
inline const QString kGerman = QString::fromLatin1(transcription::kParakeetGerman);

// Collects progress values from any thread.
struct Percents {
    QMutex mutex;
    QList<int> values;
    std::function<void(int)> callback() {
        return [this](int p) {
            QMutexLocker lock(&mutex);
            values.append(p);
        };
    }
    QList<int> get() {
        QMutexLocker lock(&mutex);
        return values;
    }
};

QByteArray readFile(const QString& path);
QString sha256Hex(const QByteArray& data);
void writeFile(const QString& path, const QByteArray& data);
// Sets a file's modification time to `secondsAgo` in the past.
void ageFile(const QString& path, qint64 secondsAgo);
// Entries of the models folder whose name starts with ".staging-".
QStringList stagingFolders();

class FakeModelHub {
public:
    struct File {
        QByteArray content;
        bool lfs = true;  // listed with an "lfs" digest; otherwise with a git blob id
        // Failures on demand.
        int status = 200;                 // answer of the storage request
        std::optional<QByteArray> served;  // bytes served instead of `content`
        int pieces = 1;                    // serve in this many pieces ...
        int pieceDelayMs = 0;              // ... this far apart
    };

    FakeModelHub();

    // The hub base URL ("http://127.0.0.1:<port>/").
    QUrl base() const;
    // Files of a repository at a revision, by path relative to the repository root.
    void setFile(const QString& repository, const QString& revision, const QString& path, File file);
    File& file(const QString& repository, const QString& revision, const QString& path);
    // Answers a listing ("" for the top level, else the directory) with this status instead.
    void failListing(const QString& repository, const QString& directory, int status);
    // Extra raw entries appended to a listing (for filter tests).
    void addListingEntries(const QString& repository, const QString& directory, const QJsonArray& entries);

    int storageRequests(const QString& path) const;
    int listingRequests() const;
    testing_support::FakeHttpServer& server() { return m_server; }

private:
    testing_support::FakeHttpServer::Response answer(const testing_support::FakeHttpServer::Request& request);

    testing_support::FakeHttpServer m_server;
    // repository -> revision -> path -> file
    QMap<QString, QMap<QString, QMap<QString, File>>> m_repos;
    QMap<QString, int> m_failedListings;  // "repo|dir" -> status
    QMap<QString, QJsonArray> m_extraEntries;
};

// Sources that point at `hub`, with the given Whisper files (both Whisper models share them).
transcription::ModelSources sourcesFor(const FakeModelHub& hub,
                                       const QList<transcription::ModelArtifact>& whisperFiles = {});

// Points the catalogue at the generated test models served by `hub` (Whisper file
// "ggml-test.bin", Parakeet file "ggml-parakeet-test.bin") and returns the sources.
transcription::ModelSources serveGeneratedModels(FakeModelHub& hub);

// Installs the generated models straight into their model folders through the real
// installation code (marker and swap), with sources pointing at an unreachable hub.
void installGeneratedModels();

inline const QString kWhisperRepo = QStringLiteral("test/whisper");
inline const QString kWhisperRev = QStringLiteral("1111111111111111111111111111111111111111");
inline const QString kParakeetRepo = QStringLiteral("test/parakeet");
inline const QString kParakeetRev = QStringLiteral("2222222222222222222222222222222222222222");
inline const QString kGermanRepo = QStringLiteral("test/parakeet-de");
inline const QString kGermanRev = QStringLiteral("3333333333333333333333333333333333333333");

}  // namespace transcription_testing
