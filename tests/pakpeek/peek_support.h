// Running pakpeek on a built packet, for the program tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/packet_builder.h"
#include "tests/support/test_util.h"

/// The count line that ends every run.
inline std::string countLine(long n) { return "\n\n\n ** \"Processed\" " + std::to_string(n) + " msgs\n"; }

/// The error line after a failure; the errno it shows is compared as "*".
inline std::string errorLine(const std::string& text) { return "\nERROR: " + text + " (errno = *)\n"; }

/// Replaces the number in "(errno = N)" with "*".
inline std::string maskErrno(const std::string& out) {
  static const std::regex kErrno(R"(\(errno = -?[0-9]+\))");
  return std::regex_replace(out, kErrno, "(errno = *)");
}

struct PeekRun {
  int status;
  std::string out;       ///< standard output, errno masked
  std::string err = {};  ///< standard error
};

/// Writes the packet as in.3bt in a fresh directory and runs pakpeek there
/// on it (so the dump names it "in.3bt"). A run that succeeds writes
/// nothing on standard error, one that fails one line.
inline PeekRun peek(const std::string& packet, std::vector<std::string> args = {"in.3bt"}, RunOptions options = {}) {
  TempDir dir;
  writeFile(dir.file("in.3bt"), packet);
  options.cwd = dir.path();
  RunResult r = runProgram(PAKPEEK_EXE, args, options);
  EXPECT_EQ(r.signal, 0);
  if (r.status == 0) {
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  return {r.status, maskErrno(r.out), r.err};
}

/// The dump of the header used by the message tables: a netmail packet.
inline PacketBuilder& netmailHeader(PacketBuilder& p) {
  return p.version().text(CT_FROM, "net#1:2/3").text(CT_TO, "net#1:2/4").text(CT_PRODUCT, "p");
}
inline const std::string kNetmailHeaderDump =
    "\n\n ** Packet \"in.3bt\":\nFrom: net#1:2/3.0\nTo:  net#1:2/4.0\nProduct: p\n";
