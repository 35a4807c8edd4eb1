//===========================================================================
// VekDateTime.h
//===========================================================================
#ifndef VEK_DATETIME_H
#define VEK_DATETIME_H

#include <string>

#include "VekTimeValue64.h"

namespace Vek {

  //! A calendar time in UTC, made from and turned back into a time value.
  class DateTime
  {
  public:
    //! The current time when @c now is true, otherwise unset (the epoch).
    explicit DateTime(bool now);
    DateTime(const TimeValue64 & tv);

    TimeValue64 GetTimeValue64() const { return _tv; }

    bool operator<(const DateTime & dt) const;

    //! The time in UTC by strftime conversions; empty when its year does
    //! not fit four digits (after 9999) or the format is empty.
    std::string Formatted(const std::string & format) const;

    //! Parses @c text, taken as UTC, with strptime conversions.  True when
    //! @c format matches the start of @c text and the rest is empty or
    //! fractional seconds (".123"), then optionally "Z" or an offset
    //! ("+hh:mm", "-hh:mm", "+hhmm", "-hhmm") that is applied.  Times
    //! before the epoch are refused.  On false the time is unchanged.
    bool Parse(const std::string & text, const std::string & format);

  private:
    TimeValue64 _tv;
  };

}  // namespace Vek

#endif  // VEK_DATETIME_H
