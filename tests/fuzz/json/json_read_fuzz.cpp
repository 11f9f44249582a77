// Random text through the strict reader: as a value and as a crawl row. Whatever reads must
// write back to text that reads again to the same result, and the reader's fast pass must tape
// every text as the general parser does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/analysis/crawl_row.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    if (!lk::json::Reader::from_text(text).same_tape(lk::json::Reader::from_text_by_parser(text))) std::abort();

    auto value = lk::json::parse(text);
    if (value.ok()) {
        std::string written = lk::json::to_text(*value);
        auto again = lk::json::parse(written);
        if (!again.ok() || lk::json::to_text(*again) != written) std::abort();
    }

    auto row = lk::analysis::crawl_row_from_json_text(text);
    if (row.ok()) {
        auto written = lk::analysis::crawl_row_to_json(*row);
        if (!written.ok()) std::abort();
        auto again = lk::analysis::crawl_row_from_json_text(*written);
        if (!again.ok()) std::abort();
        auto rewritten = lk::analysis::crawl_row_to_json(*again);
        if (!rewritten.ok() || *rewritten != *written) std::abort();
    }
    return 0;
}
