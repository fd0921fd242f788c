/*
 * Checks conversion from 64-bit file times to Unix seconds on both sides of 1970 and beyond 2038,
 * rejection of zero and out-of-range values, and CTime's local fields under a pinned time zone.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/filetime.h"

namespace {
// Pins the time zone for one test and restores it afterwards.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    const char* old = getenv("TZ");
    if (old) m_old = old, m_had = true;
    setenv("TZ", tz, 1);
    // tzset makes the C library read TZ again; without it, local-time calls would keep the old
    // zone.
    tzset();
  }
  ~ScopedTz() {
    if (m_had)
      setenv("TZ", m_old.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string m_old;
  bool m_had = false;
};
}  // namespace

TEST(FileTime, ConvertsAcrossTheWholeRange) {
  ScopedTz tz("UTC");
  struct Case {
    uint64_t ft;
    bool ok;
    const char* text;
  } cases[] = {
      {116444736000000000ULL, true, "1970-01-01 00:00:00"},
      {128271382742968750ULL, true, "2007-06-24 05:57:54"},
      {94354848000000000ULL, true, "1900-01-01 00:00:00"},   // before 1970
      {159992064000000000ULL, true, "2107-12-31 00:00:00"},  // after 2038
      {0, false, ""},                                        // no time
      {0xFFFFFFFFFFFFFFFFULL, false, ""},                    // beyond year 9999
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ft);
    int64_t secs = 0;
    // A tick is a tenth of a microsecond, so 116444736000000000 ticks is 11644473600 seconds,
    // which the first case maps to 1970.
    ASSERT_EQ(plat::FileTimeToUnix(plat::U64ToFileTime(c.ft), &secs), c.ok);
    if (c.ok) {
      EXPECT_EQ(CTime(secs).FormatGmt("%Y-%m-%d %H:%M:%S"), CString(c.text));
    }
  }
}

TEST(FileTime, LocalFieldsFollowDaylightSaving) {
  ScopedTz tz("Europe/Berlin");
  // 2021-07-01 12:00 UTC is 14:00 summer time; 2021-01-01 12:00 UTC is 13:00.
  CTime summer(1625140800);
  CTime winter(1609502400);
  EXPECT_EQ(summer.GetHour(), 14);
  EXPECT_EQ(winter.GetHour(), 13);
  EXPECT_EQ(summer.GetYear(), 2021);
  EXPECT_EQ(summer.GetMonth(), 7);
  // Days are counted from Sunday as 1, so Thursday is 5.
  EXPECT_EQ(summer.GetDayOfWeek(), 5);  // Thursday
  EXPECT_EQ(CTime(2021, 7, 1, 14, 0, 0).GetTime(), summer.GetTime());
  // Negative seconds reach dates before 1970.
  EXPECT_EQ(CTime(-2208988800LL).GetYear(), 1900);
}
