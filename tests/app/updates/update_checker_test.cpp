// The update checker against a feed server on 127.0.0.1, with a key pair made here: the feed and
// its detached signature, the version rule, the replay rule and the download's checks.

#include "app/updates/update_checker.h"
#include "app/updates/update_controller.h"
#include "common/fake_http_server.h"
#include "common/hostile_http_server.h"
#include "common/phone_keys.h"
#include "common/testing.h"
#include "platform/crypto.h"
#include "platform/settings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QTest>
#include <gtest/gtest.h>
#include <functional>
#include <iostream>

using app::updates::CheckOutcome;
using app::updates::UpdateChecker;
using testing_support::FakeHttpServer;

namespace {

// The flag picks the half: true gives the private key that signs the feed, false the public key
// that goes into the checker's options.
QByteArray key(const platform::Expected<platform::crypto::KeyPair>& pair, bool priv) {
    EXPECT_TRUE(pair.ok());
    return priv ? pair->privateKey : pair->publicKey;
}

// The fixture's fields are the feed. The server's routes read them at request time, so a test
// changes fields, calls sign() and then check(). The signature is a snapshot of the feed's bytes
// at the moment of signing: a field changed afterwards no longer matches it, which is also how the
// tampering case is built.
class UpdateFeed : public ::testing::Test {
public:
    void SetUp() override {
        // Everything a check records goes to a settings file in the temporary folder. This comes
        // first because the feed address set at the end of SetUp must land in that file.
        platform::Settings::useFile(folder.file(QStringLiteral("settings.ini")));
        const auto pair = platform::crypto::generateEd25519();
        privateKey = key(pair, true);
        options.publicKey = key(pair, false);
        options.currentVersion = QStringLiteral("0.1.0");
        options.downloadFolder = folder.file(QStringLiteral("cache/updates"));
        // 307200 bytes of 'q' and a 14-byte tail make 307214 bytes, the size the feed announces.
        payload = QByteArray(300 * 1024, 'q') + QByteArray("end of package");
        server.route("GET", "/feed.json", [this](const FakeHttpServer::Request&) { return FakeHttpServer::Response::json(feedBytes()); });
        // Without a signature the server answers 404; the "no signature" case needs nothing more
        // than leaving the field empty.
        server.route("GET", "/feed.json.sig", [this](const FakeHttpServer::Request&) {
            if (!signature) return FakeHttpServer::Response::text("not found", 404);
            return FakeHttpServer::Response::text(signature->toBase64());
        });
        // The path stays the same whatever `version` says. `served` replaces only the bytes sent,
        // while the feed goes on describing `payload`, so setting it makes download and feed
        // disagree.
        server.route("GET", "/pkg/Quillbergcast-0.2.0.tar.gz",
                     [this](const FakeHttpServer::Request&) { return FakeHttpServer::Response::text(served.value_or(payload), 200, "application/gzip"); });
        // A fatal failure in SetUp keeps the test's body from running, so no test goes on without
        // its server.
        ASSERT_TRUE(server.listen());
        platform::Settings::shared().setString(QString::fromLatin1(app::updates::keys::feedURL),
                                               server.baseUrl().toString() + QStringLiteral("/feed.json"));
    }

