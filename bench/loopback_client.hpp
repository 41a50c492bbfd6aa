// One keep-alive HTTP/1.1 connection to a server on loopback for route benchmarks: requests with
// their own headers, answers read whole by their content length or their chunks (no compression
// asked for), or only counted.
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
        std::size_t body_bytes = 0; ///< the body's size (chunks joined), also when not kept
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

    /// `send` whose answer's body is read and counted, not kept: the client holds no copy.
    Answer count(const std::string& method, const std::string& target) {
        keep_ = false;
        Answer answer = send(method, target);
        keep_ = true;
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

    // Reads and joins (or only counts) the chunks of a chunked body, `pending` the bytes after
    // the head already read.
    bool read_chunks(std::string pending, Answer& answer) {
        auto more = [&] {
            const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
            if (n <= 0) return false;
            pending.append(buffer_.data(), static_cast<std::size_t>(n));
            return true;
        };
        for (;;) {
            std::size_t line;
            while ((line = pending.find("\r\n")) == std::string::npos)
                if (!more()) return false;
            const std::size_t size = std::strtoul(pending.c_str(), nullptr, 16);
            pending.erase(0, line + 2);
            if (size == 0) return true;
            std::size_t left = size + 2; // the bytes and their line end
            while (left > 0) {
                if (pending.empty() && !more()) return false;
                const std::size_t take = std::min(left, pending.size());
                const std::size_t data = std::min(take, left > 2 ? left - 2 : 0);
                if (keep_) answer.body.append(pending, 0, data);
                answer.body_bytes += data;
                pending.erase(0, take);
                left -= take;
            }
        }
    }

    Answer read_body(const std::string& pending, std::size_t head_end) {
        const std::size_t body_start = head_end + 4;
        const auto te = pending.find("ransfer-Encoding: chunked");
        const auto te_lower = pending.find("ransfer-encoding: chunked");
        if ((te != std::string::npos && te < head_end) ||
            (te_lower != std::string::npos && te_lower < head_end)) {
            Answer answer;
            if (!read_chunks(pending.substr(body_start), answer)) return {};
            answer.status = std::atoi(pending.c_str() + 9);
            return answer;
        }
        auto cl = pending.find("content-length: ");
        if (cl == std::string::npos || cl > head_end) cl = pending.find("Content-Length: ");
        const std::size_t length =
            cl < head_end ? std::strtoul(pending.c_str() + cl + 16, nullptr, 10) : 0;
        const std::size_t early = std::min(pending.size() - body_start, length);
        Answer answer;
        answer.body_bytes = length;
        bool complete = true;
        if (!keep_) {
            for (std::size_t have = early; have < length && complete;) {
                const ssize_t n = ::recv(fd_, buffer_.data(),
                                         std::min(buffer_.size(), length - have), 0);
                complete = n > 0;
                have += complete ? static_cast<std::size_t>(n) : 0;
            }
            if (!complete) return {};
            answer.status = std::atoi(pending.c_str() + 9);
            return answer;
        }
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
    bool keep_ = true;
};

} // namespace bench_bed
