/*
 * Gives the transcription tests small generated models in two ways: served by a local HTTP server
 * that answers like a model hub, or installed straight into the models folder without a network.
 * The hub keeps its files in memory by repository, revision and path, and one routing method
 * builds listings, redirects and file contents from them. Checksums and sizes in the sources are
 * computed from the same bytes that are served or installed, so verification passes unless a test
 * alters a file. Both ways replace the process-wide model sources, and these must be set before a
 * model is downloaded or installed.
 */
#include "transcription_test_support.h"

#include "transcription/verification.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <gtest/gtest.h>
#include <sys/time.h>

namespace transcription_testing {

namespace {
// Test programs run in parallel: two engine threads each keep the machine from oversubscribing.
[[maybe_unused]] const bool kFewEngineThreads = qputenv("QBC_ENGINE_THREADS", "2");
}  // namespace

using testing_support::FakeHttpServer;
namespace svc = transcription;

// A file that cannot be opened gives the same empty result as an empty file, so a caller that
// needs the content has to check for that.
QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Lower-case hex, used both for the expected checksum in the sources and for the one in the hub's
// listing, so the two can be compared as text.
QString sha256Hex(const QByteArray& data) {
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// Creates the folders on the way and replaces an existing file. It returns void because the fatal
// check inside can only be used in such a function; the data is flushed when the file object is
// destroyed.
void writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(data);
}

// Moves the access and the modification time back together, so that code judging a file or folder
// by its age can be tested without waiting.
void ageFile(const QString& path, qint64 secondsAgo) {
    struct timeval times[2];
    ::gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= secondsAgo;
    times[1] = times[0];
    ::utimes(QFile::encodeName(path).constData(), times);
}

// The names begin with a dot, so QDir lists them only with the Hidden flag; without it the result
// would be empty whatever was left behind.
QStringList stagingFolders() {
    return QDir(svc::modelsFolder()).entryList({QStringLiteral(".staging-*")}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Every request goes to answer(), since no other routes are set. The handler holds this, so the
// hub must stay at its address while the server runs. The check is not fatal because a fatal one
// cannot be used in a constructor.
FakeModelHub::FakeModelHub() {
    EXPECT_TRUE(m_server.listen());
    m_server.setFallback([this](const FakeHttpServer::Request& r) { return answer(r); });
}

// The base ends with a slash, so that a relative path resolved against it is appended.
QUrl FakeModelHub::base() const { return QUrl(m_server.baseUrl().toString() + QLatin1Char('/')); }

void FakeModelHub::setFile(const QString& repository, const QString& revision, const QString& path, File file) {
    m_repos[repository][revision][path] = std::move(file);
}

// An unknown path is created with default values rather than reported, and would then appear in
// listings. Call it for files that were set before.
FakeModelHub::File& FakeModelHub::file(const QString& repository, const QString& revision, const QString& path) {
    return m_repos[repository][revision][path];
}

// The key joins repository and directory with a bar; an empty directory means the top level. The
// status stays in force for later requests to the same listing.
void FakeModelHub::failListing(const QString& repository, const QString& directory, int status) {
    m_failedListings[repository + QLatin1Char('|') + directory] = status;
}

// Adds to entries given earlier. They appear after those made from the files and need no file
// behind them, so a listing can name things the hub does not hold.
void FakeModelHub::addListingEntries(const QString& repository, const QString& directory, const QJsonArray& entries) {
    QJsonArray& list = m_extraEntries[repository + QLatin1Char('|') + directory];
    for (const auto& e : entries) list.append(e);
}

// Counts only what reaches the storage. A download asks twice, first for the resolve address and
// then for the redirect's target, and counting both would double the number.
int FakeModelHub::storageRequests(const QString& path) const {
    int n = 0;
    for (const auto& r : m_server.requests()) {
        const QString p = QUrl::fromPercentEncoding(r.path);
        // The path is compared after decoding and with a slash in front, so "test.bin" does not
        // match "ggml-test.bin".
        if (p.startsWith(QLatin1String("/storage/")) && p.endsWith(QLatin1Char('/') + path)) ++n;
    }
    return n;
}

int FakeModelHub::listingRequests() const {
    int n = 0;
    for (const auto& r : m_server.requests()) {
        if (r.path.startsWith("/api/models/")) ++n;
    }
    return n;
}

namespace {

// Git hashes a header before the content: the word blob, the size and a zero byte. For the 13
// bytes of the README that is "blob 13" and the zero byte, so a plain SHA-1 of the content would
// not match.
QString gitBlob(const QByteArray& content) {
    QCryptographicHash h(QCryptographicHash::Sha1);
    // The zero is added as a single char. Written as a string literal it would end at once and add
    // nothing.
    h.addData(QByteArray("blob " + QByteArray::number(content.size()) + '\0'));
    h.addData(content);
    return QString::fromLatin1(h.result().toHex());
}

// Size and checksums come from the content and not from the bytes set in served. A file with
// different served bytes is therefore listed correctly and fails only when the download is
// checked.
QJsonObject entryFor(const QString& path, const FakeModelHub::File& f) {
    QJsonObject o{{QStringLiteral("type"), QStringLiteral("file")},
                  {QStringLiteral("path"), path},
                  {QStringLiteral("size"), static_cast<double>(f.content.size())}};
    // For a large file the outer oid is a constant unrelated to the content; the checksum to
    // compare is the SHA-256 in the lfs object. A small file has only the git hash.
    if (f.lfs) {
        o.insert(QStringLiteral("oid"), QStringLiteral("0123456789abcdef0123456789abcdef01234567"));
        o.insert(QStringLiteral("lfs"), QJsonObject{{QStringLiteral("oid"), sha256Hex(f.content)},
                                                    {QStringLiteral("size"), static_cast<double>(f.content.size())},
                                                    {QStringLiteral("pointerSize"), 134}});
    } else {
        o.insert(QStringLiteral("oid"), gitBlob(f.content));
    }
    return o;
}

}  // namespace

// Tries the listing, the redirect and the storage in this order and answers 404 to everything
// else. It is called by the server for each request, so changes a test makes to the files apply to
// the next one.
FakeHttpServer::Response FakeModelHub::answer(const FakeHttpServer::Request& request) {
    const QString path = QUrl::fromPercentEncoding(request.path);
    if (path.startsWith(QLatin1String("/api/models/"))) {
        // Skips the 12 characters of "/api/models/". From "/api/models/o/r/tree/abc/sub" the
        // repository becomes "o/r", the revision "abc" and the directory "sub". Searching for
        // "/tree/" lets the repository contain a slash, while the revision ends at the first one.
        const QString rest = path.mid(12);
        const qsizetype tree = rest.indexOf(QLatin1String("/tree/"));
        if (tree < 0) return FakeHttpServer::Response::json(R"({"error":"bad listing"})", 400);
        const QString repository = rest.left(tree);
        const QString after = rest.mid(tree + 6);
        const qsizetype slash = after.indexOf(QLatin1Char('/'));
        const QString revision = slash < 0 ? after : after.left(slash);
        const QString directory = slash < 0 ? QString() : after.mid(slash + 1);
        // Checked before the repository is looked up, so a listing can be made to fail without any
        // file in it. The value 0 means that no failure was set.
        if (const int failed = m_failedListings.value(repository + QLatin1Char('|') + directory, 0)) {
            return FakeHttpServer::Response::json(R"({"error":"failed on demand"})", failed);
        }
        // The lookups with [] further down would insert an empty revision for an unknown name, so
        // its existence is settled here first.
        if (!m_repos.contains(repository) || !m_repos[repository].contains(revision)) {
            return FakeHttpServer::Response::json(R"({"error":"Revision not found"})", 404);
        }
        QJsonArray entries;
        // Several files can share a top folder, and the set names it once. Its order is not fixed,
        // so the order of folders in a listing is not either.
        QSet<QString> folders;
        for (auto it = m_repos[repository][revision].cbegin(); it != m_repos[repository][revision].cend(); ++it) {
            const QString& p = it.key();
            // The top level shows its own files and only the names of folders. A named directory
            // shows all files below it at any depth, with no entries for folders inside it.
            if (directory.isEmpty()) {
                if (!p.contains(QLatin1Char('/'))) entries.append(entryFor(p, it.value()));
                else folders.insert(p.left(p.indexOf(QLatin1Char('/'))));
            } else if (p.startsWith(directory + QLatin1Char('/'))) {
                entries.append(entryFor(p, it.value()));
            }
        }
        for (const QString& folder : folders) {
            entries.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("directory")},
                                       {QStringLiteral("path"), folder},
                                       {QStringLiteral("size"), 0}});
        }
        for (const auto& e : m_extraEntries.value(repository + QLatin1Char('|') + directory)) entries.append(e);
        return FakeHttpServer::Response::json(QJsonDocument(entries).toJson(QJsonDocument::Compact));
    }
    // <repo>/resolve/<rev>/<path> redirects to the storage, as the real hub does for its files.
    const qsizetype resolve = path.indexOf(QLatin1String("/resolve/"));
    // A storage address contains "/resolve/" too, so without the second condition it would be
    // redirected to itself with another prefix, over and over.
    if (resolve > 0 && !path.startsWith(QLatin1String("/storage/"))) {
        // Uses the path as it was sent, still percent-encoded. The next request is decoded again,
        // and a decoded path here would be decoded twice.
        return FakeHttpServer::Response::redirect(QByteArray("/storage") + request.path);
    }
    if (path.startsWith(QLatin1String("/storage/"))) {
        // Drops the 9 characters of "/storage/"; "/resolve/" below has 9 as well. What follows the
        // revision is the file path and may contain slashes.
        const QString rest = path.mid(9);
        const qsizetype r = rest.indexOf(QLatin1String("/resolve/"));
        const QString repository = rest.left(r);
        const QString after = rest.mid(r + 9);
        const qsizetype slash = after.indexOf(QLatin1Char('/'));
        const QString revision = after.left(slash);
        const QString filePath = after.mid(slash + 1);
        // value() returns empty defaults for unknown names and adds nothing, so a request for a
        // wrong file does not change later listings.
        if (!m_repos.value(repository).value(revision).contains(filePath)) {
            return FakeHttpServer::Response::text("Entry not found", 404);
        }
        const File& f = m_repos[repository][revision][filePath];
        // The served bytes, where set, replace the content only here, which leaves the listing as
        // it was.
        const QByteArray bytes = f.served.value_or(f.content);
        if (f.status != 200) return FakeHttpServer::Response::text("<html>failed on demand</html>", f.status, "text/html");
        if (f.pieces <= 1) return FakeHttpServer::Response::text(bytes, 200, "application/octet-stream");
        FakeHttpServer::Response response;
        response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/octet-stream")));
        // Rounded up, so the pieces never exceed the number asked for: 10 bytes in 4 pieces give a
        // step of 3 and the sizes 3, 3, 3 and 1. Five bytes in 4 pieces give a step of 2 and only
        // three pieces. For no bytes the step is 0, but the loop is not entered.
        const qsizetype step = (bytes.size() + f.pieces - 1) / f.pieces;
        for (qsizetype at = 0; at < bytes.size(); at += step) {
            response.pieces.append(FakeHttpServer::Piece{f.pieceDelayMs, bytes.mid(at, step)});
        }
        return response;
    }
    return FakeHttpServer::Response::text("no such route", 404);
}

