// The scripted loopback server and the scripted renderer, compiled into this test executable.
#include "fixtures/http/script_server.cpp"
#include "fixtures/renderer/scripted_renderer.cpp"
#include "fixtures/http/child_process.cpp"
