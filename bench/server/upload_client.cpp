// Streams one multipart recording upload of a given size to the server and reports the time and
// the answer. The body is generated as it is sent, so the client needs no memory for it, and from
// one repeating pattern, so making it costs next to nothing beside the server's work.
//
//   server_upload_client PORT TOKEN BYTES [TARGET [ID]]
//
// ID is the recording's id; without it every run uploads a new recording (a fresh random id).

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {
bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}
std::string randomID() {
    unsigned char bytes[16] = {};
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        (void)!::read(fd, bytes, sizeof bytes);
        ::close(fd);
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0], bytes[1],
                  bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10], bytes[11], bytes[12],
                  bytes[13], bytes[14], bytes[15]);
    return text;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: server_upload_client PORT TOKEN BYTES [TARGET [ID]]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const std::string token = argv[2];
    const long long size = std::atoll(argv[3]);
    const std::string target = argc > 4 ? argv[4] : "/api/v1/recordings";
    const std::string id = argc > 5 ? argv[5] : randomID();
    const std::string boundary = "qbc-bench-boundary-5f1c";
    const std::string head = "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\n" + id + "\r\n--" +
                             boundary +
                             "\r\nContent-Disposition: form-data; name=\"startedAt\"\r\n\r\n2025-03-01T09:30:00Z\r\n--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"bench.wav\"\r\nContent-Type: audio/wav\r\n\r\n";
    const std::string tail = "\r\n--" + boundary + "--\r\n";
    const long long total = static_cast<long long>(head.size()) + size + static_cast<long long>(tail.size());

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::perror("connect");
        return 1;
    }
    const std::string request = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                                "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                                "\r\nContent-Length: " + std::to_string(total) + "\r\n\r\n" + head;
    const auto started = std::chrono::steady_clock::now();
    bool ok = sendAll(fd, request.data(), request.size());
    // Byte i of the content is 'a' + i % 26; a chunk starting at `offset` is the pattern from offset % 26.
    const size_t chunkSize = 1 << 20;
    std::vector<char> pattern(chunkSize + 26);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>('a' + i % 26);
    for (long long offset = 0; ok && offset < size; offset += static_cast<long long>(chunkSize)) {
        const size_t n = static_cast<size_t>(std::min<long long>(static_cast<long long>(chunkSize), size - offset));
        ok = sendAll(fd, pattern.data() + offset % 26, n);
    }
    ok = ok && sendAll(fd, tail.data(), tail.size());
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ::close(fd);
    const std::string statusLine = answer.substr(0, answer.find("\r\n"));
    std::printf("upload: %lld bytes in %.2f s (%.0f MB/s), answer: %s\n", total, seconds, total / seconds / 1e6,
                statusLine.empty() ? "(none)" : statusLine.c_str());
    return ok && !statusLine.empty() ? 0 : 1;
}
