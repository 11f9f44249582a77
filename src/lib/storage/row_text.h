#pragma once
// Stored row texts that already are their answer. Rows go out to the interface as the row JSON
// the writer makes of them; a stored text that is exactly that writing can be sent as it stands,
// which spares reading it into a row and writing the row again (most of what a page of rows or
// a whole crawl costs the core). Anything else - rows written by an older version without a
// newer key, unknown keys, other escapes or number spellings - still goes through the reader
// and the writer, so the answer is the same text either way.

#include <array>
#include <string_view>

#include "lib/analysis/crawl_row.h"
#include "platform/base/result.h"
#include "platform/json/record.h"
#include "platform/json/writer.h"

namespace lk::storage {

// True when `text` reads as a row and CrawlRow::serialize writes that row as exactly `text`.
// One pass over the bytes, nothing allocated; a text it refuses may still read (it is then
// read and written again by the caller).
bool is_written_row_text(std::string_view text);

// Which members of a row an answer keeps, by the row's field order.
inline constexpr size_t kRowMemberCount = json::detail::field_count<analysis::CrawlRow>;
struct RowMembers {
    std::array<bool, kRowMemberCount> kept{};
};

// The members named in `names`, row keys separated by commas ("" keeps none). An unknown key or
// one named twice is refused with a message naming it.
Result<RowMembers> row_members(std::string_view names);

// Writes the kept members of the row stored as `text` as one object, in the row's field order,
// each as the row writer writes it: cut out of the text when the text is the row's written
// form, else from the row the text reads as. Writes nothing and answers false when the text
// does not read.
bool write_row_members(json::Writer& writer, std::string_view text, const RowMembers& members);

}  // namespace lk::storage