// Only builds the description; the caller has to install it. Both Whisper models share one file
// list, so one served file is enough for either.
transcription::ModelSources sourcesFor(const FakeModelHub& hub, const QList<svc::ModelArtifact>& whisperFiles) {
    transcription::ModelSources s;
    s.hubBaseURL = hub.base();
    s.whisperRepository = kWhisperRepo;
    s.whisperRevision = kWhisperRev;
    s.whisperLargeV3Files = whisperFiles;
    s.whisperTurboFiles = whisperFiles;
    s.parakeetMultilingual = transcription::ParakeetSource{kParakeetRepo, kParakeetRev, {QStringLiteral("ggml-parakeet-test.bin")}};
    s.parakeetGerman = transcription::ParakeetSource{kGermanRepo, kGermanRev, {QStringLiteral("ggml-parakeet-test.bin")}};
    return s;
}

transcription::ModelSources serveGeneratedModels(FakeModelHub& hub) {
    const QByteArray whisper = readFile(QStringLiteral(QBC_TEST_WHISPER_MODEL));
    const QByteArray parakeet = readFile(QStringLiteral(QBC_TEST_PARAKEET_MODEL));
    EXPECT_FALSE(whisper.isEmpty());
    EXPECT_FALSE(parakeet.isEmpty());
    hub.setFile(kWhisperRepo, kWhisperRev, QStringLiteral("ggml-test.bin"), FakeModelHub::File{whisper});
    hub.setFile(kParakeetRepo, kParakeetRev, QStringLiteral("ggml-parakeet-test.bin"), FakeModelHub::File{parakeet});
    // A file that the Parakeet source does not name, and the only one listed with a git hash
    // instead of a SHA-256.
    hub.setFile(kParakeetRepo, kParakeetRev, QStringLiteral("README.md"), FakeModelHub::File{"# Test model\n", false});
    hub.setFile(kGermanRepo, kGermanRev, QStringLiteral("ggml-parakeet-test.bin"), FakeModelHub::File{parakeet});
    auto sources = sourcesFor(hub, {svc::ModelArtifact{QStringLiteral("ggml-test.bin"), sha256Hex(whisper), whisper.size()}});
    transcription::installModelSources(sources);
    return sources;
}

