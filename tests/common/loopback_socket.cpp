/*
 * Reserves a loopback port by binding a socket without listening; the caller owns the returned
 * descriptor and has to close it.
 */
#include "common/loopback_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

int boundLoopbackSocket(quint16 port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    const int yes = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // close() may change errno, which the caller reads to learn why binding failed.
        const int error = errno;
        ::close(s);
        errno = error;
        return -1;
    }
    return s;
}

}  // namespace testing_support
