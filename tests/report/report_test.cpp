// reportResult: the error line for every code, with the errno of the
// result; the header's bell; the status of a run whose console failed.
#include "report/report.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include "tests/support/stdout_capture.h"
#include "tests/support/test_util.h"

namespace {

// Checks the text that reportResult and ringHeaderBell print by catching standard output and
// comparing it whole. One test fills a WalkResult through setFailure for a table of codes; another
// gets it from walkPacket on a path that does not exist. In each test text() ends the capture
// before the comparison, so that a failure message reaches the real standard output.
struct ReportCase {
  ResultCode code;
  int errnoValue;
  const char* line;
};

// Known codes print whatever errno they carry, negative included: -7 gives "(errno = -7)". Codes
// outside that set, such as 9 or -32768, print their own signed number and no errno.
TEST(Result, ReportLines) {
  const ReportCase cases[] = {
      {RC_OK, 0, "\nERROR: No error (errno = 0)\n"},
      {RC_NO_MEMORY, ENOMEM, "\nERROR: Out of memory (errno = 12)\n"},
      {RC_READ_ERROR, EIO, "\nERROR: Read error (errno = 5)\n"},
      {RC_WRITE_ERROR, ENOSPC, "\nERROR: Write error (errno = 28)\n"},
      {RC_SEEK_ERROR, EINVAL, "\nERROR: Seek error (errno = 22)\n"},
      {RC_OPEN_ERROR, ENOENT, "\nERROR: Open error (errno = 2)\n"},
      {RC_NOT_TYPE3, 0, "\nERROR: Not a type 3 binary packet (errno = 0)\n"},
      {RC_BAD_CHUNK, -7, "\nERROR: Bad chunk (errno = -7)\n"},
      {RC_BAD_HEADER, 0, "\nERROR: Bad packet header (errno = 0)\n"},
      {9, 0, "\nERROR: Unknown (#9)\n"},
      {RC_END_OF_INPUT, 0, "\nERROR: Unknown (#-1)\n"},
      {-32768, 0, "\nERROR: Unknown (#-32768)\n"},
      {32767, 0, "\nERROR: Unknown (#32767)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    StdoutCapture capture;
    WalkResult result;
    setFailure(&result, c.code, c.errnoValue);
    errno = EBADF;  // the line shows the result's errno, never the current one
    reportResult(result);
    std::string out = capture.text();
    EXPECT_EQ(out, c.line);
  }
}

int16_t noStep(void*, const char*, const PacketHeader*, WalkResult*) { return 0; }
int16_t noMessageStep(void*, const PacketHeader*, const MessageRecord*, WalkResult*) { return 0; }

TEST(Result, OpenErrorShowsTheErrnoOfTheFailedOpen) {
  TempDir dir;
  const WalkSteps steps = {noStep, noMessageStep, nullptr};
  WalkResult result;
  // Nothing creates "missing" in the fresh directory, so the open fails with ENOENT and leaves the
  // failure in result.
  EXPECT_EQ(walkPacket(nullptr, dir.file("missing").c_str(), &result, &steps), 0);
  StdoutCapture capture;
  // Cleared so that ENOENT in the line can only come from result.
  errno = 0;
  reportResult(result);
  std::string out = capture.text();
  EXPECT_EQ(out, "\nERROR: Open error (errno = " + std::to_string(ENOENT) + ")\n");
  EXPECT_EQ(result.offset, -1) << "an open error lies in no place of the input";
}

TEST(Result, HeaderBellIsOneBel) {
  StdoutCapture capture;
  ringHeaderBell(nullptr);
  ringHeaderBell(nullptr);
  EXPECT_EQ(capture.text(), "\a\a");
}

}  // namespace
