#pragma once
// Document-structure checks of one HTML page and, for AMP pages, a baseline of AMP rules.

#include <cstddef>
#include <string_view>

#include "lib/analysis/technical_audit.h"
#include "platform/html/document.h"

namespace lk::analysis {

// Appends HTML findings to audit.htmlIssues and, for an AMP page, AMP findings to
// audit.ampIssues; touches nothing else and only ever appends.
void validate_html_and_amp(std::string_view html, const lk::html::Document& document, TechnicalAudit& audit);

// How many elements of the whole document match the selector; 0 when it does not parse.
size_t count_selector_matches(const lk::html::Document& document, std::string_view selector);

}  // namespace lk::analysis
