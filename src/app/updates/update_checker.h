#pragma once
// The update checker. The program looks for new versions in a JSON feed at the address the
// person set (`updates/feedURL`), beside a detached Ed25519 signature at the same address with
// ".sig" appended; the signature is checked against a public key compiled into the program
// before anything of the feed is believed. The feed names the newest version, its notes, a
// download address, the file's size and its SHA-256, and when it was published:
//
//   {"version": "0.2.0", "published": "2026-12-01T09:00:00Z", "notes": "…",
//    "url": "Quillbergcast-0.2.0.tar.gz", "size": 123456, "sha256": "<64 hex digits>"}
//
// A feed published before the last one accepted is refused (an old, validly signed feed must not
// hide a newer version). Versions compare number by number ("0.10.0" is newer than "0.9.0"). A
// newer version is downloaded into the cache folder under a temporary name, checked for its size
// and then its hash, and only then renamed; a file that does not match is deleted. Nothing
// downloaded is ever run or installed: the person installs it.
//
// Bound to the main thread.

#include "app/updates/update_feed.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>

namespace app::updates {

namespace keys {
inline constexpr const char* feedURL = "updates/feedURL";
inline constexpr const char* automaticallyChecks = "updates/automaticallyChecks";
inline constexpr const char* automaticallyDownloads = "updates/automaticallyDownloads";
// The `published` time of the newest feed accepted, and when the last check ran.
inline constexpr const char* lastPublished = "updates/lastPublished";
inline constexpr const char* lastCheck = "updates/lastCheck";
}  // namespace keys

// The program's version, from the build.
QString applicationVersion();
// The public key the feed's signature is checked with (raw 32 bytes); empty in a build without
// one, which then accepts no feed.
QByteArray compiledPublicKey();

struct CheckOutcome {
    enum class Kind { upToDate, available, refused };
    Kind kind = Kind::refused;
    QString title;
    QString message;
    std::optional<FeedEntry> feed;
    // The verified download, when one was made.
    std::optional<QString> file;
};

struct CheckerOptions {
    QByteArray publicKey = compiledPublicKey();
    QString currentVersion = applicationVersion();
    // Where downloads go; the cache folder's "updates" by default.
    QString downloadFolder;
    // No update is larger than this.
    qint64 largestDownload = qint64(4) << 30;
    // The feed and its signature are each fetched within this time, however slowly the server
    // keeps sending (besides the time-out while nothing arrives). The download has no such bound:
    // a large file on a slow line may take long, and it cannot grow past its signed size.
    std::chrono::milliseconds feedDeadline{std::chrono::seconds(60)};
};

class UpdateChecker : public QObject {
    Q_OBJECT
public:
    using Options = CheckerOptions;
    explicit UpdateChecker(Options options = {}, QObject* parent = nullptr);

    // Fetches and verifies the feed; with `download`, a newer version is also downloaded and
    // verified. Records the check's time and the feed's publication once it has been accepted.
    QCoro::Task<CheckOutcome> check(bool download);
    bool isChecking() const { return m_checking; }

    const Options& options() const { return m_options; }

private:
    QCoro::Task<CheckOutcome> download(FeedEntry feed);

    Options m_options;
    bool m_checking = false;
};

}  // namespace app::updates
