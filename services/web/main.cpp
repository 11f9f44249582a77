// larkspan-web: the local web service of the interface, on 127.0.0.1:18080 by default.
//
//   larkspan-web [--data-dir DIR] [--port N] [--host ADDRESS] [--allow-origin ORIGIN]... [--first-account EMAIL]
//   larkspan-web --create-user EMAIL [--data-dir DIR]
//     (without an account, the interface's sign-in screen offers to create the first one; a
//     scripted set-up names it with --first-account or $LARKSPAN_FIRST_ACCOUNT instead, and the
//     first start prints its temporary password)
//   larkspan-web --test [--data-dir DIR] [--port N] [--allow-origin ORIGIN]... [--test-crash-at POINT]
//                [--test-google-base http://127.0.0.1:PORT]
//     (with test routes; in memory unless a data folder is named, as the load bench does to
//     measure the file database the service runs on; --test-crash-at kills the process at a
//     named point between the statements of a change: project-delete, password-change,
//     account-delete, account-create; --test-google-base sends every Google call to a loopback
//     fake instead of Google)

#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>

#include "platform/base/strings.h"
#include "services/web/log_writer.h"
#include "services/web/server.h"
#include "services/web/service.h"
#include "services/web/timestamp.h"
#include "services/web/workflows/runner.h"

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

// Creates the folder and its missing parents, private to this user (the process's umask is
// 077 by then, so mkdir's mode is the folder's mode). An existing folder keeps its mode; true
// in `existed` then.
bool make_dirs(const std::string& path, bool& existed) {
    existed = false;
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            std::string part = path.substr(0, i);
            if (mkdir(part.c_str(), 0700) == 0) continue;
            if (errno != EEXIST) return false;
            if (i == path.size()) existed = true;
        }
    }
    return true;
}

// Accounts and their sessions live in the folder: say so when other users may look into it.
void warn_if_shared(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || (st.st_mode & 077) == 0) return;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    std::cerr << "Warning: the data folder " << path << " (mode " << mode
              << ") can be opened by other users of this machine; its files are kept private (0600), "
                 "but `chmod 700 "
              << path << "` closes the folder too.\n";
}

// Many slow or idle clients each hold a descriptor; the soft limit (often 1024) is raised to
// what the system allows this process.
void raise_descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 65536);
    setrlimit(RLIMIT_NOFILE, &limit);
}

// Blocks of 1 MiB and more (an answer, a document on its way to storage) are mapped on their own
// and given back to the system when freed. Left to itself, glibc raises this threshold after
// the first such block is freed, and later ones come from the per-thread arenas, which keep
// the memory: forty clients fetching a 16 MiB report left over 2 GB resident.
void return_large_blocks() { mallopt(M_MMAP_THRESHOLD, 1024 * 1024); }

void print_account(const lk::web::CreatedAccount& account, std::string_view what) {
    std::cout << "Larkspan web service: " << what << ".\n"
              << "  E-mail:             " << account.email << "\n"
              << "  Temporary password: " << account.temporary_password << "\n"
              << "Sign in with them; a new password is asked for at once. This password is not shown again.\n"
              << std::flush;
}

