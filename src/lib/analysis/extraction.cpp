#include "lib/analysis/extraction.h"

#include "platform/text/unicode.h"

namespace lk::analysis {
namespace {

// Runs inside the rendered page as the body of an async function; `rules` is spliced in
// before it. Errors are deliberately not caught: a bad rule aborts the whole script and the
// renderer reports that.
constexpr const char* kScriptBody = R"JS(;
const output = {};
for (const rule of rules) {
  let values = [];
  if (rule.mode === "css") {
    const elements = Array.from(document.querySelectorAll(rule.expression)).slice(0, 100);
    values = elements.map((element) => {
      const content = element.getAttribute("content");
      if (content) return content;
      const href = element.getAttribute("href");
      if (href) return href;
      return (element.textContent || "").trim() || "";
    });
  } else if (rule.mode === "xpath") {
    const snapshot = document.evaluate(rule.expression, document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
    const count = Math.min(snapshot.snapshotLength, 100);
    for (let index = 0; index < count; index += 1) {
      const node = snapshot.snapshotItem(index);
      const nodeValue = (node.nodeValue || "").trim();
      values.push(nodeValue || (node.textContent || "").trim() || "");
    }
  } else if (rule.mode === "regex") {
    const pattern = new RegExp(rule.expression, "gims");
    for (const match of document.documentElement.outerHTML.matchAll(pattern)) {
      const captured = match[1] !== undefined && match[1] !== null ? match[1] : match[0];
      values.push(String(captured).trim());
      if (values.length >= 100) break;
    }
  } else {
    const run = new Function("return (async () => {\n" + rule.expression + "\n})();");
    const result = await run();
    values = Array.isArray(result) ? result : [result];
  }
  output[rule.name] = values
    .filter((value) => value !== null && value !== undefined && String(value).trim() !== "")
    .map((value) => String(value))
    .join(" | ")
    .slice(0, 100000);
}
return output;
)JS";

}  // namespace

Result<std::string> extraction_script(const std::vector<CrawlExtractionRule>& rules) {
    for (const auto& rule : rules) {
        if (lk::text::trim(rule.name).empty() || lk::text::trim(rule.expression).empty())
            return Error("Custom extraction names and expressions cannot be empty");
        if (rule.mode != "css" && rule.mode != "xpath" && rule.mode != "regex" &&
            rule.mode != "javascript")
            return Error("Unsupported extraction mode: " + rule.mode);
    }
    // Our writer escapes every quotation mark, reverse solidus and control character, so the
    // list is also a valid JavaScript array literal.
    return "\nconst rules = " + lk::json::to_text(rules) + kScriptBody;
}

}  // namespace lk::analysis
