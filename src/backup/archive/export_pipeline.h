#pragma once
// The export's last stage as a pipeline: the payload ZIP is read record by record on the calling
// thread (its CRC-32s taken there as the bytes arrive), the file pieces are hashed with SHA-256 on
// a thread of their own, the records are sealed on a few threads, and one thread writes the outer
// ZIP with the sealed records in order. Every stage has its own thread and they meet in bounded
// queues: a fixed set of record buffers goes round, so memory stays the same whatever the data
// set's size, and a stage that falls behind holds up the others instead of piling up bytes.

#include "backup/archive/format.h"
#include "platform/crypto.h"
#include "platform/zip/stored_zip_stream.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUuid>
#include <memory>
#include <vector>

namespace backup::archive {

class ExportPipeline {
public:
    // One hasher per payload entry; hashLater(i, ...) feeds hasher i.
    explicit ExportPipeline(std::vector<platform::crypto::Hasher>& hashers);
    ~ExportPipeline();
    ExportPipeline(const ExportPipeline&) = delete;
    ExportPipeline& operator=(const ExportPipeline&) = delete;

    // The observer of payload entry `entry`: `piece` lies in a record buffer and stays there until
    // it has been hashed (the record is sealed only afterwards).
    void hashLater(size_t entry, QByteArrayView piece);
    // Blocks until every piece handed over so far is hashed (the payload manifest needs all
    // digests); false when the pipeline has failed meanwhile.
    bool waitUntilHashed();

    struct Output {
        QString path;               // the new file, created here exclusively with 0600
        QByteArray outerManifest;   // the outer "manifest.json"
        qint64 encryptedBytes = 0;  // the length of "payload.enc"
    };
    // Runs the whole pipeline: `payload` (exactly `plaintextBytes` long) sealed under `key` in
    // records bound to `archiveID`, written as "payload.enc" behind the outer manifest. Progress
    // texts come from the pipeline's threads one at a time. The file is written, not yet flushed;
    // on failure the caller removes it.
    Status run(platform::zip::StoredZipStream& payload, const platform::crypto::SecretBytes& key, const QUuid& archiveID,
               qint64 plaintextBytes, const Output& output, const Progress& progress);

private:
    struct State;
    std::unique_ptr<State> d;
};

}  // namespace backup::archive