    // The package's url is relative and has to be resolved against the feed's own address to reach
    // the /pkg/ route. The checksum is taken from `payload`, never from `served`.
    QJsonObject feed() const {
        return QJsonObject{{QStringLiteral("version"), version},
                           {QStringLiteral("published"), published},
                           {QStringLiteral("notes"), QStringLiteral("Schnellere Suche.")},
                           {QStringLiteral("url"), QStringLiteral("pkg/Quillbergcast-0.2.0.tar.gz")},
                           {QStringLiteral("size"), double(size.value_or(payload.size()))},
                           {QStringLiteral("sha256"), QString::fromLatin1(platform::crypto::sha256(payload).toHex())}};
    }
    // Both the feed route and sign() go through here, so what is signed and what is sent agree
    // unless something changes between the two.
    QByteArray feedBytes() const { return served_feed ? *served_feed : QJsonDocument(feed()).toJson(QJsonDocument::Compact); }
    // Signs what the server serves now, with the test's key (or another one).
    void sign(const QByteArray& with = {}) {
        // An empty `with` means the fixture's own key. A failing ASSERT leaves only this helper,
        // not the test that called it.
        auto s = testing_support::ed25519Sign(with.isEmpty() ? privateKey : with, feedBytes());
        ASSERT_TRUE(s.ok());
        signature = *s;
    }
    // Each call builds a new checker from the options as they stand now, so a case can change them
    // just before. What one check has to remember for the next must come from the settings file.
    CheckOutcome check(bool download = true) {
        UpdateChecker checker(options);
        return testing_support::run(checker.check(download));
    }
    // Hidden files are listed too, so a leftover temporary file with a leading dot would also be
    // noticed.
    QStringList cacheFiles() const {
        return QDir(options.downloadFolder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Declared first and therefore destroyed last: the settings file and the download folder lie
    // inside it and outlive the server.
    testing_support::TempFolder folder;
    FakeHttpServer server;
    QByteArray privateKey;
    UpdateChecker::Options options;
    QByteArray payload;
    std::optional<QByteArray> served;  // what the download answers, when not the payload
    // Raw bytes sent in place of the feed built from the fields, for feeds that the fields can't
    // express.
    std::optional<QByteArray> served_feed;
    // The raw signature; the route encodes it as Base64 when it is asked for.
    std::optional<QByteArray> signature;
    QString version = QStringLiteral("0.2.0");
    QString published = QStringLiteral("2026-12-01T09:00:00Z");
    std::optional<qint64> size;
};

// One row of the table. `arrange` runs after the reset and before the check. An empty `message`
// leaves the text unchecked, and `downloaded` stays false for the rows that expect no file.
struct Case {
    const char* name;
    std::function<void(UpdateFeed&)> arrange;
    CheckOutcome::Kind kind;
    QString title;
    QString message;  // a part of the message
    bool downloaded = false;
};

TEST_F(UpdateFeed, EachFeedIsOfferedOrRefusedWithItsMessage) {
    // The two titles tell the stages apart: the first for a feed that is turned down, the second
    // for a package that doesn't match an accepted feed.
    const QString refusedCheck = QStringLiteral("Update-Prüfung fehlgeschlagen");
    const QString refusedDownload = QStringLiteral("Update abgewiesen");
    const std::vector<Case> cases = {
        {"good signature, newer version", [](UpdateFeed& f) { f.sign(); }, CheckOutcome::Kind::available,
         QStringLiteral("Version 0.2.0 ist verfügbar"), QStringLiteral("installiert sie nicht selbst"), true},
        {"equal version", [](UpdateFeed& f) { f.version = QStringLiteral("0.1.0"); f.sign(); }, CheckOutcome::Kind::upToDate,
         QStringLiteral("Du verwendest die neueste Version"), QStringLiteral("0.1.0")},
        {"older version", [](UpdateFeed& f) { f.version = QStringLiteral("0.0.9"); f.sign(); }, CheckOutcome::Kind::upToDate,
         QStringLiteral("Du verwendest die neueste Version"), {}},
        {"0.10.0 is newer than 0.9.0",
         [](UpdateFeed& f) {
             // As text "0.10.0" sorts before "0.9.0"; only a comparison by number, 10 against 9,
             // finds the update.
             f.options.currentVersion = QStringLiteral("0.9.0");
             f.version = QStringLiteral("0.10.0");
             f.sign();
         },
         CheckOutcome::Kind::available, QStringLiteral("Version 0.10.0 ist verfügbar"), {}, true},
        {"no signature", [](UpdateFeed&) {}, CheckOutcome::Kind::refused, refusedCheck, QStringLiteral("Der Update-Feed ist nicht signiert.")},
        {"signed with another key",
         [](UpdateFeed& f) {
             // The feed is intact and the signature well formed, so only the check against the
             // built-in key can refuse it.
             auto other = platform::crypto::generateEd25519();
             f.sign(other->privateKey);
         },
         CheckOutcome::Kind::refused, refusedCheck, QStringLiteral("Die Signatur des Update-Feeds ist ungültig.")},
        {"one bit of the feed flipped",
         [](UpdateFeed& f) {
             // Signing comes before the change, so the signature still covers the untouched bytes.
             f.sign();
             QByteArray flipped = f.feedBytes();
             // '2' is 0x32, and flipping its lowest bit gives 0x33, '3'. The feed stays readable
             // JSON, so the signature has to catch the change. QJsonObject writes its keys sorted,
             // so the first match lies in "url", ahead of "version".
             flipped[flipped.indexOf("0.2.0") + 2] = flipped[flipped.indexOf("0.2.0") + 2] ^ 0x01;  // "0.3.0"
             f.served_feed = flipped;
         },
         CheckOutcome::Kind::refused, refusedCheck, QStringLiteral("Die Signatur des Update-Feeds ist ungültig.")},
        {"older than the last feed accepted",
         [](UpdateFeed& f) {
             // The stored date is 15 hours after the feed's 2026-12-01T09:00:00Z, so a correctly
             // signed feed is refused for its age alone.
             platform::Settings::shared().setString(QString::fromLatin1(app::updates::keys::lastPublished), QStringLiteral("2026-12-02T00:00:00.000Z"));
             f.sign();
         },
         CheckOutcome::Kind::refused, refusedCheck, QStringLiteral("älter als der zuletzt geprüfte")},
        {"download longer than signed",
         [](UpdateFeed& f) {
             // 307215 bytes arrive where 307214 were signed.
             f.served = f.payload + QByteArray("x");
             f.sign();
         },
         CheckOutcome::Kind::refused, refusedDownload, QStringLiteral("nicht die angekündigte Größe")},
        {"download shorter than signed",
         [](UpdateFeed& f) {
             // 307213 bytes arrive, one fewer than signed.
             f.served = f.payload.left(f.payload.size() - 1);
             f.sign();
         },
         CheckOutcome::Kind::refused, refusedDownload, QStringLiteral("nicht die angekündigte Größe")},
        {"download of the signed size with other bytes",
         [](UpdateFeed& f) {
             // One 'q' becomes 'Q' and the length stays 307214, so the size check passes and only
             // the checksum can tell.
             QByteArray other = f.payload;
             other[10] = 'Q';
             f.served = other;
             f.sign();
         },
         CheckOutcome::Kind::refused, refusedDownload, QStringLiteral("Die Prüfsumme der geladenen Datei stimmt nicht")},
        {"no address",
         [](UpdateFeed& f) {
             // The feed itself is valid; the missing address alone decides the outcome. The loop
             // restores the address before the next case.
             f.sign();
             platform::Settings::shared().remove(QString::fromLatin1(app::updates::keys::feedURL));
         },
         CheckOutcome::Kind::refused, QStringLiteral("Keine Update-Adresse eingerichtet"), {}},
        {"an address of blanks",
         [](UpdateFeed& f) {
             // An address of blanks counts as none: same title, and no request is sent.
             f.sign();
             platform::Settings::shared().setString(QString::fromLatin1(app::updates::keys::feedURL), QStringLiteral("   "));
         },
         CheckOutcome::Kind::refused, QStringLiteral("Keine Update-Adresse eingerichtet"), {}},
        {"a build without a key",
         [](UpdateFeed& f) {
             // Only the options change here; the loop puts the key back after the check.
             f.sign();
             f.options.publicKey.clear();
         },
         CheckOutcome::Kind::refused, refusedCheck, QStringLiteral("fehlt der Schlüssel")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case from a clean slate: settings, cache and the feed's fields.
        platform::Settings::shared().remove(QString::fromLatin1(app::updates::keys::lastPublished));
        platform::Settings::shared().setString(QString::fromLatin1(app::updates::keys::feedURL),
                                               server.baseUrl().toString() + QStringLiteral("/feed.json"));
        // A package loaded by an earlier case would otherwise be counted as this one's.
        QDir(options.downloadFolder).removeRecursively();
        options.currentVersion = QStringLiteral("0.1.0");
        // Kept because a case may clear the key, and restored right after the check, so that later
        // cases verify against the real one.
        const QByteArray publicKey = options.publicKey;
        version = QStringLiteral("0.2.0");
        served.reset();
        served_feed.reset();
        signature.reset();
        // The routes stay; forgetting the earlier requests lets the end of the loop ask whether
        // this case sent any.
        server.clearRequests();

        c.arrange(*this);
        const CheckOutcome outcome = check();
        options.publicKey = publicKey;
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.title, c.title);
        if (!c.message.isEmpty()) { EXPECT_TRUE(outcome.message.contains(c.message)) << qPrintable(outcome.message); }
        if (c.downloaded) {
            // An ASSERT, since the file is dereferenced below. It ends the whole test, so the
            // remaining cases would not run.
            ASSERT_TRUE(outcome.file.has_value());
            // The name follows the feed's url and not its version, so the 0.10.0 case expects the
            // 0.2.0 name too. Exactly one entry also means that no temporary file is left beside
            // it.
            EXPECT_EQ(cacheFiles(), QStringList{QStringLiteral("Quillbergcast-0.2.0.tar.gz")});
            QFile file(*outcome.file);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), payload);
            // Nothing downloaded may be run.
            EXPECT_FALSE(file.permissions() & (QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther));
        } else {
            // This covers the up-to-date cases as well: check() asks for a download each time, yet
            // there is nothing newer to load.
            EXPECT_FALSE(outcome.file.has_value());
            // A refused download leaves nothing behind, not even its temporary file.
            EXPECT_TRUE(cacheFiles().isEmpty()) << qPrintable(cacheFiles().join(','));
        }
        // The title picks out the two cases without a usable address; they must end before
        // anything is sent.
        if (c.title == QStringLiteral("Keine Update-Adresse eingerichtet")) { EXPECT_TRUE(server.requests().isEmpty()); }
    }
}

// A validly signed feed older than one accepted before is refused: an old feed must not hide a
// newer version. The same feed again is fine.
TEST_F(UpdateFeed, AReplayedOlderFeedIsRefusedAfterANewerOneWasAccepted) {
    published = QStringLiteral("2026-12-05T09:00:00Z");
    sign();
    EXPECT_EQ(check(false).kind, CheckOutcome::Kind::available);
    // The first check stored this date. The second meets an equal one and passes, so only a
    // strictly older date is refused.
    EXPECT_EQ(check(false).kind, CheckOutcome::Kind::available);

    published = QStringLiteral("2026-11-01T09:00:00Z");
    // 0.1.0 is the installed version: without the replay rule this feed would report "up to date"
    // and hide 0.2.0.
    version = QStringLiteral("0.1.0");
    sign();
    const CheckOutcome replayed = check(false);
    EXPECT_EQ(replayed.kind, CheckOutcome::Kind::refused);
    EXPECT_TRUE(replayed.message.contains(QStringLiteral("älter als der zuletzt geprüfte")));
    // Without downloading, nothing reaches the cache and the package is not requested.
    EXPECT_TRUE(server.requestsTo("/pkg/Quillbergcast-0.2.0.tar.gz").isEmpty());
    EXPECT_TRUE(cacheFiles().isEmpty());
}

// The check's record is written (and flushed) before the check ends, off the main thread; the
// program's own settings read it at once.
TEST_F(UpdateFeed, TheCheckIsOnDiskWhenItEnds) {
    published = QStringLiteral("2026-12-05T09:00:00Z");
    sign();
    ASSERT_EQ(check(false).kind, CheckOutcome::Kind::available);
    // Reading the file directly, without a sync first, shows that the record has reached the disk
    // and not just the settings object.
    QFile file(platform::Settings::shared().fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    // The date is stored with milliseconds: 09:00:00Z in the feed becomes 09:00:00.000Z.
    EXPECT_TRUE(written.contains("lastPublished=2026-12-05T09:00:00.000Z")) << written.constData();
    EXPECT_TRUE(written.contains("lastCheck=")) << written.constData();
    EXPECT_EQ(platform::Settings::shared().string(QString::fromLatin1(app::updates::keys::lastPublished)),
              QStringLiteral("2026-12-05T09:00:00.000Z"));
    EXPECT_TRUE(platform::Settings::shared().string(QString::fromLatin1(app::updates::keys::lastCheck)).has_value());
}

TEST(UpdateVersions, CompareNumberByNumber) {
    using app::updates::compareVersions;
    using app::updates::parseVersion;
    struct Row {
        const char* a;
        const char* b;
        int sign;
    };
    // A missing part counts as zero, so 1.0 equals 1.0.0. The first differing number decides: 3 is
    // below 10 in 1.2.3 against 1.2.10, and 2 beats 1 whatever follows in 1.99.99.
    for (const Row& r : {Row{"0.10.0", "0.9.0", 1}, Row{"1.0", "1.0.0", 0}, Row{"1.2.3", "1.2.10", -1}, Row{"2", "1.99.99", 1},
                         Row{"0.1.0", "0.1.0", 0}}) {
        SCOPED_TRACE(std::string(r.a) + " vs " + r.b);
        const auto a = parseVersion(QString::fromLatin1(r.a));
        const auto b = parseVersion(QString::fromLatin1(r.b));
        ASSERT_TRUE(a && b);
        const int c = compareVersions(*a, *b);
        // Reduces the result to -1, 0 or 1, so compareVersions is held to its sign and not to a
        // particular value.
        EXPECT_EQ((c > 0) - (c < 0), r.sign);
    }
    // An empty part, a letter, a prefix, a suffix or a leading blank makes the whole version
    // unreadable; no part of it is salvaged.
    for (const char* bad : {"", "1..2", "1.a", "v1.0", "1.0-beta", " 1.0"}) EXPECT_FALSE(parseVersion(QString::fromLatin1(bad))) << bad;
}

TEST(UpdateFeedSizes, TheSizeIsAWholeNumberThatFitsOrTheFeedIsRefused) {
    struct Row {
        const char* size;  // as written in the feed
        // Zero can stand for refusal because a size of 0 is itself refused.
        qint64 read;       // 0: the feed is refused
    };
    // The rows sit on the edges. 9007199254740993 is 2^53 + 1, which a double would round to
    // ...992. 9223372036854775807 is the largest qint64, and one more is refused rather than
    // wrapped or clamped. 1e3 is accepted as the whole number 1000, while a number in quotes is
    // not.
    const Row rows[] = {
        {"123456", 123456},
        {"1", 1},
        {"1e3", 1000},
        {"4294967296", 4294967296LL},
        {"9007199254740993", 9007199254740993LL},  // beyond a double's whole numbers, still exact
        {"9223372036854775807", 9223372036854775807LL},
        {"9223372036854775808", 0},
        {"18446744073709551616", 0},
        {"1e19", 0},
        {"1e308", 0},
        {"-9223372036854775808", 0},
        {"0", 0},
        {"-1", 0},
        {"1.5", 0},
        {"\"123\"", 0},
        {"true", 0},
        {"null", 0},
        {"[1]", 0},
    };
    const QUrl feedURL(QStringLiteral("https://example.org/updates/feed.json"));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.size);
        // Assembled as text so that each spelling of the number reaches the parser unchanged;
        // QJsonDocument would write it its own way.
        const QByteArray json = QByteArray(R"({"version":"0.2.0","published":"2026-12-01T09:00:00Z","url":"pkg/Q-0.2.0.tar.gz","size":)") +
                                r.size + R"(,"sha256":")" + QByteArray(64, 'a') + R"("})";
        const auto feed = app::updates::parseFeed(json, feedURL);
        if (r.read == 0) {
            EXPECT_FALSE(feed.has_value());
        } else {
            ASSERT_TRUE(feed.has_value());
            EXPECT_EQ(feed->size, r.read);
        }
    }
}

