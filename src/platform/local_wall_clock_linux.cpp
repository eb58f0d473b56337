/*
 * Splits the reading into calendar fields and lets mktime apply the zone's rules.
 */
#include <ctime>

#include "platform/local_wall_clock.h"

namespace zv {

std::optional<std::chrono::sys_seconds> local_wall_clock_to_utc(
    std::chrono::local_seconds reading) {
    using namespace std::chrono;
    // floor keeps the time of day from going negative before 1970: one second before the epoch is
    // day -1 at 23:59:59.
    const local_days day = floor<days>(reading);
    const year_month_day date{day};
    const hh_mm_ss<seconds> time{reading - day};
    std::tm fields{};
    // tm counts years from 1900 and months from 0, so May 2024 becomes 124 and 4.
    fields.tm_year = static_cast<int>(date.year()) - 1900;
    fields.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
    fields.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
    fields.tm_hour = static_cast<int>(time.hours().count());
    fields.tm_min = static_cast<int>(time.minutes().count());
    fields.tm_sec = static_cast<int>(time.seconds().count());
    fields.tm_isdst = -1;  // let the zone's rules decide
    const std::time_t moment = std::mktime(&fields);
    // -1 is also the moment one second before the epoch, so it is accepted when the year is 1969.
    if (moment == static_cast<std::time_t>(-1) && fields.tm_year != 69) {
        return std::nullopt;
    }
    return sys_seconds{seconds{moment}};
}

}  // namespace zv
