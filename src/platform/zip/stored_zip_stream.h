#pragma once
// A ZIP archive of stored entries produced as a stream of bytes, front to back, for a consumer
// that cannot seek back (one that encrypts the archive as it is made). Each entry's CRC-32 and
// sizes follow its data in a data descriptor, and every size is known when the entry is added,
// so the length of the whole stream is known before its first byte. Names are flagged as UTF-8;
// ZIP64 records appear where sizes, offsets or the entry count need them.

#include "platform/result.h"
#include "platform/zip/watched_file.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace platform::zip {

class StoredZipStream {
public:
    // Pieces of a file entry as they pass.
    using Observer = std::function<void(QByteArrayView piece)>;
    // An entry's bytes, built when the stream reaches it.
    using Deferred = std::function<Expected<QByteArray>()>;

    StoredZipStream() = default;
    StoredZipStream(const StoredZipStream&) = delete;
    StoredZipStream& operator=(const StoredZipStream&) = delete;

    // Entries are added before the first read, in the order they are to appear.
    // A regular file (no link followed), which must keep its size and time until it has passed.
    Status addFile(const QString& name, const QString& path, Observer observe = {});
    // Exactly `size` bytes, built when the stream reaches the entry; other lengths fail the stream.
    Status addDeferred(const QString& name, qint64 size, Deferred build);
    // Exactly `size` bytes that the consumer puts in place itself (bytes made on other threads,
    // written without passing through the stream): read() stops before them, and passedThrough()
    // with their CRC-32 moves the stream on behind them.
    Status addPassThrough(const QString& name, qint64 size);

    // The length of the whole stream.
    qint64 size() const;
    // Up to `capacity` next bytes; fewer only at the end, 0 once it is reached. A failure (a file
    // that changed, a deferred entry of another length) ends the stream: every later call fails.
    Expected<qsizetype> read(char* into, qsizetype capacity);
    // True when read() has stopped before the bytes of a pass-through entry (it returns 0 there
    // until passedThrough() is called).
    bool atPassThrough() const;
    // The consumer has put the pass-through entry's bytes in place; `crc` is their CRC-32.
    Status passedThrough(quint32 crc);

private:
    struct Entry {
        QByteArray name;  // UTF-8
        std::optional<WatchedFile> file;
        Observer observe;
        Deferred build;
        QByteArray built;
        bool passThrough = false;
        qint64 size = 0;
        qint64 offset = 0;  // of the local header
        quint16 dosTime = 0;
        quint16 dosDate = 0;
        quint32 crc = 0;
        bool isZip64() const;
    };
    enum class Phase { Header, Data, Descriptor, Directory, Done };

    Status add(Entry entry);
    qint64 directorySize() const;
    QByteArray localHeader(const Entry& e) const;
    QByteArray descriptor(const Entry& e) const;
    QByteArray directory() const;
    Expected<qsizetype> readData(Entry& e, char* into, qsizetype capacity);

    std::vector<Entry> m_entries;
    qint64 m_dataEnd = 0;  // where the central directory begins
    bool m_started = false;
    std::optional<Error> m_failure;
    size_t m_current = 0;
    Phase m_phase = Phase::Header;
    QByteArray m_pending;  // bytes of a header, descriptor or the directory being handed out
    qsizetype m_pendingOffset = 0;
    qint64 m_dataDone = 0;  // of the current entry
    qint64 m_produced = 0;
};

}  // namespace platform::zip
