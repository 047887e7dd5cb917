// reportResult: the error line for every code, with errno.
#include <cerrno>

#include "tests/reader/reader_fixture.h"

namespace {

// The expected line includes the line break in front of the message and the one behind it, as the
// whole captured output is compared.
struct ReportCase {
  ResultCode code;
  int errnoValue;
  const char* line;
};

TEST(Result, ReportLines) {
  // Codes with a text of their own show errno, negative values included. Other codes show their
  // number instead and no errno: 9 gives "Unknown (#9)". RC_END_OF_INPUT is among these and prints
  // as #-1.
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
    // Set after the capture has started, since starting it may itself change errno.
    errno = c.errnoValue;
    reportResult(c.code);
    std::string out = capture.text();
    EXPECT_EQ(out, c.line);
  }
}

TEST(Result, OpenErrorShowsTheErrnoOfTheFailedOpen) {
  TempDir dir;
  EXPECT_LT(fileOpenRead(dir.file("missing").c_str()), 0);
  // Copied at once, because later library calls may overwrite errno before the report reads it.
  const int openErrno = errno;
  StdoutCapture capture;
  errno = openErrno;  // as the failed open left it, whatever the capture did
  reportResult(RC_OPEN_ERROR);
  std::string out = capture.text();
  EXPECT_EQ(out, "\nERROR: Open error (errno = " + std::to_string(ENOENT) + ")\n");
}

}  // namespace
