/*
 * Listens on a loopback port without calling accept(), so the kernel completes connections that
 * nobody answers.
 */
#include "silentserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace PharoluxTest {

SilentServer::SilentServer()
{
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    // The zeroed address asked bind() for port 0, so the kernel chose one; read it back.
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    listen(fd, 8);
    serverPort = ntohs(address.sin_port);
}

SilentServer::~SilentServer()
{
    close(fd);
}

} // namespace PharoluxTest
