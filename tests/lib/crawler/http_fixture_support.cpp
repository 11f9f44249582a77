// The scripted loopback server, compiled into this test executable.
#include "fixtures/http/script_server.cpp"
// nginx serving the static fixture site, and the helper programs' process handling.
#include "fixtures/http/child_process.cpp"
#include "fixtures/http/fixture_site.cpp"
#include "fixtures/http/nginx_site.cpp"
