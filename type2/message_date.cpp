// The date text of a packed message: "DD Mon YY  HH:MM:SS", 19 characters
// and a NUL, which fill the 20-byte date field exactly. Readers parse the
// field by column, so the text never changes its width:
//
//   - no date (year 0, as a message without a date chunk has), a month
//     outside 1 to 12 or a day outside 1 to 31 gives the placeholder
//     "01 Jan 80  00:00:00", read everywhere as 1 Jan 1980: readers refuse
//     or misread a day 0, and a year 0 would pass as a date in 2000;
//   - an hour, minute or second of 100 or more shows its last two digits;
//   - the year shows its last two digits.
#include "type2/message_date.h"

#include <cstring>

namespace {

const char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char kNoDate[] = "01 Jan 80  00:00:00";

void putTwoDigits(char* at, unsigned value) {
  value %= 100;
  at[0] = static_cast<char>('0' + value / 10);
  at[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

char* formatMessageDate(const PacketDate* date, char* text) {
  static_assert(sizeof kNoDate == kMessageDateSize);
  if (date->year == 0 || date->month < 1 || date->month > 12 || date->day < 1 || date->day > 31) {
    std::memcpy(text, kNoDate, kMessageDateSize);
    return text;
  }
  //        0123456789012345678
  std::memcpy(text, "DD Mon YY  HH:MM:SS", kMessageDateSize);
  putTwoDigits(text + 0, date->day);
  std::memcpy(text + 3, kMonths[date->month - 1], 3);
  putTwoDigits(text + 7, date->year);
  putTwoDigits(text + 11, date->hour);
  putTwoDigits(text + 14, date->minute);
  putTwoDigits(text + 17, date->second);
  return text;
}
