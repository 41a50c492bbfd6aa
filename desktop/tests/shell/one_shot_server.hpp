// Loopback HTTP servers for tests of the application's requests to itself: one that answers
// one request with a canned answer, and one that takes connections and never answers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>

namespace shell_tests {

/// A socket listening on a free port of 127.0.0.1.
inline int listen_on_loopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 4);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

/// Serves one HTTP request on a loopback port with a canned answer and keeps what it read.
class OneShotServer {
public:
    explicit OneShotServer(std::string answer) {
        fd_ = listen_on_loopback(port_);
        thread_ = std::thread([this, answer = std::move(answer)] {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            char buffer[4096];
            while (true) {
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n <= 0) break;
                request_.append(buffer, static_cast<std::size_t>(n));
                const auto end = request_.find("\r\n\r\n");
                if (end == std::string::npos) continue;
                const auto at = request_.find("Content-Length: ");
                const std::size_t length =
                    at == std::string::npos ? 0 : std::stoul(request_.substr(at + 16));
                if (request_.size() >= end + 4 + length) break;
            }
            (void)!::write(client, answer.data(), answer.size());
            ::close(client);
        });
    }
    ~OneShotServer() {
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    const std::string& request() {
        if (thread_.joinable()) thread_.join();
        return request_;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::string request_;
};

/// Listens on 127.0.0.1 and never accepts: a request to it waits until the client gives up.
class StalledServer {
public:
    StalledServer() { fd_ = listen_on_loopback(port_); }
    ~StalledServer() { ::close(fd_); }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

} // namespace shell_tests
