// Port holder: LISTEN rows of /proc/net/tcp, and the owner of a socket this test opens.
#include "desktop/platform/port_holder.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

TEST(ListeningInodes, OnlyListenRowsOfExactlyThatPort) {
    // The kernel writes ports in hex and the state as two hex digits, where 0A is LISTEN and 01 is
    // an established connection. Row 3 has the wider address of an IPv6 table.
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:0F6B 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 111 1 0\n"
        "   1: 0100007F:0F6B 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        0 222 1 0\n"
        "   2: 00000000:F6B0 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 333 1 0\n"
        "   3: 00000000000000000000000000000000:0F6B 00000000000000000000000000000000:0000 0A "
        "00000000:00000000 00:00000000 00000000  1000        0 444 1 0\n"
        "   4: garbage\n"
        "   5: 0100007F:0F6B 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 0 1 0\n";
    // 3947 is 0x0F6B. Rows 0 and 3 match; row 1 is not listening, row 4 does not parse and row 5
    // has inode 0, which names no socket.
    EXPECT_EQ(platform::listening_inodes(table, 3947), (std::vector<std::uint64_t>{111, 444}));
    // 63152 is 0xF6B0, which shares the digits F6B with the other port but must match only row 2.
    EXPECT_EQ(platform::listening_inodes(table, 63152), (std::vector<std::uint64_t>{333}));
    EXPECT_TRUE(platform::listening_inodes(table, 394).empty()) << "no substring matches";
    EXPECT_TRUE(platform::listening_inodes("", 3947).empty());
}

TEST(PortHolder, NamesThisProcessForItsOwnSocket) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // Zeroing leaves sin_port at 0, so the kernel picks a free port at bind and getsockname has to
    // read it back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const auto port = ntohs(addr.sin_port);
    EXPECT_FALSE(platform::port_holder(port)) << "bound but not listening";
    ASSERT_EQ(::listen(fd, 1), 0);
    auto holder = platform::port_holder(port);
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->pid, static_cast<std::uint32_t>(::getpid()));
    // The expected name is that of the test program, so renaming the binary breaks this line.
    EXPECT_EQ(holder->name, "s2_tests");
    ::close(fd);
    EXPECT_FALSE(platform::port_holder(port));
}

} // namespace
