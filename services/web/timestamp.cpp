/*
 * Turns Unix seconds into UTC text with integer arithmetic: the seconds are split into a day count
 * and a time of day, the day count becomes a civil date, and pairs of digits are written over a
 * fixed template. Seconds outside years 0 to 9999 go to the C library, since the template has room
 * for four year digits.
 */
#include "services/web/timestamp.h"

#include <ctime>

namespace lk::web {
namespace {

// Needs v from 0 to 99; other values would write characters that are not digits.
void two(char* at, int64_t v) {
    at[0] = static_cast<char>('0' + v / 10);
    at[1] = static_cast<char>('0' + v % 10);
}

std::string formatted(int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buffer;
}

}  // namespace

std::string utc_timestamp(int64_t seconds) {
    // Years 0 to 9999 only; anything else (never a clock reading) takes the library's path.
    constexpr int64_t kFirst = -62167219200;  // 0000-01-01T00:00:00Z
    constexpr int64_t kLast = 253402300799;   // 9999-12-31T23:59:59Z
    if (seconds < kFirst || seconds > kLast) return formatted(seconds);
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    // Division rounds towards zero, so times before 1970 need a borrow: -1 gives day 0 and rest
    // -1, corrected to day -1 and 86399, which is 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // The civil date of a day count, in 400-year eras starting on 0000-03-01.
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t day_of_era = days - era * 146097;
    const int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Months count from March so that a leap day ends the year: day_of_year 306 gives
    // month_from_march 10, hence January 1.
    const int64_t month_from_march = (5 * day_of_year + 2) / 153;
    const int64_t day = day_of_year - (153 * month_from_march + 2) / 5 + 1;
    const int64_t month = month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;
    const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);

    std::string out = "0000-00-00T00:00:00Z";
    two(&out[0], year / 100);
    two(&out[2], year % 100);
    two(&out[5], month);
    two(&out[8], day);
    two(&out[11], rest / 3600);
    two(&out[14], rest / 60 % 60);
    two(&out[17], rest % 60);
    return out;
}

}  // namespace lk::web
