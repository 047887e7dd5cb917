// The date text of a packed message: "DD Mon YY  HH:MM:SS", 19 characters
// and a NUL, which fill the 20-byte date field exactly. Readers parse the
// field by column, so the text never changes its width:
//
//   - a month outside 1 to 12 (a message without a date has month 0) gives
//     the placeholder "01 Jan 80  00:00:00", read everywhere as 1 Jan 1980;
//   - a day, hour, minute or second of 100 or more shows its last two digits;
//   - the year shows its last two digits.
#include <cstring>

#include "pakdown/converter.h"

namespace {

const char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char kNoDate[] = "01 Jan 80  00:00:00";

char dateText[20];

void putTwoDigits(char* at, unsigned value) {
  value %= 100;
  at[0] = static_cast<char>('0' + value / 10);
  at[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

const char* formatMessageDate(const PacketDate* date) {
  static_assert(sizeof kNoDate == sizeof dateText);
  if (date->month < 1 || date->month > 12) {
    std::memcpy(dateText, kNoDate, sizeof dateText);
    return dateText;
  }
  //            0123456789012345678
  std::memcpy(dateText, "DD Mon YY  HH:MM:SS", sizeof dateText);
  putTwoDigits(dateText + 0, date->day);
  std::memcpy(dateText + 3, kMonths[date->month - 1], 3);
  putTwoDigits(dateText + 7, date->year);
  putTwoDigits(dateText + 11, date->hour);
  putTwoDigits(dateText + 14, date->minute);
  putTwoDigits(dateText + 17, date->second);
  return dateText;
}
