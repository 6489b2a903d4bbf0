#pragma once
// The frame of a test server in a thread of the test: a socket listening on
// 127.0.0.1 at a free port, and a thread that takes one client and serves it
// until the server is stopped.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace kxtest {

class LoopbackServer {
  public:
    LoopbackServer() {
        listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            listen(listen_fd_, 1) != 0 ||
            getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ADD_FAILURE() << "test server: " << std::strerror(errno);
        }
        port_ = ntohs(addr.sin_port);
    }
    virtual ~LoopbackServer() {
        stop();
        close(listen_fd_);
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

  protected:
    // `serve(client)` runs in the server's thread once a client has come; it
    // returns when stopping() or the client has gone, and closes the client.
    void start(std::function<void(int client)> serve) {
        thread_ = std::thread([this, serve = std::move(serve)] {
            while (!stop_) {
                pollfd p{listen_fd_, POLLIN, 0};
                if (poll(&p, 1, 5) <= 0) continue;
                const int client = accept(listen_fd_, nullptr, nullptr);
                if (client >= 0) {
                    serve(client);
                    return;
                }
            }
        });
    }
    // Ends the thread; a derived server calls it first in its destructor.
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool stopping() const { return stop_; }

  private:
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

}  // namespace kxtest
