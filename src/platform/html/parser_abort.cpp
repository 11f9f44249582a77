#include "platform/html/parser_abort.h"

#include <csetjmp>
#include <csignal>
#include <mutex>

namespace lk::html {

namespace {

// The thread's way back out of the call it is in; abort() raises SIGABRT in the thread that
// called it, so the handler finds it here.
thread_local sigjmp_buf* t_way_back = nullptr;

struct sigaction g_previous{};

void on_abort(int signal, siginfo_t* info, void* context) {
    if (sigjmp_buf* way_back = t_way_back) {
        t_way_back = nullptr;
        siglongjmp(*way_back, 1);
    }
    // Not ours: do what was set up before us.
    if (g_previous.sa_flags & SA_SIGINFO) {
        if (g_previous.sa_sigaction) g_previous.sa_sigaction(signal, info, context);
        return;
    }
    if (g_previous.sa_handler == SIG_IGN) return;
    if (g_previous.sa_handler != SIG_DFL) {
        g_previous.sa_handler(signal);
        return;
    }
    // The default action: put it back and let the signal, blocked while this runs, end the
    // process as soon as the handler returns.
    sigaction(SIGABRT, &g_previous, nullptr);
    raise(SIGABRT);
}

void install_handler() {
    struct sigaction action{};
    action.sa_sigaction = &on_abort;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGABRT, &action, &g_previous);
}

}  // namespace

bool call_recovering_from_abort(void (*fn)(void*), void* context) {
    static std::once_flag installed;
    std::call_once(installed, install_handler);
    sigjmp_buf way_back;
    sigjmp_buf* const outer = t_way_back;
    // The mask is saved so that SIGABRT, blocked while its handler runs, is open again after
    // the jump.
    if (sigsetjmp(way_back, 1) != 0) {
        t_way_back = outer;
        return false;
    }
    t_way_back = &way_back;
    fn(context);
    t_way_back = outer;
    return true;
}

}  // namespace lk::html