// A feed and a large signed download from a server of their own on loopback, on a thread of its
// own: the download goes to its file piece by piece, never into memory whole.
class HostileUpdateServer : public ::testing::Test {
public:
    static constexpr qint64 kMiB = 1024 * 1024;
    // No server is started here and no address stored: a test calls publish(), builds its server
    // from the resulting feed and signature, and then calls point().
    void SetUp() override {
        platform::Settings::useFile(folder.file(QStringLiteral("settings.ini")));
        const auto pair = platform::crypto::generateEd25519();
        privateKey = key(pair, true);
        options.publicKey = key(pair, false);
        options.currentVersion = QStringLiteral("0.1.0");
        options.downloadFolder = folder.file(QStringLiteral("cache/updates"));
    }
    // The feed of a package of `size` bytes of `unit`, repeated, and its signature.
    void publish(qint64 size, const QByteArray& unit) {
        // The package is hashed block by block and never built whole, which would spoil the memory
        // measurement of the large download.
        platform::crypto::Hasher hasher;
        QByteArray block;
        while (block.size() < 4 * kMiB) block += unit;
        for (qint64 at = 0; at < size;) {
            // The block holds whole units, so every block starts at the start of a unit and the
            // hash equals that of one endless repetition. With the 28-byte unit a block is 4194316
            // bytes; 256 MiB + 12345 takes 64 of them and a last piece of 11577.
            const qint64 n = std::min<qint64>(size - at, block.size() - block.size() % unit.size());
            hasher.add(QByteArrayView(block.constData(), n));
            at += n;
        }
        feed = QJsonDocument(QJsonObject{{"version", "0.2.0"}, {"published", "2026-12-01T09:00:00Z"}, {"url", "pkg/Quillbergcast-0.2.0.tar.gz"},
                                         {"size", size}, {"sha256", QString::fromLatin1(hasher.finish().toHex())}})
                   .toJson(QJsonDocument::Compact);
        auto s = testing_support::ed25519Sign(privateKey, feed);
        ASSERT_TRUE(s.ok());
        // Encoded here already, as the server sends these bytes as they are.
        signature = s->toBase64();
    }
    void point(const testing_support::HostileHttpServer& server) {
        platform::Settings::shared().setString(QString::fromLatin1(app::updates::keys::feedURL),
                                               server.baseUrl().toString() + QStringLiteral("/feed.json"));
    }