int usage() {
    std::cerr << "usage: larkspan-web [--data-dir DIR] [--port N] [--host ADDRESS] [--allow-origin ORIGIN]... "
                 "[--first-account EMAIL] [--create-user EMAIL] [--reset-password EMAIL] [--test]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    lk::web::ServiceOptions options;
    std::string data_dir = default_data_dir();
    std::string host = "127.0.0.1";
    std::string create_user;
    std::string reset_user;
    std::string first_account;
    if (const char* email = std::getenv("LARKSPAN_FIRST_ACCOUNT")) first_account = email;
    int port = 18080;
    bool test = false;
    bool data_dir_given = false;
    std::string crash_at;
    std::string google_base;
    // Every file the service creates (the database, its WAL and shared-memory files) is private.
    umask(077);
    raise_descriptor_limit();
    return_large_blocks();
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
        } else if (arg == "--first-account") {
            first_account = value();
        } else if (arg == "--create-user") {
            create_user = value();
        } else if (arg == "--reset-password") {
            reset_user = value();
        } else if (arg == "--test") {
            test = true;
        } else if (arg == "--test-crash-at") {
            crash_at = value();
        } else if (arg == "--test-google-base") {
            google_base = value();
        } else {
            return usage();
        }
    }

    if (test) {
        options.test_routes = true;
        // Cheap hashes keep test runs quick; the stored form is the same.
        options.scrypt = {1u << 10, 8, 1, 32};
        if (!crash_at.empty()) {
            // As kill -9 would: no destructor, no rollback, nothing flushed.
            options.mid_change = [crash_at](std::string_view point) {
                if (point == crash_at) std::raise(SIGKILL);
            };
        }
    } else if (!crash_at.empty()) {
        std::cerr << "--test-crash-at needs --test\n";
        return 2;
    }
    // Google's addresses are fixed outside tests: only a test run may point them at a fake.
    if (!google_base.empty()) {
        if (!test) {
            std::cerr << "--test-google-base needs --test\n";
            return 2;
        }
        if (!lk::starts_with(google_base, "http://127.0.0.1:") && !lk::starts_with(google_base, "http://[::1]:")) {
            std::cerr << "--test-google-base must be a loopback address (http://127.0.0.1:PORT)\n";
            return 2;
        }
        options.google_base = google_base;
    }
    if (!test || data_dir_given) {
        bool existed = false;
        if (!make_dirs(data_dir, existed)) {
            std::cerr << "Cannot create the data folder " << data_dir << ": " << std::strerror(errno) << "\n";
            return 1;
        }
        if (existed) warn_if_shared(data_dir);
        options.data_dir = data_dir;
        options.database_path = data_dir + "/web-service.sqlite3";
    }
    auto opened = lk::web::Service::open(options);
    if (!opened.ok()) {
        std::cerr << "Cannot open the service's database: " << opened.message() << "\n";
        return 1;
    }
    auto& service = **opened;

    if (!reset_user.empty()) {
        auto reset = service.reset_password(reset_user);
        if (!reset.ok()) {
            std::cerr << "Cannot reset the password: " << reset.message() << "\n";
            return 1;
        }
        print_account(*reset, "gave the account a new temporary password");
        return 0;
    }
    if (!create_user.empty()) {
        auto created = service.create_account(create_user, "");
        if (!created.ok()) {
            std::cerr << created.message() << "\n";
            return 1;
        }
        print_account(*created, "created an account");
        return 0;
    }
    // An account made at the first start would leave nothing for the window to create, so it is
    // made only when a set-up asks for it by name.
    auto count = service.account_count();
    if (count.ok() && *count == 0) {
        if (!first_account.empty()) {
            auto created = service.create_account(first_account, "");
            if (!created.ok()) {
                std::cerr << "Cannot create the first account: " << created.message() << "\n";
                return 1;
            }
            print_account(*created, "created the first account");
        } else {
            std::cout << "Larkspan web service: no account yet. Create it in the Larkspan window on this machine.\n"
                      << std::flush;
        }
    }

    std::cerr << std::flush;
    lk::web::LogWriter log(STDERR_FILENO);
    lk::web::Server server(service, [&](const std::string& line) { log.add(line); });
    // The service's own workflows run at their schedules' times; a test service looks every
    // second, so a schedule a test makes due is run at once.
    lk::web::workflows::Runner workflows(
        service, {test ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(15000),
                  [&](const std::string& line) {
                      log.add(lk::cat(lk::web::utc_timestamp(std::time(nullptr)), " workflows ", lk::web::escape_log_field(line)));
                  }});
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
    workflows.start();
    pause();
    workflows.stop();
    server.stop();
    return 0;
}
