// Time from starting the application with a fresh data folder to the first paint of the
// interface: the moment the sidebar's background colour appears on the screen where the frame
// draws it. Needs an X display (xvfb-run -a -s "-screen 0 1600x1000x24" ...).

#include <benchmark/benchmark.h>
#include <gdk/gdk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

extern char** environ;

namespace {

// The sidebar background (#08120e) at a point well inside the sidebar, below the brand.
constexpr int kProbeX = 120;
constexpr int kProbeY = 500;

bool sidebar_painted() {
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* pixel = gdk_pixbuf_get_from_window(root, kProbeX, kProbeY, 1, 1);
    if (!pixel) return false;
    const guchar* p = gdk_pixbuf_get_pixels(pixel);
    bool painted = p[0] == 0x08 && p[1] == 0x12 && p[2] == 0x0e;
    g_object_unref(pixel);
    return painted;
}

void BM_StartupToFirstPaint(benchmark::State& state) {
    if (!gdk_init_check(nullptr, nullptr)) {
        state.SkipWithError("no X display: run under xvfb-run");
        return;
    }
    int run = 0;
    for (auto _ : state) {
        if (sidebar_painted()) {
            state.SkipWithError("the screen already shows the sidebar colour; use an empty display");
            return;
        }
        std::string data = "/tmp/larkspan-startup-bench-" + std::to_string(getpid()) + "-" +
                           std::to_string(run++);
        std::filesystem::remove_all(data);
        std::filesystem::create_directories(data);
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        const char* argv[] = {LARKSPAN_APP_BINARY, nullptr};
        auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        if (posix_spawn(&pid, LARKSPAN_APP_BINARY, nullptr, nullptr, const_cast<char**>(argv),
                        environ) != 0) {
            state.SkipWithError("cannot start the application");
            return;
        }
        bool painted = false;
        auto deadline = start + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (sidebar_painted()) {
                painted = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        auto elapsed = std::chrono::steady_clock::now() - start;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        // Let the display clear before the next start.
        while (sidebar_painted()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::filesystem::remove_all(data);
        if (!painted) {
            state.SkipWithError("no first paint within 30 s");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
}

BENCHMARK(BM_StartupToFirstPaint)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
