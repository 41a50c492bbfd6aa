// One keep-alive HTTP/1.1 connection to a server on loopback for route benchmarks: requests with
// their own headers, answers read whole by their content length (no compression asked for).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace bench_bed {

/// A TCP socket to 127.0.0.1:`port` without Nagle's delay; `connected` false when nothing answers
/// (the socket is still returned, for the caller to close).
struct LoopbackSocket {
    int fd = -1;
    bool connected = false;
};

inline LoopbackSocket connect_loopback(std::uint16_t port) {
    LoopbackSocket s;
    s.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    s.connected = ::connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    return s;
}

class LoopbackClient {
public:
    struct Answer {
        int status = 0; ///< 0 on a transport failure
        std::string body;
    };

    LoopbackClient(std::uint16_t port, std::vector<std::pair<std::string, std::string>> headers)
        : port_(port), headers_(std::move(headers)) {
        connect();
    }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;
    ~LoopbackClient() { ::close(fd_); }

    /// Sends one request on the connection and reads its answer. A connection the server closed
    /// while idle (it waits a few seconds for the next request) is opened again once.
    Answer send(const std::string& method, const std::string& target,
                const std::string& body = {}) {
        Answer answer = exchange(method, target, body);
        if (answer.status == 0) {
            ::close(fd_);
            connect();
            answer = exchange(method, target, body);
        }
        return answer;
    }

private:
    void connect() {
        const LoopbackSocket socket = connect_loopback(port_);
        fd_ = socket.fd;
        ok_ = socket.connected;
    }

    Answer exchange(const std::string& method, const std::string& target, const std::string& body) {
        std::string request = method + " " + target +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n";
        for (const auto& [name, value] : headers_)
            request += name + ": " + value + "\r\n";
        if (!body.empty() || method == "POST")
            request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        request += "\r\n" + body;
        if (!ok_ || ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) < 0) return {};
        // The head is read into `pending`; the body then goes from the socket straight into the
        // answer, never copied again (this client is the measuring side, not what is measured).
        std::string pending;
        for (;;) {
            const auto end = pending.find("\r\n\r\n");
            if (end != std::string::npos) return read_body(pending, end);
            const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
            if (n <= 0) return {};
            pending.append(buffer_.data(), static_cast<std::size_t>(n));
        }
    }

    Answer read_body(const std::string& pending, std::size_t head_end) {
        const std::size_t body_start = head_end + 4;
        auto cl = pending.find("content-length: ");
        if (cl == std::string::npos || cl > head_end) cl = pending.find("Content-Length: ");
        const std::size_t length =
            cl < head_end ? std::strtoul(pending.c_str() + cl + 16, nullptr, 10) : 0;
        const std::size_t early = std::min(pending.size() - body_start, length);
        Answer answer;
        bool complete = true;
        answer.body.resize_and_overwrite(length, [&](char* out, std::size_t) {
            std::memcpy(out, pending.data() + body_start, early);
            std::size_t have = early;
            while (have < length) {
                const ssize_t n = ::recv(fd_, out + have, length - have, 0);
                if (n <= 0) {
                    complete = false;
                    break;
                }
                have += static_cast<std::size_t>(n);
            }
            return have;
        });
        if (!complete) return {};
        answer.status = std::atoi(pending.c_str() + 9); // "HTTP/1.1 200"
        return answer;
    }

    std::uint16_t port_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::vector<char> buffer_ = std::vector<char>(1 << 20);
    int fd_ = -1;
    bool ok_ = false;
};

} // namespace bench_bed
