// The answers of hostile services beside normal ones, in one run: a language model's chat answer
// of 300 MiB, one without a length that never ends and one naming 100,000 sources; 16 map tiles
// that are small PNGs of 5,600 x 5,600 pixels and 16 that never end; a signed update of 1 GiB.
// Each comes from a loopback server on a thread of its own. For each the longest gap of the main
// thread's event loop and the peak memory above the run's start are printed, beside the same
// figures of a normal answer of the same kind (goal: gap under 50 ms, peak under 200 MiB more
// than the normal answer's).
//
//   QT_QPA_PLATFORM=offscreen build/bench/app/hostile_answers_bench [update MiB] [--only chat|tiles|update|hub]

#include "app/updates/update_checker.h"
#include "common/hostile_http_server.h"
#include "common/memory_keychain.h"
#include "common/phone_keys.h"
#include "llm/llm_service.h"
#include "platform/crypto.h"
#include "platform/settings.h"
#include "transcription/catalogue.h"
#include "transcription/model_download.h"
#include "transcription/model_install.h"
#include "ui/places/tile_source.h"

#include <QApplication>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <functional>

using testing_support::HostileHttpServer;

namespace {

// The type is 64-bit because the products built on it leave int's range: 8192 * kMiB is
// 8,589,934,592.
constexpr qint64 kMiB = 1024 * 1024;

// What one measured run yields. The two numbers are what row() compares; the outcome is only text
// for the reader and decides nothing.
struct Figures {
    double gapMs = 0;
    long peakMiB = 0;
    QString outcome;
};

// The peak is reset before the base is read, so memory that earlier runs reached doesn't count
// here. Whatever a caller sets up before this call is part of the base, and whatever it builds
// inside run() counts as growth. The server's thread lives in this process, so its memory is in
// the figure too.
Figures measure(const std::function<QString()>& run) {
    testing_support::resetPeakResident();
    const long base = testing_support::residentKiB();
    Figures f;
    {
        // The watch lives only in this block: the gap is read right after run() returns, and
        // reading the memory figures falls outside it. The division below drops fractions, so a
        // growth of 1,500 KiB shows as 1 MiB.
        testing_support::MainThreadWatch watch;
        f.outcome = run();
        f.gapMs = watch.longestGapMs();
    }
    f.peakMiB = (testing_support::peakResidentKiB() - base) / 1024;
    return f;
}

// Turns a coroutine into a blocking call for the synchronous code here. waitFor runs an event loop
// until the task ends, so the main thread keeps turning and MainThreadWatch can see its gaps.
template <class T>
T wait(QCoro::Task<T>&& task) {
    std::optional<T> out;
    // The lambda captures nothing: task and target are passed as parameters, which are kept in the
    // coroutine's frame, while captures would belong to the lambda object. The pointer to out
    // stays valid because waitFor returns only after the coroutine has ended.
    auto store = [](QCoro::Task<T> t, std::optional<T>* o) -> QCoro::Task<void> { o->emplace(co_await std::move(t)); };
    QCoro::waitFor(store(std::move(task), &out));
    return std::move(*out);
}

// Checks the condition about every 5 ms and runs the event loop in between. Reaching the deadline
// isn't reported: the caller goes on as if the condition held, so its outcome text has to show
// what was left undone.
void pumpUntil(const std::function<bool()>& done, int ms) {
    const QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

// printf pads by bytes, so each umlaut in a name takes one column from the padding: "Chat-Antwort
// 300 MiB mit Länge" is 30 characters but 31 bytes and gets 9 spaces. A name over 40 bytes is
// printed whole and shifts its row. Only the hostile run's outcome is shown, cut to 120
// characters.
void row(const char* name, const Figures& hostile, const Figures& normal) {
    std::printf("%-40s gap %7.1f ms  peak %+6ld MiB   | normal: gap %6.1f ms  peak %+5ld MiB   (%s)\n", name, hostile.gapMs,
                hostile.peakMiB, normal.gapMs, normal.peakMiB, qPrintable(hostile.outcome.left(120)));
    std::fflush(stdout);
}

// The prefix leaves the JSON string of "content" open, the fill runs on inside it and the suffix
// closes it. The content goes in as it is, so the caller must have escaped its quotes already. A
// fillBytes of -1 with sendLength false makes the answer endless.
HostileHttpServer::Answer chatAnswer(const QByteArray& content, qint64 fillBytes, bool sendLength) {
    HostileHttpServer::Answer a;
    a.headers = {{"Content-Type", "application/json"}};
    a.prefix = R"({"choices":[{"message":{"role":"assistant","content":")" + content;
    a.fill = "Sehr lange Antwort ";
    a.fillBytes = fillBytes;
    a.suffix = R"("}}]})";
    a.sendLength = sendLength;
    a.giveUpAfter = 4096 * kMiB;
    return a;
}

