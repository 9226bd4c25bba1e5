// Multipart bodies from the network, parsed in memory, from a staged file and as they arrive in
// pieces. The first line of the input is the boundary. No variant may crash, a staged parse must
// leave its part files inside the staging folder with the sizes it reports, and the parse as the
// body arrives (in pieces whose sizes the body's own bytes pick) must give exactly the staged
// parse's form or error.

#include "server/multipart/multipart_parser.h"
#include "server/multipart/streaming_parser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype newline = input.indexOf('\n');
    const QByteArray boundary = newline < 0 ? QByteArray("XyZ") : input.left(newline);
    const QByteArray body = newline < 0 ? input : input.mid(newline + 1);

    server::HTTPRequest request;
    request.method = QStringLiteral("POST");
    request.path = QStringLiteral("/api/v1/recordings");
    request.headers.insert(QStringLiteral("content-type"), QStringLiteral("multipart/form-data; boundary=") + QString::fromUtf8(boundary));
    request.body = body;
    (void)parseMultipartBody(request);

    static QTemporaryDir root;
    QDir folder(root.path());
    const QString staging = root.path() + QStringLiteral("/request-body");
    QFile file(staging);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    file.write(body);
    file.close();
    server::HTTPRequest staged = request;
    staged.body.clear();
    staged.bodyFilePath = staging;
    const auto form = parseStagedMultipartBody(staged, staging);

    const auto delimiter = multipart::delimiterFromContentType(request.header(QStringLiteral("content-type")));
    if (delimiter) {
        multipart::StreamingParser streaming(*delimiter);
        qsizetype at = 0;
        for (qsizetype i = 0; at < body.size(); ++i) {
            const qsizetype piece = 1 + static_cast<unsigned char>(body.at(i % body.size())) % 37;
            const qsizetype n = std::min(piece, body.size() - at);
            streaming.feed(body.constData() + at, n);
            at += n;
        }
        const auto streamed = streaming.finish();
        // A head too long to hold leaves the parse to the staged parser: nothing to compare.
        const bool gaveUp = streamed.ok() && streamed->gaveUp;
        if (!gaveUp && form.ok() != streamed.ok()) std::abort();
        if (!gaveUp && !form.ok() && (form.errorMessage() != streamed.errorMessage() || form.error().code != streamed.error().code)) std::abort();
        if (!gaveUp && form.ok()) {
            if (form->fields != streamed->form.fields || form->files.keys() != streamed->form.files.keys()) std::abort();
            for (auto it = form->files.cbegin(); it != form->files.cend(); ++it) {
                const records::MultipartFile& other = streamed->form.files.value(it.key());
                if (it->filename != other.filename || it->contentType != other.contentType) std::abort();
                if (!it->filePath && it->data != other.data) std::abort();
            }
        }
    }
    if (form) {
        for (const records::MultipartFile& part : form->files) {
            if (!part.filePath) continue;
            if (QFileInfo(*part.filePath).absolutePath() != QFileInfo(root.path()).absoluteFilePath()) std::abort();
            if (part.fileSize() <= multipart::kLargestInMemoryPart) std::abort();
        }
    }
    for (const QString& name : folder.entryList({QStringLiteral("part-*")}, QDir::Files)) folder.remove(name);
    return 0;
}
