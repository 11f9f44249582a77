// Routes that touch no storage and need no session: the health probe and the update manifest.
#include <fstream>
#include <sstream>

#include "services/web/routes/common.h"

namespace lk::web::routes {
namespace {

Response health(Context&) {
    Response r;
    r.body = R"({"status":"ok","service":"larkspan-web"})";
    return r;
}

Response method_not_allowed(Context&) { refuse(405, "Method not allowed"); }

// Read on every request: publishing a release means putting its manifest in the data folder.
Response latest_release(Context& c) {
    std::ifstream in(cat(c.options().data_dir, "/releases/latest.json"), std::ios::binary);
    if (c.options().data_dir.empty() || !in) refuse(404, "No release has been published");
    std::stringstream text;
    text << in.rdbuf();
    Response r;
    r.body = text.str();
    return r;
}

constexpr Route kRoutes[] = {
    {"GET", "health", Access::open, health},
    {"HEAD", "health", Access::open, health},
    {"*", "health", Access::open, method_not_allowed},
    {"GET", "releases/latest.json", Access::open, latest_release},
};

}  // namespace

std::span<const Route> status_routes() { return kRoutes; }

}  // namespace lk::web::routes
