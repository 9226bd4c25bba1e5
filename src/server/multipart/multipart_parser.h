#pragma once
// "multipart/form-data" bodies: text fields by part name and file parts by part name.
//
// Two variants: the in-memory one works on a body held in memory (at most 16 MiB) and keeps
// everything in memory; the staged one works on the staged body file, caps text fields at 1 MiB
// and writes file parts above 1 MiB to files of their own next to the staged body ("part-<UUID>",
// mode 0600). It streams the file through a fixed window, so an upload of any size is parsed
// with constant memory.
//
// After the first delimiter ("--" and the boundary), every further delimiter is searched for
// together with the line break before it (CR LF, "--", boundary): content that happens to hold
// "--boundary" in the middle of a line does not end its part, and the line break before a
// delimiter is the only thing taken off a part's end.

#include "server/request/http_request_record.h"

#include "platform/result.h"
#include "records/multipart_file.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <optional>

namespace multipart {

struct MultipartForm {
    QMap<QString, QString> fields;
    QMap<QString, records::MultipartFile> files;
};

inline constexpr qint64 kLargestInMemoryPart = 1048576;
inline constexpr qint64 kLargestTextField = 1048576;
inline constexpr qint64 kPartFileSlice = 1048576;

// The delimiter ("--" + boundary) from the request's content type, or the parser's error.
platform::Expected<QByteArray> delimiterFromContentType(const std::optional<QString>& contentType);

}  // namespace multipart

// The form split off as the body arrived, else the in-memory variant, or the staged one when the
// request names a body file.
platform::Expected<multipart::MultipartForm> parseMultipartBody(const server::HTTPRequest& request);
// The staged variant on `stagingFile`; part files go into its folder.
platform::Expected<multipart::MultipartForm> parseStagedMultipartBody(const server::HTTPRequest& request, const QString& stagingFile);

// The quoted value of a Content-Disposition parameter in a part head.
std::optional<QString> multipartDispositionParameter(const QString& head, const QString& name);
// The value of a header line in a part head.
std::optional<QString> multipartHeaderValue(const QString& head, const QString& name);
