#include "backup/archive/export_pipeline.h"

#include "platform/cipher.h"
#include "platform/files.h"
#include "platform/zip/crc32.h"
#include "platform/failures.h"

#include <QFile>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

namespace backup::archive {

namespace {

using Kind = ArchiveError::Kind;
using platform::crypto::kGcmNonceBytes;
using platform::crypto::kGcmTagBytes;

constexpr qint64 kRecordCapacity = kGcmNonceBytes + kChunkSize + kGcmTagBytes;
// Written pages are handed to the disk every so many bytes, so that the flush at the end finds
// little left to do and the disk works while the pipeline still reads and seals.
constexpr qint64 kWritebackStep = qint64(32) << 20;

struct Record {
    std::unique_ptr<char[]> bytes = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(kRecordCapacity));
    qint64 index = 0;
    qint64 length = 0;  // of the plaintext
    quint32 crc = 0;    // of the sealed record: nonce, ciphertext and tag
    bool sealed = false;
    char* text() { return bytes.get() + kGcmNonceBytes; }
    qint64 sealedBytes() const { return kGcmNonceBytes + length + kGcmTagBytes; }
};

// A piece of an entry to hash, or (with `record` set) the end of a record's pieces.
struct Piece {
    size_t entry = 0;
    const char* data = nullptr;
    qsizetype length = 0;
    Record* record = nullptr;
};

QString percentText(qint64 done, qint64 total) {
    const auto percent = static_cast<qint64>(std::trunc(100.0 * static_cast<double>(done) / static_cast<double>(total)));
    return QStringLiteral("Verschlüssele Archiv … ") + QString::number(percent) + QStringLiteral(" %");
}

QString errnoText(int error) { return platform::failures::systemText(error); }

}  // namespace

struct ExportPipeline::State {
    explicit State(std::vector<platform::crypto::Hasher>& h) : hashers(h) {}

    std::vector<platform::crypto::Hasher>& hashers;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::unique_ptr<Record>> records;
    std::deque<Record*> free;
    std::deque<Piece> toHash;
    qint64 handed = 0;  // pieces handed to the hashing thread
    qint64 hashed = 0;
    std::deque<Record*> toSeal;
    std::deque<Record*> toWrite;  // in record order
    std::optional<ArchiveError> failure;
    bool stopping = false;

    // The first failure stops every stage; later ones are consequences.
    void failWith(ArchiveError error) {
        std::lock_guard guard(lock);
        if (!failure) failure = std::move(error);
        changed.notify_all();
    }

    void hashLoop() {
        std::unique_lock guard(lock);
        for (;;) {
            changed.wait(guard, [&] { return failure || stopping || !toHash.empty(); });
            if (failure || toHash.empty()) return;
            const Piece piece = toHash.front();
            toHash.pop_front();
            if (piece.record) {
                toSeal.push_back(piece.record);
                changed.notify_all();
                continue;
            }
            guard.unlock();
            hashers[piece.entry].add(QByteArrayView(piece.data, piece.length));
            guard.lock();
            ++hashed;
            if (hashed == handed) changed.notify_all();
        }
    }

    void sealLoop(const platform::crypto::SecretBytes& key, const QUuid& archiveID, qint64 plaintextBytes) {
        std::unique_lock guard(lock);
        for (;;) {
            changed.wait(guard, [&] { return failure || stopping || !toSeal.empty(); });
            if (failure || toSeal.empty()) return;
            Record* record = toSeal.front();
            toSeal.pop_front();
            guard.unlock();
            const std::optional<ArchiveError> error = seal(*record, key, archiveID, plaintextBytes);
            if (!error) record->crc = platform::zip::crc32(0, record->bytes.get(), record->sealedBytes());
            guard.lock();
            if (error) {
                if (!failure) failure = *error;
                changed.notify_all();
                return;
            }
            record->sealed = true;
            changed.notify_all();
        }
    }

    static std::optional<ArchiveError> seal(Record& record, const platform::crypto::SecretBytes& key, const QUuid& archiveID,
                                            qint64 plaintextBytes) {
        auto nonce = platform::crypto::randomBytes(kGcmNonceBytes);
        if (!nonce) return ArchiveError(Kind::keyDerivationFailed);
        std::memcpy(record.bytes.get(), nonce->constData(), kGcmNonceBytes);
        const QByteArray aad = chunkAssociatedData(archiveID, record.index, kChunkSize, plaintextBytes);
        if (auto s = platform::crypto::aes256GcmSeal(key, *nonce, aad, QByteArrayView(record.text(), record.length), record.text()); !s) {
            return ArchiveError::from(s.error());
        }
        return std::nullopt;
    }

