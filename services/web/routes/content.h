#pragma once
// Content documents for the routes that write one on a person's behalf: an approved Autopilot
// recommendation's draft becomes a document the Content view opens and edits.

#include <cstdint>
#include <optional>
#include <string>

#include "services/web/routes/common.h"

namespace lk::web::routes {

// Stores a new version of the document with this title in this project (or in none) and
// answers it; versions are numbered per title and project.
json::Value save_content_version(Context& c, std::optional<int64_t> project, const std::string& title,
                                 const std::string& stage, const std::string& body, const std::string& prompt);

// The newest version of the document with this title in this project whose id is at least
// `from`, or nullopt.
std::optional<json::Value> latest_content_version(Context& c, std::optional<int64_t> project, const std::string& title,
                                                  int64_t from);

}  // namespace lk::web::routes
