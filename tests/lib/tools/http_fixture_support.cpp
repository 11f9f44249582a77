// The scripted loopback server, the scripted renderer and the helper-program launcher,
// compiled into this test executable.
#include "fixtures/http/script_server.cpp"
#include "fixtures/renderer/scripted_renderer.cpp"
#include "fixtures/http/child_process.cpp"
