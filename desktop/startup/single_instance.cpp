// The second start's hand-over: one HTTP/1.1 POST over a loopback socket.
#include "desktop/startup/single_instance.hpp"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace startup {

namespace {

/// A socket closed on scope exit.
struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

// A single send may take only part of the bytes, so the loop goes on from the first unsent one.
// MSG_NOSIGNAL turns a connection closed by the peer into a failed send; without it SIGPIPE could
// end this process.
bool send_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

HandOver hand_over_to_running_instance(std::uint16_t port, const std::string& token,
                                       const std::vector<std::string>& arguments,
                                       std::chrono::milliseconds limit) {
    Socket socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (socket.fd < 0) return HandOver::no_instance;
    // Splits the limit into whole seconds and remaining microseconds: 1500 ms becomes 1 s and
    // 500000 µs. A limit of zero would switch the socket timeouts off, so callers pass a positive
    // one.
    timeval timeout{static_cast<time_t>(limit.count() / 1000),
                    static_cast<suseconds_t>((limit.count() % 1000) * 1000)};
    ::setsockopt(socket.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(socket.fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return HandOver::no_instance;

    // Command-line arguments may hold bytes that are not UTF-8; the replace handler substitutes
    // them, where the default one would throw.
    const std::string body = nlohmann::json{{"args", arguments}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::string request = "POST /shell/second-launch HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(port) + "\r\nAuthorization: Bearer " + token +
                                "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                                body;
    if (!send_all(socket.fd, request)) return HandOver::refused;
    std::string answer;
    char buffer[512];
    // The status line can arrive in pieces, so reading goes on until its line end; headers and
    // body do not matter here. "HTTP/1.1" fills offsets 0 to 7, which puts " 200" at 8 to 11,
    // hence the minimum of 12 characters below.
    while (answer.find("\r\n") == std::string::npos) {
        const ssize_t n = ::recv(socket.fd, buffer, sizeof buffer, 0);
        // Zero means the peer closed before finishing the line, a negative value an error or
        // timeout. Something did accept the connection, so the result is refused, not no_instance.
        if (n <= 0) return HandOver::refused;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    // "HTTP/1.1 200 OK"
    return answer.size() >= 12 && answer.compare(8, 4, " 200") == 0 ? HandOver::handed_over
                                                                      : HandOver::refused;
}

} // namespace startup
