#pragma once
// Matching parsed selectors against a document. Matching runs once over the elements in
// document order and decides every element from what was already decided for its parent and
// previous sibling, so it is linear in the document (times the selector's size) for any
// selector without :has(); a :has() looks at each candidate's descendants or later siblings.
// Nothing here recurses over the tree, so depth cannot exhaust the stack.

#include <vector>

#include "platform/html/document.h"
#include "platform/html/selector.h"

namespace lk::html {

// The first element in document order that matches, or kNoNode.
NodeId select_first(const Document& doc, const SelectorList& selectors);

// Every matching element, in document order, each once.
std::vector<NodeId> select_all(const Document& doc, const SelectorList& selectors);

}  // namespace lk::html
