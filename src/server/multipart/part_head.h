#pragma once
// What both staged parsers share: reading a part head and the parser's errors.

#include "platform/result.h"

#include <QString>
#include <optional>

namespace multipart::detail {

struct PartHead {
    QString name;
    std::optional<QString> filename;
    std::optional<QString> contentType;
};

platform::Error invalidUpload(const char* message);
platform::Error incomplete();
platform::Error invalidPartHeaders();

// The text when the bytes are valid UTF-8.
std::optional<QString> strictUtf8(const char* data, qsizetype size);
// The head's name, file name and content type; none without a quoted name.
std::optional<PartHead> readPartHead(const QString& head);

}  // namespace multipart::detail
