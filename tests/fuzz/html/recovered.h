#pragma once
// A page Gumbo fails on is read again more cautiously (Document::parse_recovered), which is
// what the application does; for the depth scan each such page is a gap in its model of the
// tree builder. So a run stops at one, unless LARKSPAN_FUZZ_ALLOW_RECOVERED is set: the short
// runs of the test command set it and check the application's own bounds, the long runs made
// to find the scan's gaps leave it unset.
#include <cstdlib>

#include "platform/html/document.h"

inline bool recovered_parse_allowed(const lk::html::Document& doc) {
    if (!doc.parse_recovered()) return true;
    static const bool allowed = std::getenv("LARKSPAN_FUZZ_ALLOW_RECOVERED") != nullptr;
    if (!allowed) abort();
    return false;
}