// Puts all four models in place through the real installation steps, so they carry valid markers.
// Models already verified are left alone, which makes repeated calls cheap and restores only what
// a test deleted or changed.
void installGeneratedModels() {
    const QByteArray whisper = readFile(QStringLiteral(QBC_TEST_WHISPER_MODEL));
    const QByteArray parakeet = readFile(QStringLiteral(QBC_TEST_PARAKEET_MODEL));
    transcription::ModelSources s;
    // The top-level domain invalid is reserved and does not resolve, so a download started by
    // mistake fails instead of reaching a real server.
    s.hubBaseURL = QUrl(QStringLiteral("https://hub.invalid/"));
    s.whisperRepository = kWhisperRepo;
    s.whisperRevision = kWhisperRev;
    s.whisperLargeV3Files = {svc::ModelArtifact{QStringLiteral("ggml-test.bin"), sha256Hex(whisper), whisper.size()}};
    s.whisperTurboFiles = s.whisperLargeV3Files;
    s.parakeetMultilingual = transcription::ParakeetSource{kParakeetRepo, kParakeetRev, {QStringLiteral("ggml-parakeet-test.bin")}};
    s.parakeetGerman = transcription::ParakeetSource{kGermanRepo, kGermanRev, {QStringLiteral("ggml-parakeet-test.bin")}};
    transcription::installModelSources(s);
    ASSERT_TRUE(svc::prepareModelsFolder());

    for (const QString& id : {QString::fromLatin1(svc::kWhisperLargeV3), QString::fromLatin1(svc::kWhisperLargeV3Turbo)}) {
        if (svc::isModelVerified(id)) continue;
        const QString staging = svc::modelsFolder() + QStringLiteral("/.staging-install");
        writeFile(staging + QStringLiteral("/prepared/ggml-test.bin"), whisper);
        ASSERT_TRUE(svc::installWhisperModel(staging + QStringLiteral("/prepared"), id, s.whisperLargeV3Files));
        // The staging folder has the same name for every model, so it is removed before the next
        // one is prepared; otherwise its files could be carried over and would show up in
        // stagingFolders().
        svc::removeItemQuietly(staging);
        ASSERT_TRUE(svc::isModelVerified(id));
    }
    for (const QString& id : {QString::fromLatin1(svc::kParakeetMultilingual), QString::fromLatin1(svc::kParakeetGerman)}) {
        if (svc::isModelVerified(id)) continue;
        const QString staging = svc::modelsFolder() + QStringLiteral("/.staging-install");
        writeFile(staging + QStringLiteral("/prepared/ggml-parakeet-test.bin"), parakeet);
        // Reads from the sources installed above, so that call has to come first. The marker made
        // from it ties the model to its repository and revision as well as to the size and
        // checksum of its file.
        const auto source = transcription::parakeetSource(id);
        const QString marker = svc::rippleManifestText(
            id, source, {svc::ParakeetModelArtifact{QStringLiteral("ggml-parakeet-test.bin"), parakeet.size(), sha256Hex(parakeet)}});
        ASSERT_TRUE(svc::installStagedModel(staging + QStringLiteral("/prepared"), id, marker));
        svc::removeItemQuietly(staging);
        ASSERT_TRUE(svc::isModelVerified(id));
    }
}

}  // namespace transcription_testing
