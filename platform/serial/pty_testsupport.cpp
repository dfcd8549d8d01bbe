/*
 * Opens a pseudo-terminal pair, drains its master side and closes it again; a step that fails
 * leaves Slave at -1, which Ok reports and the destructor skips.
 */
#include "platform/serial/pty_testsupport.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>

namespace korvex::serial::testing {

TPtyPair::TPtyPair()
{
    Master = posix_openpt(O_RDWR | O_NOCTTY);
    if (Master < 0 || grantpt(Master) != 0 || unlockpt(Master) != 0) return;
    SlavePath = ptsname(Master);
    Slave = ::open(SlavePath.c_str(), O_RDWR | O_NOCTTY);
}

TPtyPair::~TPtyPair()
{
    if (Slave >= 0) ::close(Slave);
    if (Master >= 0) ::close(Master);
}

std::string TPtyPair::ReadAll() const
{
    std::string Bytes;
    pollfd Wait{Master, POLLIN, 0};
    // Reading only after POLLIN keeps read from blocking; 100 ms without data ends the loop.
    while (poll(&Wait, 1, 100) > 0 && (Wait.revents & POLLIN)) {
        char Buffer[256];
        const ssize_t Got = ::read(Master, Buffer, sizeof Buffer);
        if (Got <= 0) break;
        Bytes.append(Buffer, static_cast<std::size_t>(Got));
    }
    return Bytes;
}

}  // namespace korvex::serial::testing
