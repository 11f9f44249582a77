#pragma once
// The Help Center document the service answers: our own help text for the views that exist.

#include <string_view>

namespace lk::web {

std::string_view help_document_json();

}  // namespace lk::web
