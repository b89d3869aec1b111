// Local wall clock on POSIX: the real-time clock broken down in the local
// time zone (TZ and daylight saving applied by the C library).
#include "platform/platform.hpp"

#include <algorithm>
#include <ctime>

namespace platform {

LocalClockReading ReadLocalClock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const time_t seconds = now.tv_sec;
  tm local{};
  localtime_r(&seconds, &local);
  return LocalClockReading{
      // The whole year: narrowed, a clock far beyond 9999 would pass for a
      // year the date check accepts.
      std::int64_t{local.tm_year} + 1900, static_cast<std::uint16_t>(local.tm_mon + 1),
      static_cast<std::uint16_t>(local.tm_mday), static_cast<std::uint16_t>(local.tm_hour),
      static_cast<std::uint16_t>(local.tm_min),
      // A zone that counts leap seconds shows 23:59:60 during one; the local
      // clock of Windows never does. It reads as 23:59:59 with its
      // milliseconds, so the run goes on and its checkpoints stay in order.
      static_cast<std::uint16_t>(std::min(local.tm_sec, 59)),
      static_cast<std::uint16_t>(now.tv_nsec / 1'000'000)};
}

}  // namespace platform
