#pragma once
// The request as the router sees it: the record the server fills and the parsers of its bodies
// read. It stands below both, so that neither includes the other's headers for it.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <memory>
#include <optional>

namespace multipart {
class StagedMultipartForm;
}

namespace server {

// Header names are lower-cased; the map always holds the request target under kTargetHeader.
using HTTPHeaderMap = QMap<QString, QString>;

struct HTTPRequest {
    QString method;                     // first token of the request line, as sent
    QString path;                       // the request target as sent, query included
    HTTPHeaderMap headers;              // lower-cased names, trimmed values
    QByteArray body;                    // empty for a staged large upload
    std::optional<QString> bodyFilePath; // the staged body file of a large upload
    // A staged multipart body parsed as it arrived (server/multipart/streaming_parser.h).
    std::shared_ptr<const multipart::StagedMultipartForm> stagedForm;
    bool usesUploadSlot = false;        // holds one of the large-upload slots

    // The value of a header by its lower-case name, or absent.
    std::optional<QString> header(const QString& lowerCaseName) const {
        auto it = headers.constFind(lowerCaseName);
        if (it == headers.constEnd()) return std::nullopt;
        return it.value();
    }
};

}  // namespace server