    testing_support::TempFolder folder;
    QByteArray privateKey;
    UpdateChecker::Options options;
    QByteArray feed;
    QByteArray signature;
};

TEST_F(HostileUpdateServer, ALargeSignedDownloadGoesToItsFilePieceByPiece) {
    using testing_support::HostileHttpServer;
    // The odd remainder makes the package end in the middle of a block and of a unit.
    const qint64 size = 256 * kMiB + 12345;
    const QByteArray unit = "Quillbergcast-Paket 0.2.0 / ";
    publish(size, unit);
    // The handler gets copies of feed and signature, as it runs on the server's thread and should
    // not reach into the fixture.
    HostileHttpServer server([feed = feed, signature = signature, size, unit](const QByteArray&, const QByteArray& path) {
        HostileHttpServer::Answer a;
        if (path == "/feed.json") a.prefix = feed;
        else if (path == "/feed.json.sig") a.prefix = signature;
        else if (path == "/pkg/Quillbergcast-0.2.0.tar.gz") {
            a.headers = {{"Content-Type", "application/gzip"}};
            // Unit and length must be the ones given to publish(), or the checksum would refuse
            // the download.
            a.fill = unit;
            a.fillBytes = size;
        } else a.status = 404;
        return a;
    });
    point(server);
    // The peak is reset before the baseline is read, so the growth below covers the check and not
    // the hashing in publish().
    testing_support::resetPeakResident();
    const long before = testing_support::residentKiB();
    testing_support::MainThreadWatch watch;
    UpdateChecker checker(options);
    const CheckOutcome outcome = testing_support::run(checker.check(true));
    const long grownMiB = (testing_support::peakResidentKiB() - before) / 1024;
    std::cout << "256 MiB update: longest main-thread gap " << watch.longestGapMs() << " ms, peak +" << grownMiB << " MiB\n";
    ASSERT_EQ(outcome.kind, CheckOutcome::Kind::available) << outcome.message.toStdString();
    ASSERT_TRUE(outcome.file.has_value());
    EXPECT_EQ(QFileInfo(*outcome.file).size(), size);
    // The limit is a quarter of the package's 256 MiB: a download kept whole in memory would go
    // far beyond it.
    EXPECT_LT(grownMiB, 64) << "the download was held in memory";
}

