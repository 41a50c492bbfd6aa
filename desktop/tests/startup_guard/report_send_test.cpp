// The start-up report's delivery against a stub support desk on the loopback interface.
#include "desktop/startup_guard/startup_guard.hpp"

#include "core/tests/support/scoped_env.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace startup_guard;

// Accepts one request on 127.0.0.1 and answers it with `status`.
class StubDesk {
public:
    explicit StubDesk(int status) : status_(status) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::listen(fd_, 1);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~StubDesk() {
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    const std::string &request() {
        if (thread_.joinable()) thread_.join();
        return request_;
    }

private:
    void serve() {
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) return;
        char buffer[8192];
        std::size_t header_end = std::string::npos;
        bool continued = false;
        while (true) {
            header_end = request_.find("\r\n\r\n");
            if (header_end != std::string::npos) {
                if (!continued && request_.find("Expect: 100-continue") < header_end) {
                    const char *go = "HTTP/1.1 100 Continue\r\n\r\n";
                    (void)::send(client, go, std::strlen(go), 0);
                    continued = true;
                }
                const auto at = request_.find("Content-Length: ");
                if (at != std::string::npos && at < header_end) {
                    const std::size_t length = std::stoul(request_.substr(at + 16));
                    if (request_.size() >= header_end + 4 + length) break;
                } else if (request_.size() > header_end + 4 &&
                           request_.find("\r\n0\r\n\r\n", header_end) != std::string::npos) {
                    break;
                }
            }
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request_.append(buffer, static_cast<std::size_t>(n));
        }
        const std::string answer = "HTTP/1.1 " + std::to_string(status_) +
                                   " Stub\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)::send(client, answer.data(), answer.size(), 0);
        ::close(client);
    }

    int status_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string request_;
};

class ReportSend : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("HOME", home.path().string()).set("XDG_STATE_HOME", (home / "state").string());
    }
    testing_support::TempDir home;
    testing_support::ScopedEnv env;
};

TEST_F(ReportSend, DeskAcceptsTheForm) {
    StubDesk desk(302); // redirects are not followed and count as accepted
    env.set("WRENLO_SUPPORT_DESK_URL", desk.origin() + "/");
    EXPECT_EQ(support_desk_origin(), desk.origin());
    auto sent = send_startup_report(
        "Startup: Wrenlo data folder not found", "ana@example.org", "it vanished",
        "Startup: Wrenlo data folder not found\nProblem: folder missing\n");
    EXPECT_TRUE(sent) << (sent ? "" : sent.error().message);
    const std::string &request = desk.request();
    EXPECT_EQ(request.find("POST /support/WebToCase HTTP/1.1\r\n"), 0u) << request;
    for (const std::string &part : std::vector<std::string>{
             "User-Agent: Mozilla/5.0 (Wrenlo bug reporter)\r\n",
             "Origin: " + desk.origin() + "\r\n", "Referer: " + desk.origin() + "/\r\n",
             "name=\"Subject\"\r\n\r\nStartup: Wrenlo data folder not found\r\n",
             "name=\"Email\"\r\n\r\nana@example.org\r\n",
             "name=\"Contact Name\"\r\n\r\nana@example.org\r\n",
             "name=\"Description\"\r\n\r\nit vanished\n\n\u2014 Wrenlo ",
             "name=\"attachment_1\"; filename=\"wrenlo-diagnostics.zip\"\r\nContent-Type: "
             "application/zip"})
        EXPECT_NE(request.find(part), std::string::npos) << part;
    const std::string log =
        testing_support::read_file(home / "state/io.vuda.Wrenlo/logs/wrenlo.log");
    EXPECT_NE(log.find("[wrenlo] [startup-report] zoho accepted\n"), std::string::npos);
}

TEST_F(ReportSend, RefusalAndNoNetworkGiveTheirTexts) {
    {
        StubDesk desk(403);
        env.set("WRENLO_SUPPORT_DESK_URL", desk.origin());
        auto sent = send_startup_report("s", "a@b.c", "", std::string(5000, 'r'));
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error().message, "Zoho returned 403");
        // The description holds the first 3000 characters; the archive keeps the whole report.
        const std::string &request = desk.request();
        const std::string head = "name=\"Description\"\r\n\r\n";
        const auto start = request.find(head);
        ASSERT_NE(start, std::string::npos);
        const auto end = request.find("\r\n--", start);
        const std::string description =
            request.substr(start + head.size(), end - start - head.size());
        EXPECT_EQ(description.rfind("\u2014 Wrenlo ", 0), 0u);
        std::size_t chars = 0;
        for (unsigned char c : description)
            chars += (c & 0xC0) != 0x80;
        EXPECT_EQ(chars, 3000u);
        const std::string log =
            testing_support::read_file(home / "state/io.vuda.Wrenlo/logs/wrenlo.log");
        EXPECT_NE(log.find("[startup-report] zoho error: Zoho returned 403\n"), std::string::npos);
    }
    // Nothing listens on a port that was just closed.
    int port;
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
        port = ntohs(addr.sin_port);
        ::close(fd);
    }
    env.set("WRENLO_SUPPORT_DESK_URL", "http://127.0.0.1:" + std::to_string(port));
    ScriptedDialogs dialogs;
    dialogs.type("ana@example.org").type("");
    Context ctx{dialogs,
                home / "support",
                home / ".wrenlo",
                home / "Pictures/Wrenlo",
                send_startup_report,
                {},
                {},
                {},
                std::nullopt};
    report(ctx, Lang::English, data_dir_guard::Missing{home / "gone"}, std::nullopt,
           home / ".wrenlo", home / "Pictures/Wrenlo");
    ASSERT_FALSE(dialogs.shown.empty());
    const std::string &shown = dialogs.shown.back().title;
    EXPECT_EQ(shown.find("The report could not be sent ("), 0u) << shown;
    EXPECT_NE(shown.find("). Check the Internet connection and try again."), std::string::npos);
}

} // namespace