// Each call has a server of its own that gives the same answer to every request. The endpoint
// setting must be stored before the question is asked, and the model's prefix "lmstudio" matches
// the last part of that setting's key. Server, setting and service are set up outside measure(),
// so only the question itself is timed.
Figures chat(const HostileHttpServer::Answer& answer) {
    HostileHttpServer server([answer](const QByteArray&, const QByteArray&) { return answer; });
    platform::Settings::shared().setString(QStringLiteral("macBackend.llm.endpoint.lmstudio"), server.baseUrl().toString() + QStringLiteral("/v1"));
    platform::Settings::shared().sync();
    llm::LlmService service(llm::LlmService::Configuration{}, nullptr);
    return measure([&] {
        auto a = wait(service.answerChat(QStringLiteral("Worum geht es?"), QStringLiteral("Besprechung"), QStringLiteral("Wir sprechen."),
                                         std::nullopt, std::nullopt, QString(), {}, {}, {}, QStringLiteral("lmstudio::m")));
        return a ? QStringLiteral("%1 Zeichen, %2 Quellen").arg(a->answer.size()).arg(a->sources.size()) : a.errorMessage();
    });
}

// The large image has one bit per pixel and a single colour: 5,600 x 5,600 takes 3,920,000 bytes
// here and shrinks to a small PNG, while the same picture at 32 bits per pixel would need about
// 120 MiB. The small tile gets a line, drawn in a block of its own so that the painter is gone
// before the image is saved.
QByteArray tilePng(int width, int height) {
    QImage image(width, height, width > 256 ? QImage::Format_Mono : QImage::Format_RGB32);
    image.fill(width > 256 ? 0 : 0xffe0e0d0);
    if (width <= 256) {
        QPainter p(&image);
        p.setPen(QPen(Qt::white, 7));
        p.drawLine(0, 40, 256, 200);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

Figures tiles(const HostileHttpServer::Answer& answer) {
    HostileHttpServer server([answer](const QByteArray&, const QByteArray&) { return answer; });
    // A new, empty cache folder for each call, so no tile of an earlier run can be read from disk
    // in place of a request.
    QTemporaryDir cache;
    return measure([&] {
        ui::places::TileSource source(server.baseUrl().toString() + QStringLiteral("/tiles/{z}/{x}/{y}.png"), QString(), cache.path());
        // Zoom 2 has 4 x 4 tiles, so this asks for the whole map at once, 16 tiles. The results
        // are ignored; the requests finish while pumpUntil runs the event loop, for two minutes at
        // most.
        for (int x = 0; x < 4; ++x)
            for (int y = 0; y < 4; ++y) source.tile(ui::places::TileKey{2, x, y});
        pumpUntil([&] { return source.pending() == 0; }, 120000);
        return QStringLiteral("%1 Kacheln fehlgeschlagen, %2 MiB gesendet").arg(source.failedTiles()).arg(server.bytesSent() / kMiB);
    });
}

// The package is never held whole: its hash is computed ahead over the same repeated unit that the
// server later sends, so feed, signature and download agree at any size.
Figures update(qint64 size, const QString& folder) {
    const auto pair = platform::crypto::generateEd25519();
    const QByteArray unit = "Quillbergcast-Paket 0.2.0 / ";
    platform::crypto::Hasher hasher;
    QByteArray block;
    while (block.size() < 4 * kMiB) block += unit;
    // The block holds whole units only (149,797 of 28 bytes, 4,194,316 bytes), so hashing it again
    // and again gives the same bytes as repeating the unit. The last pass is cut to the rest: 1
    // GiB takes 256 passes, the last of 4,191,244 bytes.
    for (qint64 at = 0; at < size;) {
        const qint64 n = std::min<qint64>(size - at, block.size());
        hasher.add(QByteArrayView(block.constData(), n));
        at += n;
    }
    const QByteArray feed = QJsonDocument(QJsonObject{{"version", "0.2.0"}, {"published", "2026-12-01T09:00:00Z"},
                                                      {"url", "pkg/Quillbergcast-0.2.0.tar.gz"}, {"size", size},
                                                      {"sha256", QString::fromLatin1(hasher.finish().toHex())}})
                                .toJson(QJsonDocument::Compact);
    // The signature covers exactly these bytes, and the server must send the same array; writing
    // the JSON anew could change them.
    const QByteArray signature = testing_support::ed25519Sign(pair->privateKey, feed)->toBase64();
    HostileHttpServer server([feed, signature, size, unit](const QByteArray&, const QByteArray& path) {
        HostileHttpServer::Answer a;
        if (path == "/feed.json") a.prefix = feed;
        else if (path == "/feed.json.sig") a.prefix = signature;
        else {
            a.fill = unit;
            a.fillBytes = size;
        }
        return a;
    });
    // Both updates of a run carry the same publication date and share one settings file, so a date
    // kept from an earlier check is cleared first.
    platform::Settings::shared().remove(QString::fromLatin1(app::updates::keys::lastPublished));
    platform::Settings::shared().setString(QString::fromLatin1(app::updates::keys::feedURL), server.baseUrl().toString() + QStringLiteral("/feed.json"));
    // The setting is on disk before the run: its writing is the bench's, not the check's.
    platform::Settings::shared().sync();
    app::updates::UpdateChecker::Options options;
    options.publicKey = pair->publicKey;
    options.currentVersion = QStringLiteral("0.1.0");
    options.downloadFolder = folder;
    std::optional<QString> file;
    const Figures figures = measure([&] {
        // The checker is built and destroyed inside the run, so its own cost counts. The file's
        // name is carried out, so that deleting the download is not timed.
        app::updates::UpdateChecker checker(options);
        const auto outcome = wait(checker.check(true));
        file = outcome.file;
        return outcome.file ? QStringLiteral("geladen und geprüft") : outcome.message;
    });
    if (file) QFile::remove(*file);
    return figures;
}

// A Parakeet manifest read from a hub that gives every listing this answer; the outcome names what
// the hub sent before the program let the connection go.
Figures hub(const HostileHttpServer::Answer& answer) {
    HostileHttpServer server([answer](const QByteArray&, const QByteArray&) { return answer; });
    transcription::ModelSources sources = transcription::modelSources();
    sources.hubBaseURL = QUrl(server.baseUrl().toString() + QStringLiteral("/"));
    // The replaced sources hold for the whole process. They are reset before this function
    // returns, because the server they point to ends with it.
    transcription::installModelSources(sources);
    Figures f = measure([&] {
        auto manifest = wait(transcription::fetchParakeetManifest(QString::fromLatin1(transcription::kParakeetMultilingual)));
        // The byte count is read only once the connections are closed, or after 10 seconds, since
        // the server may still be sending when the manifest call returns.
        pumpUntil([&] { return server.openConnections() == 0; }, 10000);
        return QStringLiteral("%1 KiB gesendet: %2")
            .arg(server.bytesSent() / 1024)
            .arg(manifest ? QStringLiteral("%1 Dateien").arg(manifest->size()) : manifest.errorMessage());
    });
    transcription::resetModelSources();
    return f;
}

// One listing trickled out a byte every two seconds, against a listing's deadline of `seconds`.
Figures trickledListing(int seconds) {
    HostileHttpServer server([](const QByteArray&, const QByteArray&) {
        HostileHttpServer::Answer a;
        a.fill = "[";
        // At one byte every 2 seconds this body would take 200,000 seconds, more than two days.
        // Only about 5 bytes fit into a deadline of 10 seconds, so the 64 MiB limit plays no part
        // and the time alone is tested.
        a.fillBytes = 100000;
        a.trickleMs = 2000;
        return a;
    });
    return measure([&] {
        QElapsedTimer clock;
        clock.start();
        auto answer = wait(transcription::hubGet(QUrl(server.baseUrl().toString() + QStringLiteral("/api/models/x/tree/main")), {},
                                                 64 * kMiB, std::chrono::seconds(seconds)));
        return QStringLiteral("nach %1 s: %2").arg(clock.elapsed() / 1000.0, 0, 'f', 1).arg(answer ? QStringLiteral("gelesen") : answer.errorMessage());
    });
}

HostileHttpServer::Answer listingAnswer(qint64 fillBytes, bool sendLength) {
    HostileHttpServer::Answer a;
    a.headers = {{"Content-Type", "application/json"}};
    a.prefix = "[";
    a.fill = R"({"type":"file","path":"Encoder.mlmodelc/x.bin","size":1},)";
    a.fillBytes = fillBytes;
    a.suffix = R"({"type":"file","path":"parakeet_vocab.json","size":1}])";
    a.sendLength = sendLength;
    a.giveUpAfter = 4096 * kMiB;
    return a;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    qint64 updateMiB = 1024;
    QString only;
    // Anything but --only with its value is read as the update's size in MiB, at least 1: "512"
    // gives 512, and text that isn't a number gives 1.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = QString::fromLocal8Bit(argv[++i]);
        else updateMiB = std::max(1, atoi(argv[i]));
    }
    // Without --only every part runs; a name that matches no part leaves just the warm-up request.
    auto runs = [&](const char* part) { return only.isEmpty() || only == QLatin1String(part); };
    QTemporaryDir home;
    // This comes before the first use of the shared settings, because the runs write endpoints and
    // the feed's address, which belong in the temporary file.
    platform::Settings::useFile(home.filePath(QStringLiteral("settings.ini")));
    auto keychain = testing_support::useInMemoryKeychain();

    // The first request of the process sets the network up (its thread, the TLS backend): once
    // ahead, so that every run measured is a later one.
    chat(chatAnswer("Eine normale Antwort. ", 10, true));
    if (runs("chat")) {
    // The normal answer is measured once, ahead of the hostile ones, and serves all rows of its
    // part as the comparison.
    const Figures normalChat = chat(chatAnswer("Eine normale Antwort von ein paar Sätzen. ", 2000, true));
    row("Chat-Antwort 300 MiB mit Länge", chat(chatAnswer({}, 300 * kMiB, true)), normalChat);
    row("Chat-Antwort ohne Länge, endlos", chat(chatAnswer({}, -1, false)), normalChat);
    QJsonArray sources;
    for (int i = 0; i < 100000; ++i) sources.append(QJsonObject{{"kind", "summary"}});
    QByteArray many = QJsonDocument(QJsonObject{{"answer", "Antwort"}, {"sources", sources}}).toJson(QJsonDocument::Compact);
    // The reply is itself JSON inside a JSON string, so its quotes are escaped: {"kind":"summary"}
    // becomes {\"kind\":\"summary\"}. Quotes are enough, as the text holds no backslashes or
    // control characters. With its comma each source takes 23 bytes, about 2.3 MB in all.
    many.replace("\"", "\\\"");
    row("Chat-Antwort mit 100.000 Quellen", chat(chatAnswer(many, 0, true)), normalChat);
    }

    if (runs("tiles")) {

    HostileHttpServer::Answer normalTile;
    normalTile.headers = {{"Content-Type", "image/png"}};
    normalTile.prefix = tilePng(256, 256);
    const Figures normalTiles = tiles(normalTile);
    HostileHttpServer::Answer hugeTile = normalTile;
    hugeTile.prefix = tilePng(5600, 5600);
    row("16 Kacheln als PNG von 5.600 x 5.600", tiles(hugeTile), normalTiles);
    HostileHttpServer::Answer endlessTile = normalTile;
    // The copy keeps the normal tile's complete PNG as its start, so the body begins as a valid
    // picture and then goes on without end.
    endlessTile.fillBytes = -1;
    endlessTile.sendLength = false;
    endlessTile.giveUpAfter = 2048 * kMiB;
    row("16 endlose Kacheln", tiles(endlessTile), normalTiles);
    }

    if (runs("hub")) {
    const Figures normalListing = hub(listingAnswer(200, true));
    row("Modell-Listing, 8 GiB angekündigt", hub(listingAnswer(8192 * kMiB, true)), normalListing);
    row("Modell-Listing ohne Länge, endlos", hub(listingAnswer(-1, false)), normalListing);
    row("Modell-Listing, 1 Byte alle 2 s (Frist 10 s)", trickledListing(10), normalListing);
    }

    if (runs("update")) {

    QTemporaryDir downloads;
    const Figures normalUpdate = update(1 * kMiB, downloads.path());
    // The name's temporary string lives until the end of this whole statement, so the pointer from
    // qPrintable is still valid inside row().
    row(qPrintable(QStringLiteral("Signiertes Update von %1 MiB").arg(updateMiB)), update(updateMiB * kMiB, downloads.path()), normalUpdate);
    }
    // The status doesn't depend on the figures; whether the goals are met has to be read from the
    // rows.
    return 0;
}