TEST_F(HostileUpdateServer, ATrickledFeedEndsAtItsDeadline) {
    using testing_support::HostileHttpServer;
    publish(1000, "x");
    // Every path gets the same slow answer, which is enough because the check should never get
    // past the feed.
    HostileHttpServer server([feed = feed](const QByteArray&, const QByteArray&) {
        HostileHttpServer::Answer a;
        a.prefix = feed;
        a.trickleMs = 2000;  // well within the 30 seconds the request may go without data
        return a;
    });
    point(server);
    // Set before the checker is built from the options. Data that keeps trickling in never trips
    // the limit on silence, so only this deadline on the whole answer can end the check.
    options.feedDeadline = std::chrono::seconds(3);
    UpdateChecker checker(options);
    QElapsedTimer clock;
    clock.start();
    const CheckOutcome outcome = testing_support::run(checker.check(false));
    EXPECT_EQ(outcome.kind, CheckOutcome::Kind::refused);
    EXPECT_TRUE(outcome.message.contains(QStringLiteral("die Antwort kam nicht innerhalb von 3 Sekunden"))) << outcome.message.toStdString();
    // Ten seconds leaves room for a slow machine and still lies well below the 30-second limit on
    // silence, which therefore can't be what ended it.
    EXPECT_LT(clock.elapsed(), 10000);
    // The shortened deadline belongs to this test; the default stays pinned at a minute.
    EXPECT_EQ(UpdateChecker::Options().feedDeadline, std::chrono::seconds(60));
}

