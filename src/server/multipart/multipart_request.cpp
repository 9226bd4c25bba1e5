#include "server/multipart/multipart_request.h"

#include "platform/async.h"

QCoro::Task<platform::Expected<multipart::MultipartForm>> parseMultipartRequest(const server::HTTPRequest& request) {
    // The copy is made before the first suspension, while the caller's request is still there.
    auto work = [copy = request]() { return parseMultipartBody(copy); };
    co_return co_await platform::runBlocking(work);
}
