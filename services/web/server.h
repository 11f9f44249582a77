#pragma once
// The HTTP side of the web service: binds a loopback address, hands each request to the
// Service and writes one log line per request (time, address, method, path, status, size;
// never a header, a query or a body, so tokens and passwords stay out of the log).

#include <functional>
#include <memory>
#include <string>

#include "services/web/service.h"

namespace lk::web {

class Server {
public:
    // `log` receives each finished line (without the newline).
    Server(Service& service, std::function<void(const std::string&)> log);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds host:port (port 0: a free port) and serves on a background thread. Fails when the
    // address is taken.
    Result<int> start(const std::string& host, int port);
    // Serves on the calling thread until stop(); false when the address cannot be bound.
    bool listen(const std::string& host, int port);
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lk::web
