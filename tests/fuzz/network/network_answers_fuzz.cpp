// Text that arrives from outside the core through the network tools: proxy pool lines, PAC
// answers, text checker answers and renderer answers. Whatever parses must keep the
// promises of its reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "lib/network/browser_session.h"
#include "lib/network/language_tool.h"
#include "lib/network/proxy_pool.h"
#include "lib/network/renderer_protocol.h"
#include "platform/url/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    // Each reader gets the whole input; a refusal is a fair answer, and only what reads is
    // checked.
    auto pool = lk::network::parse_proxy_urls(text);
    if (pool.ok()) {
        for (const std::string& entry : *pool) {
            if (entry.empty() || entry.find('\n') != std::string::npos || !lk::url::parse(entry).ok()) std::abort();
        }
    }

    auto pac = lk::network::parse_pac_result(text);
    if (pac.ok()) {
        // A PAC answer that reads must leave a way out: at least one proxy, or direct.
        if (pac->proxies.empty() && !pac->allowsDirect) std::abort();
        std::set<std::string> seen;
        for (const std::string& proxy : pac->proxies) {
            // insert gives false for a proxy already listed, so the same proxy twice aborts even
            // when each copy parses.
            if (!seen.insert(proxy).second || !lk::url::parse(proxy).ok()) std::abort();
        }
    }

    auto lines = lk::network::parse_language_tool_response(text);
    if (lines.ok() && lines->size() > lk::network::kLanguageToolMaxLines) std::abort();

    (void)lk::network::read_render_output(text);
    (void)lk::network::read_pac_output(text);
    auto session = lk::network::read_browser_session_output(text);
    if (session.ok()) {
        // Counted before the next line moves the cookies out, as their size can't be relied on
        // afterwards.
        const size_t total = session->cookies.size();
        auto header = lk::network::cookie_header_for_host(session->finalUrl, std::move(session->cookies));
        // With 3 cookies read, count may be 0 to 3, and the header is empty exactly when count is
        // 0.
        if (header.count > total || (header.count == 0) != header.header.empty()) std::abort();
    }
    return 0;
}
