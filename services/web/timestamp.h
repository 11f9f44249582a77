#pragma once
// UTC times as the service writes them: "2026-12-16T04:27:14Z".

#include <cstdint>
#include <string>

namespace lk::web {

// Unix seconds as "YYYY-MM-DDTHH:MM:SSZ". Computed without gmtime_r and strftime: the lists
// write two per row, and those calls cost more than the rest of a row.
std::string utc_timestamp(int64_t seconds);

}  // namespace lk::web
