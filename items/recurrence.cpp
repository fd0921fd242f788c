#include "items/recurrence.h"

#include "platform/utf.h"

namespace items {

namespace {

// RecurrencePattern offsets (MS-OXOCAL); PatternTypeSpecific starts at 22 and is 0, 4 or
// 8 bytes long, EndType and OccurrenceCount follow it.
constexpr size_t kRecurFrequency = 4, kPatternType = 6, kFirstDateTime = 10, kPeriod = 14, kSpecific = 22;
constexpr uint16_t kDaily = 0x0A, kWeekly = 0x0B, kMonthly = 0x0C, kYearly = 0x0D;
constexpr uint16_t kPatternDay = 0, kPatternWeek = 1, kPatternMonth = 2, kPatternMonthNth = 3;
constexpr uint32_t kEndAfterDate = 0x2021, kEndAfterCount = 0x2022, kNeverEnd = 0x2023, kNeverEndAlt = 0xFFFFFFFF;
constexpr uint32_t kMinutesPerDay = 1440;

void DecodeEndType(ByteView blob, size_t at, AppointmentRecord& appt) {
  auto endType = blob.U32(at);
  if (!endType) return;
  if (*endType == kNeverEnd || *endType == kNeverEndAlt) {
    appt.nRecurEndType = kNeverEnd;
  } else if (*endType == kEndAfterDate || *endType == kEndAfterCount) {
    // OccurrenceCount holds the count of an end-by-date pattern too.
    auto count = blob.U32(at + 4);
    if (!count) return;
    appt.nRecurEndType = *endType;
    appt.nOccurrenceCount = *count;
  }
}

}  // namespace

void DecodeRecurrence(ByteView blob, AppointmentRecord& appt) {
  if (blob.size() < kMinRecurrencePattern) return;
  const uint16_t frequency = *blob.U8(kRecurFrequency);
  const uint16_t pattern = *blob.U16(kPatternType);
  const uint32_t period = *blob.U32(kPeriod);
  const BYTE specific0 = *blob.U8(kSpecific);  // mask or day of month
  const BYTE nth = *blob.U8(kSpecific + 4);    // week number of the nth forms
  appt.wRecurFrequency = frequency;
  size_t endAt = 0;
  switch (frequency) {
    case kDaily:
      if (pattern == kPatternDay) {
        appt.nRecurPeriod = period / kMinutesPerDay;
        endAt = kSpecific;
      } else if (pattern == kPatternWeek) {
        appt.fEveryWeekday = 1;
        endAt = kSpecific + 4;
      }
      break;
    case kWeekly:
      appt.nRecurPeriod = period;
      appt.bDayOfWeekMask = specific0;
      endAt = kSpecific + 4;
      break;
    case kMonthly:
      if (pattern == kPatternMonth) {
        appt.nRecurPeriod = period;
        appt.bDayOfMonth = specific0;
        endAt = kSpecific + 4;
      } else if (pattern == kPatternMonthNth) {
        appt.fMonthNth = 1;
        appt.bDayOfWeekMask = specific0;
        appt.bDayOfMonth = nth;
        appt.nRecurPeriod = period;
        endAt = kSpecific + 8;
      }
      break;
    case kYearly:
      if (pattern == kPatternMonth) {
        appt.bDayOfMonth = specific0;
        appt.wFirstDateTime = *blob.U32(kFirstDateTime);
        endAt = kSpecific + 4;
      } else if (pattern == kPatternMonthNth) {
        appt.fYearNth = 1;
        appt.bDayOfWeekMask = specific0;
        appt.bDayOfMonth = nth;
        appt.wFirstDateTime = *blob.U32(kFirstDateTime);
        endAt = kSpecific + 8;
      }
      break;
    default: break;
  }
  if (endAt) DecodeEndType(blob, endAt, appt);
}

std::optional<std::u16string> TimeZoneKeyName(ByteView def) {
  // TZDefinition: major and minor version, cbHeader, reserved, cchKeyName at 6, KeyName.
  if (def.size() <= 8) return std::nullopt;
  const size_t cch = *def.U16(6);
  // The rules follow the name, so a name reaching the last byte is not a whole definition.
  if (!(2 * cch < def.size() - 8)) return std::nullopt;
  return plat::Utf16LeBytesToString(def.data() + 8, 2 * cch);
}

}  // namespace items
