// The kludge lines at the start of a text, under either rule for a NUL, as
// one table of texts and the lines found in them.
#include "type2/kludge_scan.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// The kludge lines found in a text given in pieces, as a reader of each
// piece in turn finds them.
Lines scanPieces(const std::vector<std::string>& pieces, KludgeNulRule rule, bool type2Text) {
  Lines lines;
  KludgeScan scan = startKludgeScan(rule);
  for (const std::string& piece : pieces) {
    const auto* data = reinterpret_cast<const uint8_t*>(piece.data());
    size_t at = type2Text ? type2KludgeStart(data, piece.size()) : 0;
    while (nextKludgeLine(&scan, data, piece.size(), &at)) lines.emplace_back(scan.line, scan.lineLength);
    if (scan.over) break;
  }
  if (endKludgeScan(&scan)) lines.emplace_back(scan.line, scan.lineLength);
  return lines;
}

struct ScanCase {
  const char* name;
  std::vector<std::string> pieces;
  Lines leftOut;           // NULs passed over
  Lines endsText;          // the text ends at its first NUL
  bool type2Text = false;  // read from behind an AREA line
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

const std::string kChrs =
    "\x01"
    "CHRS: CP866 2\r";

const ScanCase kCases[] = {
    {"AtTheStart", {kChrs + "Hello\r"}, {"CHRS: CP866 2"}, {"CHRS: CP866 2"}},
    {"InTheMiddle",
     {"\x01MSGID: 2:250/10 1a2b\r" + kChrs + "\x01PID: x 1\rHello\r\x01TZUTC: 0100\r"},
     {"MSGID: 2:250/10 1a2b", "CHRS: CP866 2", "PID: x 1"},
     {"MSGID: 2:250/10 1a2b", "CHRS: CP866 2", "PID: x 1"}},
    {"AtTheEndWithoutALineEnd",
     {"\x01PID: x\r\x01"
      "CHRS: UTF-8 4"},
     {"PID: x", "CHRS: UTF-8 4"},
     {"PID: x", "CHRS: UTF-8 4"}},
    {"CrLfAndLfEnds",
     {"\x01PID: x\r\n\x01"
      "CHRS: CP866 2\n\n\x01TID: y\r\nHello"},
     {"PID: x", "CHRS: CP866 2", "TID: y"},
     {"PID: x", "CHRS: CP866 2", "TID: y"}},
    {"AcrossPieces",
     {"\x01"
      "CH",
      "RS: CP8", "66 2\rHello"},
     {"CHRS: CP866 2"},
     {"CHRS: CP866 2"}},
    {"WithoutAValue",
     {"\x01"
      "CHRS:\rHello"},
     {"CHRS:"},
     {"CHRS:"}},
    {"AfterTheText", {"Hello\r" + kChrs}, {}, {}},
    {"AfterAnEmptyLine", {"\x01PID: x\r\r" + kChrs}, {"PID: x"}, {"PID: x"}},
    {"AfterAreaInAType2Text", {"AREA:PAK.TEST\r" + kChrs + "Hello\r"}, {"CHRS: CP866 2"}, {"CHRS: CP866 2"}, true},
    {"AfterAreaInAType3Text", {"AREA:PAK.TEST\r" + kChrs}, {}, {}},
    {"AnAreaLineWithoutItsEnd", {"AREA:PAK.TEST"}, {}, {}, true},
    // A NUL: no byte to the converter, the end of the text to the viewer,
    // which takes the line that it cuts.
    {"NulBeforeTheLines", {std::string("\0", 1) + kChrs}, {"CHRS: CP866 2"}, {}},
    {"NulInsideALine",
     {std::string("\x01"
                  "CHRS: CP8\0"
                  "66 2\r",
                  16)},
     {"CHRS: CP866 2"},
     {"CHRS: CP8"}},
    {"NulAtTheEndOfAPiece",
     {std::string("\x01"
                  "CHRS: CP866 2\0",
                  15),
      "\x01PID: x\rHello"},
     {"CHRS: CP866 2\x01PID: x"},
     {"CHRS: CP866 2"}},
    {"NulAfterALineEnd",
     {kChrs + std::string("\0", 1), "\x01PID: x\r"},
     {"CHRS: CP866 2", "PID: x"},
     {"CHRS: CP866 2"}},
    // Only the first bytes of a long line are kept.
    {"ALongLine", {"\x01" + std::string(100, 'x') + "\r"}, {std::string(64, 'x')}, {std::string(64, 'x')}},
    {"NoText", {}, {}, {}},
};

class ScanLines : public testing::TestWithParam<ScanCase> {};

TEST_P(ScanLines, EitherNulRule) {
  const ScanCase& k = GetParam();
  EXPECT_EQ(scanPieces(k.pieces, KLUDGE_NUL_LEFT_OUT, k.type2Text), k.leftOut);
  EXPECT_EQ(scanPieces(k.pieces, KLUDGE_NUL_ENDS_TEXT, k.type2Text), k.endsText);
}

INSTANTIATE_TEST_SUITE_P(Kludges, ScanLines, testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
