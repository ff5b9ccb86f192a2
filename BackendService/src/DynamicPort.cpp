/*
 * Probes for a free TCP port by binding a throwaway socket to port 0 and reading back the port the
 * system picked.
 */
#include "DynamicPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Common {

std::string findDynamicPort(const std::string& address)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0) return {};
    // SO_REUSEADDR lets the service bind the same port soon after this probe socket closes.
    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));

    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = 0;
    if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) local.sin_addr.s_addr = htonl(INADDR_ANY);

    std::string port;
    // A failed bind or getsockname leaves the port empty; the socket is closed on every path once
    // opened.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == 0) {
        sockaddr_in bound{};
        socklen_t length = sizeof(bound);
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0) port = std::to_string(ntohs(bound.sin_port));
    }
    ::close(fd);
    return port;
}

}  // namespace Common
