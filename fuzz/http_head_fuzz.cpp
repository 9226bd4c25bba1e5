// Request heads from the network: the parser must never crash, and what it accepts must hold
// together (the target entry present, no transfer encoding, every name lower case).

#include "server/http_request.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)server::findHeaderTerminator(bytes);
    QString method;
    const auto headers = server::parseRequestHead(bytes, &method);
    if (!headers) return 0;
    if (!headers->contains(QString::fromLatin1(server::kTargetHeader))) std::abort();
    if (headers->contains(QStringLiteral("transfer-encoding"))) std::abort();
    for (auto it = headers->cbegin(); it != headers->cend(); ++it) {
        if (it.key() != it.key().toLower()) std::abort();
    }
    if (method.isEmpty()) std::abort();
    (void)server::parseContentLength(headers->value(QStringLiteral("content-length"), QStringLiteral("0")));
    (void)server::isLargeUploadRequest(method, headers->value(QString::fromLatin1(server::kTargetHeader)), *headers);
    return 0;
}
