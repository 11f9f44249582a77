// larkspan-web: the local web service of the interface, on 127.0.0.1:18080 by default.
//
//   larkspan-web [--data-dir DIR] [--port N] [--host ADDRESS] [--allow-origin ORIGIN]...
//   larkspan-web --create-user EMAIL [--data-dir DIR]
//   larkspan-web --test [--data-dir DIR] [--port N] [--allow-origin ORIGIN]...
//     (with test routes; in memory unless a data folder is named, as the load bench does to
//     measure the file database the service runs on)

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/base/strings.h"
#include "services/web/log_writer.h"
#include "services/web/server.h"
#include "services/web/service.h"

namespace {


// The handler only interrupts pause(); the server is stopped from main.
void on_signal(int) {}

std::string default_data_dir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = lk::cat(home ? home : "", "/.local/share");
    }
    return base + "/com.velmora.larkspan/web-service";
}

bool make_dirs(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            std::string part = path.substr(0, i);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        }
    }
    return true;
}

void print_account(const lk::web::CreatedAccount& account, std::string_view what) {
    std::cout << "Larkspan web service: " << what << ".\n"
              << "  E-mail:             " << account.email << "\n"
              << "  Temporary password: " << account.temporary_password << "\n"
              << "Sign in with them; a new password is asked for at once. This password is not shown again.\n"
              << std::flush;
}

int usage() {
    std::cerr << "usage: larkspan-web [--data-dir DIR] [--port N] [--host ADDRESS] [--allow-origin ORIGIN]... "
                 "[--create-user EMAIL] [--test]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    lk::web::ServiceOptions options;
    std::string data_dir = default_data_dir();
    std::string host = "127.0.0.1";
    std::string create_user;
    int port = 18080;
    bool test = false;
    bool data_dir_given = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << arg << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--data-dir") {
            data_dir = value();
            data_dir_given = true;
        } else if (arg == "--port") {
            auto n = lk::parse_u64(value());
            if (!n || *n > 65535) return usage();
            port = static_cast<int>(*n);
        } else if (arg == "--host") {
            host = value();
            // Accounts and tokens travel in plain HTTP: the service stays on this machine.
            if (host != "127.0.0.1" && host != "::1") {
                std::cerr << "--host must be a loopback address (127.0.0.1 or ::1)\n";
                return 2;
            }
        } else if (arg == "--allow-origin") {
            options.allowed_origins.push_back(value());
        } else if (arg == "--create-user") {
            create_user = value();
        } else if (arg == "--test") {
            test = true;
        } else {
            return usage();
        }
    }

    if (test) {
        options.test_routes = true;
        // Cheap hashes keep test runs quick; the stored form is the same.
        options.scrypt = {1u << 10, 8, 1, 32};
    }
    if (!test || data_dir_given) {
        if (!make_dirs(data_dir)) {
            std::cerr << "Cannot create the data folder " << data_dir << ": " << std::strerror(errno) << "\n";
            return 1;
        }
        options.data_dir = data_dir;
        options.database_path = data_dir + "/web-service.sqlite3";
    }
    auto opened = lk::web::Service::open(options);
    if (!opened.ok()) {
        std::cerr << "Cannot open the service's database: " << opened.message() << "\n";
        return 1;
    }
    auto& service = **opened;

    if (!create_user.empty()) {
        auto created = service.create_account(create_user, "");
        if (!created.ok()) {
            std::cerr << created.message() << "\n";
            return 1;
        }
        print_account(*created, "created an account");
        return 0;
    }
    auto count = service.account_count();
    if (count.ok() && *count == 0) {
        const char* email = std::getenv("LARKSPAN_FIRST_ACCOUNT");
        auto created = service.create_account(email && *email ? email : "owner@larkspan.localhost", "");
        if (!created.ok()) {
            std::cerr << "Cannot create the first account: " << created.message() << "\n";
            return 1;
        }
        print_account(*created, "created the first account");
    }

    std::cerr << std::flush;
    lk::web::LogWriter log(STDERR_FILENO);
    lk::web::Server server(service, [&](const std::string& line) { log.add(line); });
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    auto bound = server.start(host, port);
    if (!bound.ok()) {
        std::cerr << bound.message() << "\n";
        return 1;
    }
    std::cout << "Larkspan web service listening on http://" << (host == "::1" ? "[::1]" : host) << ":" << *bound
              << lk::web::kBasePath << "\n"
              << std::flush;
    pause();
    server.stop();
    return 0;
}
