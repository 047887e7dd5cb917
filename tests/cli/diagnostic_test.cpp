// The diagnostic line: a name in it shown by the terminal rule, and the line
// after what the run printed on standard output before it.
#include "cli/diagnostic.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct QuoteCase {
  const char* name;
  std::string text;
  std::string shown;
};

// Written from the rule itself: C0, DEL, a byte 0x80 to 0x9F that begins no
// UTF-8 character, and the UTF-8 forms of C1, the bidirectional controls and
// U+2028/U+2029 become escapes; every other character stands.
const QuoteCase kQuoteCases[] = {
    {"PlainAndUtf8Letters", "in/Grüße ☺.3bt", "in/Grüße ☺.3bt"},
    {"C0TabLineEnds", "a\tb\nc\rd\x1b[2J\x01", "a[09]b[0A]c[0D]d[1B][2J[01]"},
    {"Del",
     "a\x7f"
     "b",
     "a[7F]b"},
    {"RawC1",
     "\x9b"
     "31m\x80\x9f",
     "[9B]31m[80][9F]"},
    {"C1AsUtf8",
     "\xc2\x9b"
     "31m\xc2\x80\xc2\x9f\xc2\xa0",
     "[C2][9B]31m[C2][80][C2][9F]\xc2\xa0"},
    {"Bidi", "\xe2\x80\xaa\xe2\x80\xae\xe2\x81\xa6\xe2\x81\xa9\xe2\x80\xaf\xe2\x81\xaa",
     "[E2][80][AA][E2][80][AE][E2][81][A6][E2][81][A9]\xe2\x80\xaf\xe2\x81\xaa"},
    {"UnicodeLineEnds",
     "a\xe2\x80\xa8"
     "b\xe2\x80\xa9",
     "a[E2][80][A8]b[E2][80][A9]"},
    // Bytes of no UTF-8 character: from 0xA0 up they steer no terminal and
    // stand; the continuation bytes 0x80 to 0x9F after them do not.
    {"InvalidUtf8", "\xe2\x80x\xff\xc3(\xa9", "\xe2[80]x\xff\xc3(\xa9"},
    // An overlong form of ESC and a surrogate are no characters.
    {"OverlongAndSurrogate", "\xe0\x80\x9b\xc0\x9b\xed\xa0\x80", "\xe0[80][9B]\xc0[9B]\xed\xa0[80]"},
};

void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }

class Quote : public testing::TestWithParam<QuoteCase> {};

TEST_P(Quote, StepsNoTerminal) {
  const QuoteCase& c = GetParam();
  char out[kQuotedArgumentSize];
  EXPECT_EQ(std::string(quoteArgument(c.text.c_str(), out, sizeof out)), c.shown);
}

INSTANTIATE_TEST_SUITE_P(Argument, Quote, testing::ValuesIn(kQuoteCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Cut to fit between characters: never half an escape or half a letter.
TEST(QuoteArgument, CutToFitBetweenCharacters) {
  char out[8];
  EXPECT_EQ(std::string(quoteArgument("ab\x1b"
                                      "cd",
                                      out, 6)),
            "ab");
  EXPECT_EQ(std::string(quoteArgument("ab\xc3\xa9"
                                      "cd",
                                      out, 4)),
            "ab");
  EXPECT_EQ(std::string(quoteArgument("ab\xc3\xa9"
                                      "cd",
                                      out, 5)),
            "ab\xc3\xa9");
  EXPECT_EQ(std::string(quoteArgument("\xc2\x9b", out, 8)), "");
  EXPECT_EQ(std::string(quoteArgument("\xc2\x9b", out, 1)), "");
}

// Standard output and standard error on one pipe, as with ">log 2>&1": the
// line comes after the text the run had printed, which sat in the stream's
// buffer.
TEST(Diagnostic, FollowsWhatStandardOutputHeld) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // What the test printed must not be in the child's copy of the buffer.
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (dup2(fds[1], 1) < 0 || dup2(fds[1], 2) < 0) _exit(126);
    static char buffer[4096];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    std::fputs("count line\n", stdout);
    printDiagnostic("prog", "in\x1b.3bt", "%s", "reason");
    std::fputs("after\n", stdout);
    std::exit(0);
  }
  close(fds[1]);
  std::string got;
  char chunk[256];
  for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) got.append(chunk, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(got, "count line\nprog: in[1B].3bt: reason\nafter\n");
}

}  // namespace