    // The outer ZIP: everything of the stream but "payload.enc", which is the sealed records.
    std::optional<ArchiveError> writeLoop(int fd, const QString& path, platform::zip::StoredZipStream& outer, qint64 chunkCount,
                                          qint64 plaintextBytes, const Progress& progress) {
        qint64 written = 0;
        qint64 handedToDisk = 0;
        auto put = [&](const char* data, qint64 length) -> std::optional<ArchiveError> {
            if (!platform::files::writeAll(fd, data, length)) {
                return ArchiveError::passed(QStringLiteral("Das ZIP-Archiv %1 kann nicht geschrieben werden: %2").arg(path, errnoText(errno)));
            }
            written += length;
            if (written - handedToDisk >= kWritebackStep) {
                // Only a hint to start writing back: the flush after the pipeline is what counts.
                (void)::sync_file_range(fd, handedToDisk, written - handedToDisk, SYNC_FILE_RANGE_WRITE);
                handedToDisk = written;
            }
            return std::nullopt;
        };
        QByteArray buffer(64 * 1024, Qt::Uninitialized);
        auto drain = [&]() -> std::optional<ArchiveError> {
            for (;;) {
                auto n = outer.read(buffer.data(), buffer.size());
                if (!n) return ArchiveError::from(n.error());
                if (*n == 0) return std::nullopt;
                if (auto e = put(buffer.constData(), *n)) return e;
            }
        };
        if (auto e = drain()) return e;
        if (!outer.atPassThrough()) return ArchiveError::passed(QStringLiteral("Der ZIP-Datenstrom des Archivs ist unvollständig."));
        quint32 crc = 0;
        for (qint64 index = 0; index < chunkCount; ++index) {
            Record* record = nullptr;
            {
                std::unique_lock guard(lock);
                changed.wait(guard, [&] { return failure || (!toWrite.empty() && toWrite.front()->sealed); });
                if (failure) return std::nullopt;
                record = toWrite.front();
                toWrite.pop_front();
            }
            if (auto e = put(record->bytes.get(), record->sealedBytes())) return e;
            crc = platform::zip::crc32Combine(crc, record->crc, record->sealedBytes());
            {
                std::lock_guard guard(lock);
                record->sealed = false;
                free.push_back(record);
                changed.notify_all();
            }
            const qint64 done = index + 1;
            if (progress && (done % 16 == 0 || done == chunkCount)) progress(percentText(std::min(plaintextBytes, done * kChunkSize), plaintextBytes));
        }
        if (auto s = outer.passedThrough(crc); !s) return ArchiveError::from(s.error());
        return drain();
    }
};

ExportPipeline::ExportPipeline(std::vector<platform::crypto::Hasher>& hashers) : d(std::make_unique<State>(hashers)) {}

ExportPipeline::~ExportPipeline() = default;

void ExportPipeline::hashLater(size_t entry, QByteArrayView piece) {
    if (piece.isEmpty()) return;
    std::lock_guard guard(d->lock);
    d->toHash.push_back({entry, piece.data(), piece.size(), nullptr});
    ++d->handed;
    d->changed.notify_all();
}

bool ExportPipeline::waitUntilHashed() {
    std::unique_lock guard(d->lock);
    d->changed.wait(guard, [&] { return d->failure || d->hashed == d->handed; });
    return !d->failure;
}

Status ExportPipeline::run(platform::zip::StoredZipStream& payload, const platform::crypto::SecretBytes& key, const QUuid& archiveID,
                           qint64 plaintextBytes, const Output& output, const Progress& progress) {
    State& s = *d;
    const qint64 chunkCount = chunkCountFor(plaintextBytes);
    // Sealing runs at a few GB/s per thread; the rest of the machine keeps its cores.
    const int sealers = std::clamp(QThread::idealThreadCount() / 2, 1, 4);
    const qint64 inFlight = std::min<qint64>(chunkCount, sealers + 4);
    for (qint64 i = 0; i < inFlight; ++i) {
        s.records.push_back(std::make_unique<Record>());
        s.free.push_back(s.records.back().get());
    }

    platform::zip::StoredZipStream outer;
    if (auto t = outer.addDeferred(QStringLiteral("manifest.json"), output.outerManifest.size(),
                                   [text = output.outerManifest] { return platform::Expected<QByteArray>(text); });
        !t) {
        return ArchiveError::from(t.error());
    }
    if (auto t = outer.addPassThrough(QStringLiteral("payload.enc"), output.encryptedBytes); !t) return ArchiveError::from(t.error());
    auto fd = platform::files::createExclusive(output.path, 0600);
    if (!fd) return ArchiveError::from(fd.error());

    std::vector<std::thread> threads;
    threads.emplace_back([&s] { s.hashLoop(); });
    for (int i = 0; i < sealers; ++i) threads.emplace_back([&] { s.sealLoop(key, archiveID, plaintextBytes); });
    std::thread writer([&] {
        if (auto e = s.writeLoop(*fd, output.path, outer, chunkCount, plaintextBytes, progress)) s.failWith(std::move(*e));
    });

    // Reading: record after record of the payload straight into a free buffer.
    for (qint64 index = 0; index < chunkCount; ++index) {
        Record* record = nullptr;
        {
            std::unique_lock guard(s.lock);
            s.changed.wait(guard, [&] { return s.failure || !s.free.empty(); });
            if (s.failure) break;
            record = s.free.front();
            s.free.pop_front();
        }
        record->index = index;
        record->length = chunkPlaintextBytes(index, plaintextBytes);
        std::optional<ArchiveError> error;
        for (qint64 got = 0; got < record->length && !error;) {
            auto n = payload.read(record->text() + got, static_cast<qsizetype>(record->length - got));
            if (!n) error = ArchiveError::from(n.error());
            else if (*n == 0) error = ArchiveError(Kind::payloadTruncated);
            else got += *n;
        }
        if (error) {
            s.failWith(std::move(*error));
            break;
        }
        std::lock_guard guard(s.lock);
        s.toHash.push_back({0, nullptr, 0, record});
        s.toWrite.push_back(record);
        s.changed.notify_all();
    }

    writer.join();
    {
        std::lock_guard guard(s.lock);
        s.stopping = true;
        s.changed.notify_all();
    }
    for (std::thread& t : threads) t.join();
    const bool closed = ::close(*fd) == 0;
    if (s.failure) return *s.failure;
    if (!closed) return ArchiveError::passed(QStringLiteral("Das ZIP-Archiv %1 kann nicht geschrieben werden: %2").arg(output.path, errnoText(errno)));
    return {};
}

}  // namespace backup::archive
