// Whether the machine is on line, read from the interface list; the cases
// that need another network run in a forked child with a network namespace
// of its own.
#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "platform/os/child_process_testsupport.h"
#include "platform/os/os_system.h"
#include "platform/os/peer_process_testsupport.h"

namespace korvex::os {
namespace {

bool BringLoopbackUp()
{
    const int Socket = socket(AF_INET, SOCK_DGRAM, 0);
    if (Socket == -1) return false;
    ifreq Request{};
    std::strcpy(Request.ifr_name, "lo");
    bool Ok = ioctl(Socket, SIOCGIFFLAGS, &Request) == 0;
    Request.ifr_flags = static_cast<short>(Request.ifr_flags | IFF_UP);
    Ok = Ok && ioctl(Socket, SIOCSIFFLAGS, &Request) == 0;
    close(Socket);
    return Ok;
}

// The oracle: the interfaces that iproute2 lists as up with an address.
TEST(OSIsOnline, AgreesWithTheInterfacesThatAreUpWithAnAddress)
{
    auto Listed = korvex::testing::RunProgram({"ip", "-o", "address", "show", "up"}, std::chrono::seconds(10));
    ASSERT_TRUE(Listed.Ok()) << Listed.Err;
    bool Other = false;
    std::istringstream Lines(Listed.Out);
    for (std::string Line; std::getline(Lines, Line);) {
        std::istringstream Fields(Line);
        std::string Index, Name, Family;
        if (Fields >> Index >> Name >> Family && Name != "lo" && (Family == "inet" || Family == "inet6")) Other = true;
    }
    EXPECT_EQ(OSIsOnline(), Other) << Listed.Out;
}

// A fresh namespace has only the loopback interface: down, then up with its
// addresses, it is never the internet.
TEST(OSIsOnline, LoopbackAloneIsOffLine)
{
    korvex::testing::ChildProcess Child([](korvex::testing::ChildProcess& Self) {
        if (unshare(CLONE_NEWNET) != 0) {
            Self.Say('u');
            return;
        }
        Self.Say(OSIsOnline());
        Self.Say(BringLoopbackUp() ? OSIsOnline() : true);
    });
    const char First = Child.Hear();
    if (First == 'u') GTEST_SKIP() << "no network namespace may be made here";
    EXPECT_EQ(First, '0') << "loopback down";
    EXPECT_EQ(Child.Hear(), '0') << "loopback up";
    EXPECT_EQ(Child.Join(), 0);
}

// With no descriptor left the list cannot be read, which counts as off line
// on a machine that is on line.
TEST(OSIsOnline, AnUnreadableListIsOffLine)
{
    if (!OSIsOnline()) GTEST_SKIP() << "this machine is off line";
    korvex::testing::ChildProcess Child([](korvex::testing::ChildProcess& Self) {
        const rlimit None{0, 0};
        Self.Say(setrlimit(RLIMIT_NOFILE, &None) == 0 ? OSIsOnline() : true);
    });
    EXPECT_EQ(Child.Hear(), '0');
    EXPECT_EQ(Child.Join(), 0);
}

}  // namespace
}  // namespace korvex::os
