#pragma once
// Parsing a multipart request off the main thread.

#include "platform/result.h"
#include "server/multipart/multipart_parser.h"

#include <QCoroTask>

// Parses a copy of the request on the work pool and resumes the caller on its own thread with
// the fields and files, or the parser's error.
QCoro::Task<platform::Expected<multipart::MultipartForm>> parseMultipartRequest(const server::HTTPRequest& request);
