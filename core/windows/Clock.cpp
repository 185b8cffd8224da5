#include <windows.h>

#include "core/DateTime.h"

namespace sendaro {

double LocalUtcOffsetDays() {
  constexpr double kMinutesPerDay = 1440.0;
  TIME_ZONE_INFORMATION zone{};
  // The bias is what turns local time into UTC, in minutes; daylight saving adds its own.
  LONG bias = 0;
  switch (GetTimeZoneInformation(&zone)) {
    case TIME_ZONE_ID_STANDARD:
      bias = zone.Bias + zone.StandardBias;
      break;
    case TIME_ZONE_ID_DAYLIGHT:
      bias = zone.Bias + zone.DaylightBias;
      break;
    case TIME_ZONE_ID_UNKNOWN:
      bias = zone.Bias;
      break;
    default:
      return 0.0;
  }
  return -static_cast<double>(bias) / kMinutesPerDay;
}

}  // namespace sendaro
