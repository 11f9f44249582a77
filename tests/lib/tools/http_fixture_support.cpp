// The scripted loopback server, compiled into this test executable.
#include "fixtures/http/script_server.cpp"