// The person's check shows its outcome; a downloaded update's box opens its folder, and the file
// is only offered.
TEST_F(UpdateFeed, TheDownloadedUpdateIsOfferedByOpeningItsFolder) {
    sign();
    app::updates::UpdateController controller(options);
    QList<QUrl> opened;
    // Records the address instead of opening a real file manager.
    controller.setFolderOpener([&](const QUrl& url) { opened.append(url); });
    QWidget window;
    window.show();
    std::optional<CheckOutcome> shown;
    QObject::connect(&controller, &app::updates::UpdateController::outcomeShown, &controller, [&](const CheckOutcome& o) { shown = o; });
    controller.checkForUpdates(&window);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return shown.has_value(); }));
    QMessageBox* box = controller.outcomeBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Version 0.2.0 ist verfügbar"));
    QAbstractButton* open = nullptr;
    for (QAbstractButton* b : box->buttons())
        if (b->text() == QStringLiteral("Ordner öffnen")) open = b;
    ASSERT_NE(open, nullptr);
    open->click();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !opened.isEmpty(); }));
    // One single opening, and of the folder: the package itself is never handed to the desktop.
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(QDir(options.downloadFolder).absolutePath())});

    // With no address, the check says so.
    platform::Settings::shared().remove(QString::fromLatin1(app::updates::keys::feedURL));
    // Without the reset the wait below would be satisfied at once by the first check's outcome.
    shown.reset();
    controller.checkForUpdates(&window);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return shown.has_value(); }));
    ASSERT_NE(controller.outcomeBox(), nullptr);
    EXPECT_EQ(controller.outcomeBox()->text(), QStringLiteral("Keine Update-Adresse eingerichtet"));
    controller.outcomeBox()->close();
}

