#pragma once
// The headless host as the loopback tests run it: a data folder of its own, and the host
// process started on it, its port and token read from the line it prints first.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace larkspan_host_test {

// A fresh folder under the temporary directory: root/ui holds an index.html with the given
// text, root/data stands for XDG_DATA_HOME. Removed with everything in it when destroyed.
class DataDir {
public:
    DataDir(const std::string& prefix, const std::string& index_html) {
        std::random_device device;
        root = std::filesystem::temp_directory_path() / (prefix + std::to_string(device()));
        std::filesystem::create_directories(root / "ui");
        std::ofstream(root / "ui" / "index.html") << index_html;
    }
    ~DataDir() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    DataDir(const DataDir&) = delete;
    DataDir& operator=(const DataDir&) = delete;

    std::filesystem::path database() const {
        return root / "data" / "com.velmora.larkspan" / "quillfen.sqlite3";
    }
    std::filesystem::path root;
};

// The host running on a data folder; stopped (SIGTERM, then waited for) when destroyed. A
// host that did not start has port 0.
class LaunchedHost {
public:
    explicit LaunchedHost(const DataDir& dir) {
        int out[2];
        if (pipe(out) != 0) return;
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // The host shares the test's standard error, so a test that ends without its
            // destructors (a sanitizer's abort, a crash) must not leave the host running: the
            // test runner would wait on that stream until its time-out.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            dup2(out[1], 1);
            close(out[0]);
            setenv("XDG_DATA_HOME", (dir.root / "data").c_str(), 1);
            std::string ui = (dir.root / "ui").string();
            execl(LARKSPAN_TEST_HOST, LARKSPAN_TEST_HOST, "--ui", ui.c_str(), nullptr);
            _exit(127);
        }
        close(out[1]);
        FILE* stream = fdopen(out[0], "r");
        char line[256] = {0};
        if (stream && fgets(line, sizeof line, stream)) {
            std::sscanf(line, "larkspan-host port=%d token=%64s", &port_, token_);
        }
        if (stream) fclose(stream);
    }
    ~LaunchedHost() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    LaunchedHost(const LaunchedHost&) = delete;
    LaunchedHost& operator=(const LaunchedHost&) = delete;

    int port() const { return port_; }
    // Ends the host at once, as a crash or a power cut would: nothing of it runs any more.
    void kill_now() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    std::string token() const { return token_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    char token_[65] = {0};
};

}  // namespace larkspan_host_test
