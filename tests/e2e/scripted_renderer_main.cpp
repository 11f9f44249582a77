// Test tool: the scripted renderer as a program of its own, for the end-to-end tests that drive
// the interface against the real core. It answers on a free loopback port until it is killed.
//   larkspan_scripted_renderer [--pac <result>] [--final-url <url>] [--cookie <name>=<value>@<domain>]...
// --pac sets the PAC resolver's answer; --final-url and each --cookie make up the captured session.
// It prints "scripted-renderer url=<render address>" once listening. GET /requests answers every
// request received so far as a JSON array of {"path","body"}, so a test can check what the core sent.

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fixtures/renderer/scripted_renderer.h"
#include "platform/json/writer.h"

namespace {

using lk::testing::LoggedRequest;
using lk::testing::Reply;
using lk::testing::ScriptedRenderer;
using lk::testing::ScriptServer;

bool parse_cookie(const std::string& text, ScriptedRenderer::Cookie& cookie) {
    const size_t equals = text.find('=');
    const size_t at = text.rfind('@');
    if (equals == std::string::npos || at == std::string::npos || at < equals) return false;
    cookie.name = text.substr(0, equals);
    cookie.value = text.substr(equals + 1, at - equals - 1);
    cookie.domain = text.substr(at + 1);
    return !cookie.name.empty();
}

int usage() {
    std::fprintf(stderr,
                 "usage: larkspan_scripted_renderer [--pac <result>] [--final-url <url>] "
                 "[--cookie <name>=<value>@<domain>]...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    ScriptedRenderer renderer;
    std::string final_url;
    std::vector<ScriptedRenderer::Cookie> cookies;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        if (option == "--pac") {
            renderer.pac_result(value);
        } else if (option == "--final-url") {
            final_url = value;
        } else if (option == "--cookie") {
            ScriptedRenderer::Cookie cookie;
            if (!parse_cookie(value, cookie)) return usage();
            cookies.push_back(cookie);
        } else {
            return usage();
        }
    }
    renderer.session(final_url, cookies);
    ScriptServer& server = renderer.server();
    renderer.answer("/requests", ScriptServer::Handler([&server](const LoggedRequest&) {
        lk::json::Writer w;
        w.begin_array();
        for (const LoggedRequest& request : server.log()) {
            const std::string path = request.target.substr(0, request.target.find('?'));
            if (path == "/requests") continue;
            w.begin_object().key("path").string(path).key("body").string(request.body).end_object();
        }
        w.end_array();
        return ScriptedRenderer::json(std::move(w).text());
    }));
    std::printf("scripted-renderer url=%s\n", renderer.render_url().c_str());
    std::fflush(stdout);
    for (;;) ::pause();
}
