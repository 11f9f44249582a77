/*
 * Hands control to the shell and exits with status 0 once run() returns.
 */
#include "lib/shell/app_run.h"

int main() {
    lk::shell::run();
    return 0;
}
