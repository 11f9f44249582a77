#pragma once
// The system prompts of the AI routes, kept as text files in services/web/prompts/ and compiled
// into the service, so nothing is read at run time.
#include <string_view>

namespace lk::web {

std::string_view generate_prompt();
std::string_view content_opportunities_prompt();

}  // namespace lk::web