// The daily check speaks only of a newer version, and offers to load it when automatic loading
// is off; switched off, it asks nothing at all.
TEST_F(UpdateFeed, TheAutomaticCheckSpeaksOnlyOfANewerVersion) {
    app::updates::UpdateController controller(options);
    QWidget window;
    window.show();
    // Yields an empty text while no box exists, so the wait below can poll it from the start.
    const auto boxText = [&] { return controller.outcomeBox() ? controller.outcomeBox()->text() : QString(); };

    controller.setAutomaticallyChecks(false);
    sign();
    controller.checkAutomatically(&window);
    // Time for a wrongly started request to arrive; an immediate look would pass in any case.
    QTest::qWait(100);
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(controller.outcomeBox(), nullptr);

    controller.setAutomaticallyChecks(true);
    version = QStringLiteral("0.1.0");
    sign();
    controller.checkAutomatically(&window);
    // "Not checking" would also hold for a check that never ran; the request for the signature
    // shows that this one got as far as the feed.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !controller.checker().isChecking() && !server.requestsTo("/feed.json.sig").isEmpty(); }));
    QTest::qWait(50);
    EXPECT_EQ(controller.outcomeBox(), nullptr) << "an up-to-date program hears nothing";

    version = QStringLiteral("0.2.0");
    // Later than the feed accepted just before, so the replay rule lets it through.
    published = QStringLiteral("2026-12-02T09:00:00Z");
    sign();
    controller.setAutomaticallyDownloads(false);
    controller.checkAutomatically(&window);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return boxText() == QStringLiteral("Version 0.2.0 ist verfügbar"); }));
    // With automatic loading off, the box appears on the strength of the feed alone.
    EXPECT_TRUE(server.requestsTo("/pkg/Quillbergcast-0.2.0.tar.gz").isEmpty());
    EXPECT_TRUE(cacheFiles().isEmpty());
    QAbstractButton* load = nullptr;
    for (QAbstractButton* b : controller.outcomeBox()->buttons())
        if (b->text() == QStringLiteral("Laden")) load = b;
    ASSERT_NE(load, nullptr);
    load->click();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return cacheFiles() == QStringList{QStringLiteral("Quillbergcast-0.2.0.tar.gz")}; }));
    // The file can appear before the check is over, so the test also waits for the checker to
    // finish and for the box it then closes.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !controller.checker().isChecking() && controller.outcomeBox(); }));
    controller.outcomeBox()->close();
}

}  // namespace
