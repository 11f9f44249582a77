#pragma once
// Stored row texts that already are their answer. Rows go out to the interface as the row JSON
// the writer makes of them; a stored text that is exactly that writing can be sent as it stands,
// which spares reading it into a row and writing the row again (most of what a page of rows or
// a whole crawl costs the core). Anything else - rows written by an older version without a
// newer key, unknown keys, other escapes or number spellings - still goes through the reader
// and the writer, so the answer is the same text either way.

#include <string_view>

namespace lk::storage {

// True when `text` reads as a row and CrawlRow::serialize writes that row as exactly `text`.
// One pass over the bytes, nothing allocated; a text it refuses may still read (it is then
// read and written again by the caller).
bool is_written_row_text(std::string_view text);

}  // namespace lk::storage
