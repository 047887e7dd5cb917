// The batch form as a cron job runs it: the header it writes, the 4D
// address, operands that are not there, the archive, the log, inputs too
// new to take, the CHRS line of undeclared UTF-8 text and a packet over its
// memory bound; each as the built program does it.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/pakdown/batch_support.h"
#include "tests/support/packet_builder.h"
#include "tests/support/test_util.h"

namespace {

const std::string kExe = PAKDOWN_EXE;
using batch::kAddress;

// A scratch folder with in/ and out/.
struct Inbound {
  // The working folder of the runs started by run(), so operands such as in/a.3bt resolve below
  // it.
  TempDir dir;
  // Both folders have to be there before a test writes an input, and the program refuses an output
  // folder that does not exist.
  Inbound() {
    std::filesystem::create_directory(dir.file("in"));
    std::filesystem::create_directory(dir.file("out"));
  }
  // The path for the test process itself, which does not work inside the scratch folder; operands
  // for the program are written relative instead.
  std::string file(const std::string& name) const { return dir.file(name); }
  // The one new packet in out/ ("" when there is not exactly one).
  std::string onlyOutput() const {
    // The name of a batch output cannot be known beforehand, so the folder is listed. A second,
    // stray output also gives "", which then fails the caller's comparison of layout or content.
    const std::vector<std::string> names = batch::names(dir.file("out"));
    return names.size() == 1 ? readFile(dir.file("out/" + names[0])) : "";
  }
  RunResult run(std::vector<std::string> args) const { return runProgram(kExe, args, {dir.path()}); }
};

// Reads a 16-bit word with the low byte first: the bytes FA 00 give 250. The casts to uint8_t come
// first because a signed char FA would be widened to a negative number and spoil the high byte.
// Nothing checks the range, so the caller must know that at + 1 lies inside the string.
uint16_t wordAt(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}

// The layout of a type 2 packet header, told by its bytes: the 2+ header
// has the capability word 1 at offset 44 and its byte-swapped copy at 40;
// the 2.2 header has the sub-version 2 at offset 16 and the domains from 38.
std::string layoutOf(const std::string& packet) {
  // 58 bytes is the whole type 2 header, so past this check the words read here, and those up to
  // offset 49 that the tests read after it, are in range. The "" of a missing output ends up here
  // as "none".
  if (packet.size() < 58) return "none";
  // On disk the word at 44 is 01 00 and its swapped copy at 40 is 00 01, which wordAt reads as
  // 0x0100.
  if (wordAt(packet, 44) == 0x0001 && wordAt(packet, 40) == 0x0100) return "2+";
  // The domain is compared with the literal testnet, so this recognises just the packets built for
  // these tests; a 2.2 header with another domain there would come out as "other".
  if (wordAt(packet, 16) == 2 && packet.compare(38, 7, "testnet") == 0) return "2.2";
  return "other";
}

TEST(Cron, EachFormWritesItsHeaderUnlessTypeSaysOtherwise) {
  struct Case {
    std::vector<std::string> options;
    bool batchForm;
    const char* layout;
  };
  // Without a type option the batch form writes 2+ and the three-operand form 2.2; with one, the
  // option decides in both. The type is spelled as a separate word, attached to -t, and after
  // --type=.
  const Case cases[] = {
      {{}, true, "2+"},   {{"-t", "2.2"}, true, "2.2"}, {{"--type=2+"}, true, "2+"},
      {{}, false, "2.2"}, {{"-t", "2+"}, false, "2+"},  {{"-t2.2"}, false, "2.2"},
  };
  for (const Case& k : cases) {
    Inbound inbound;
    writeFile(inbound.file("in/a.3bt"), batch::packet(1, 2));
    std::vector<std::string> args = k.options;
    if (k.batchForm) {
      for (const char* a : {"-q", "-d", "out", "-a", "testnet#2:250/20", "in/a.3bt"}) args.push_back(a);
    } else {
      // The single form gets its output named inside out/, so onlyOutput finds it there just as it
      // finds the batch's.
      for (const char* a : {"-q", "in/a.3bt", "out/a.pkt", "testnet#2:250/20"}) args.push_back(a);
    }
    const RunResult r = inbound.run(args);
    SCOPED_TRACE((k.batchForm ? "batch " : "single ") + (k.options.empty() ? "" : k.options[0]));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(layoutOf(inbound.onlyOutput()), k.layout);
  }
}

TEST(Cron, A4DAddressIsTakenWhereTheHeaderHasNoDomain) {
  const std::string hint =
      "pakdown: invalid address '2:250/20': no domain; write 2:250/20@fidonet or fidonet#2:250/20\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // What counts is the header type, not the form: 2:250/20 passes in the batch by its 2+ default
  // and in the single form with -t 2+, and is refused with 255 in both once the header is 2.2.
  const Case cases[] = {
      {{"-d", "out", "-a", "2:250/20", "in/a.3bt"}, 0, ""},
      {{"-t", "2+", "in/a.3bt", "out/a.pkt", "2:250/20.7"}, 0, ""},
      {{"-t", "2.2", "-d", "out", "-a", "2:250/20", "in/a.3bt"}, 255, hint},
      {{"in/a.3bt", "out/a.pkt", "2:250/20"}, 255, hint},
      // Only the domain may be missing.
      {{"-d", "out", "-a", "2:250", "in/a.3bt"},
       255,
       "pakdown: invalid address '2:250': not Zone:Net/Node[.Point] in decimal digits\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args[k.args.size() - (k.args[0] == "-d" ? 3 : 1)]);
    Inbound inbound;
    writeFile(inbound.file("in/a.3bt"), batch::packet(1, 1));
    const RunResult r = inbound.run(k.args);
    EXPECT_EQ(r.status, k.status);
    EXPECT_EQ(r.err, k.err);
    const std::string packet = inbound.onlyOutput();
    // A refused address must leave no packet behind, and there is then no header to look at.
    if (k.status != 0) {
      EXPECT_EQ(packet, "");
      continue;
    }
    // The echomail packet goes to 2:250/20: node at 2, net at 22, zone at
    // 36 and 48.
    ASSERT_EQ(layoutOf(packet), "2+");
    // The same four words hold for both accepted addresses, 2:250/20 and 2:250/20.7; the point 7
    // is not compared here.
    EXPECT_EQ(wordAt(packet, 2), 20);
    EXPECT_EQ(wordAt(packet, 22), 250);
    EXPECT_EQ(wordAt(packet, 36), 2);
    EXPECT_EQ(wordAt(packet, 48), 2);
  }
}

TEST(Cron, OperandsThatAreNotThere) {
  struct Case {
    const char* what;
    std::vector<std::string> operands;
    int status;
    std::string out, err;
  };
  // The patterns reach the program as literal text, as a shell passes on a pattern that matched
  // nothing. Three outcomes are kept apart: a missing folder is a failure with a line on standard
  // error, an unmatched pattern in an existing folder is dropped without a line or a count, and a
  // plain name missing from its folder counts as skipped with status 0.
  const Case cases[] = {
      {"a mistyped folder fails, the rest is converted",
       {"inbund/*.3bt", "in/a.3bt"},
       RC_OPEN_ERROR,
       "inbund/*.3bt: Open error (errno = 2), its folder does not exist\n"
       "in/a.3bt -=> out/*  1 msgs\n"
       " ** Converted 1 msgs from 1 packets; 1 failed, 0 skipped\n",
       "pakdown: inbund/*.3bt: its folder does not exist\n"},
      {"a missing folder on the way",
       {"in/no/such/a.3bt"},
       RC_OPEN_ERROR,
       "in/no/such/a.3bt: Open error (errno = 2), its folder does not exist\n"
       " ** Converted 0 msgs from 0 packets; 1 failed, 0 skipped\n",
       "pakdown: in/no/such/a.3bt: its folder does not exist\n"},
      {"a pattern that matched nothing is no input",
       {"in/*.3bt", "in/[ab].PKT", "in/?.3BT", "in/a.3bt"},
       0,
       "in/a.3bt -=> out/*  1 msgs\n ** Converted 1 msgs from 1 packets; 0 failed, 0 skipped\n",
       ""},
      {"a file gone from its folder is skipped",
       {"in/gone.3bt"},
       0,
       "in/gone.3bt: vanished, skipped\n ** Converted 0 msgs from 0 packets; 0 failed, 1 skipped\n",
       ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // With -q standard output must be empty, while the status and standard error stay the same as
    // without it.
    for (const bool quiet : {false, true}) {
      Inbound inbound;
      writeFile(inbound.file("in/a.3bt"), batch::packet(1, 1));
      std::vector<std::string> args = {"-d", "out", "-a", kAddress};
      if (quiet) args.push_back("-q");
      args.insert(args.end(), k.operands.begin(), k.operands.end());
      const RunResult r = inbound.run(args);
      EXPECT_EQ(r.status, k.status);
      // The eight hex digits of an output name differ from run to run, so they are masked before
      // the text is compared.
      EXPECT_EQ(std::regex_replace(r.out, std::regex("out/[0-9a-f]{8}\\.pkt"), "out/*"), quiet ? "" : k.out);
      EXPECT_EQ(r.err, k.err);
    }
  }
}

TEST(Cron, ArchiveTakesTheConvertedInputsAndNeverReplacesAName) {
  Inbound inbound;
  std::filesystem::create_directory(inbound.file("arch"));
  // Different first IDs and message counts make the two packets differ in their bytes, so the
  // comparisons below would notice if the archive mixed them up.
  const std::string a = batch::packet(0x10, 2), b = batch::packet(0x20, 1);
  writeFile(inbound.file("in/a.3bt"), a);
  writeFile(inbound.file("in/b.3bt"), b);
  writeFile(inbound.file("in/bad.3bt"), "no packet");
  // A folder named like a packet fails with errno 21 (is a directory), which says nothing about
  // the content of a packet, so it must stay where it is.
  std::filesystem::create_directory(inbound.file("in/dir.3bt"));
  // a.3bt and its first number are taken in the archive.
  writeFile(inbound.file("arch/a.3bt"), "older a");
  writeFile(inbound.file("arch/a.3bt.1"), "older a, the second");
  const RunResult r =
      inbound.run({"--archive=arch", "-d", "out", "-a", kAddress, "in/a.3bt", "in/b.3bt", "in/bad.3bt", "in/dir.3bt"});
  // The first input that failed sets the status: bad.3bt comes before dir.3bt, so it is not
  // RC_OPEN_ERROR.
  EXPECT_EQ(r.status, RC_NOT_TYPE3);
  EXPECT_EQ(std::regex_replace(r.out, std::regex("out/[0-9a-f]{8}\\.pkt"), "out/*"),
            "in/a.3bt -=> out/*  2 msgs, archived as arch/a.3bt.2\n"
            "in/b.3bt -=> out/*  1 msgs, archived as arch/b.3bt\n"
            "in/bad.3bt: Not a type 3 binary packet, no output, renamed to in/bad.3bt.bad\n"
            "in/dir.3bt: Open error (errno = 21), no output, input kept\n"
            " ** Converted 3 msgs from 2 packets; 2 failed, 0 skipped\n");
  // The converted inputs are in the archive as they were; a refused one is
  // set aside and one that failed for a reason of the system stays, as
  // --remove-input leaves them.
  EXPECT_EQ(batch::names(inbound.file("arch")), (std::vector<std::string>{"a.3bt", "a.3bt.1", "a.3bt.2", "b.3bt"}));
  // The two older files must keep their bytes. With a.3bt and a.3bt.1 taken, the new one lands on
  // a.3bt.2, while b.3bt finds its plain name free.
  EXPECT_EQ(readFile(inbound.file("arch/a.3bt")), "older a");
  EXPECT_EQ(readFile(inbound.file("arch/a.3bt.1")), "older a, the second");
  EXPECT_EQ(readFile(inbound.file("arch/a.3bt.2")), a);
  EXPECT_EQ(readFile(inbound.file("arch/b.3bt")), b);
  EXPECT_EQ(batch::names(inbound.file("in")), (std::vector<std::string>{"bad.3bt.bad", "dir.3bt"}));
  EXPECT_EQ(batch::names(inbound.file("out")).size(), 2u);
}

TEST(Cron, FoldersAndLogsThatCannotBeUsedAreRefusedBeforeAnyInput) {
  // The cases share one Inbound on purpose: a refused run may change nothing, so the listings at
  // the end of the loop must come out the same after each case.
  Inbound inbound;
  writeFile(inbound.file("in/a.3bt"), batch::packet(1, 1));
  // Opening a FIFO for writing normally waits for a reader, so a log path like this could stall a
  // run that did not look at the file type.
  ASSERT_EQ(mkfifo(inbound.file("fifo").c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> options;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"--archive=none"}, RC_OPEN_ERROR, "pakdown: none: Open error: No such file or directory\n"},
      {{"--archive", "in/a.3bt"}, RC_OPEN_ERROR, "pakdown: in/a.3bt: Open error: Not a directory\n"},
      {{"--log=no/log"}, RC_OPEN_ERROR, "pakdown: no/log: Open error: No such file or directory\n"},
      {{"--log=fifo"}, RC_OPEN_ERROR, "pakdown: fifo: not a regular file\n"},
      {{"--log=out"}, RC_OPEN_ERROR, "pakdown: out: not a regular file\n"},
      {{"--min-age=1m"}, 255, "pakdown: invalid age '1m' (a number of seconds)\n"},
      {{"--archive=out", "in/a.3bt", "x.pkt", kAddress},
       255,
       "pakdown: --archive goes with -d DIR; try 'pakdown --help'\n"},
      {{"--log=log", "in/a.3bt", "x.pkt", kAddress}, 255, "pakdown: --log goes with -d DIR; try 'pakdown --help'\n"},
      {{"--min-age=5", "in/a.3bt", "x.pkt", kAddress},
       255,
       "pakdown: --min-age goes with -d DIR; try 'pakdown --help'\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.options[0]);
    // With --remove-input, an input handled before the refusal would be gone from in/, which makes
    // a check that comes too late visible.
    std::vector<std::string> args = {"-q", "--remove-input"};
    args.insert(args.end(), k.options.begin(), k.options.end());
    // Status 255 marks the faults of the command line, whose cases bring what operands they need.
    // The others get a complete batch command line, so the folder or log under test is its one
    // fault.
    if (k.status != 255) {
      for (const char* a : {"-d", "out", "-a", "othernet#1:1/1", "in/a.3bt"}) args.push_back(a);
    }
    const RunResult r = inbound.run(args);
    EXPECT_EQ(r.status, k.status);
    EXPECT_EQ(r.err, k.err);
    EXPECT_EQ(batch::names(inbound.file("in")), (std::vector<std::string>{"a.3bt"}));
    EXPECT_TRUE(batch::names(inbound.file("out")).empty());
    // No log, no x.pkt and no folder called none may have been created on the way to the refusal.
    EXPECT_EQ(batch::names(inbound.dir.path()), (std::vector<std::string>{"fifo", "in", "out"}));
  }
}

// The fields of each line of a log: time, input, outcome, detail.
std::vector<std::vector<std::string>> logFields(const std::string& log) {
  // Local time with a numeric offset, such as 2026-03-07T09:05:00+01:00. Just the form is checked,
  // as the moment of the run is not known.
  static const std::regex kTime("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2}");
  std::vector<std::vector<std::string>> lines;
  size_t at = 0;
  for (size_t end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
    std::vector<std::string> fields;
    const std::string line = log.substr(at, end - at);
    // Splits at each tab and keeps empty fields; the last field runs to the end of the line. A raw
    // tab inside a name would thus show up as a fifth field.
    for (size_t from = 0, tab;; from = tab + 1) {
      tab = line.find('\t', from);
      fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
      if (tab == std::string::npos) break;
    }
    EXPECT_EQ(fields.size(), 4u) << line;
    if (!fields.empty()) {
      EXPECT_TRUE(std::regex_match(fields[0], kTime)) << fields[0];
      // The time is dropped once checked, so the remaining three fields can be compared exactly.
      fields.erase(fields.begin());
    }
    lines.push_back(fields);
  }
  // After the loop, at stands just past the last line end, so it equals the size unless an
  // unfinished line follows.
  EXPECT_EQ(at, log.size()) << "the log does not end with a whole line";
  return lines;
}

TEST(Cron, TheLogHoldsALineForEveryInputOfEveryRun) {
  Inbound inbound;
  const std::string good = batch::packet(1, 3);
  writeFile(inbound.file("in/a.3bt"), good);
  // Ten bytes less ends the file inside the text of the third message, which is where the reason
  // expected below places the cut.
  writeFile(inbound.file("in/cut.3bt"), good.substr(0, good.size() - 10));
  writeFile(inbound.file("in/held.3bt"), good);
  writeFile(inbound.file("in/tab\tname.3bt"), "x");
  std::string err;
  {
    // The lock lives as long as this block, so the second run finds held.3bt free and has to skip
    // it for its age instead.
    batch::HeldLock held(inbound.file("in/held.3bt"));
    const RunResult first = inbound.run({"-q", "--remove-input", "--log=cron.log", "-d", "out", "-a", kAddress,
                                         "in/a.3bt", "in/cut.3bt", "in/held.3bt", "in/gone.3bt", "in/tab\tname.3bt"});
    // The status comes from cut.3bt, the first failure; tab\tname.3bt fails later, and skipped
    // inputs do not count as failures.
    EXPECT_EQ(first.status, RC_READ_ERROR);
    EXPECT_EQ(first.out, "");
    err = first.err;
  }
  const std::vector<std::string> firstOutputs = batch::names(inbound.file("out"));
  // Stops the test here if the count is wrong, because firstOutputs[0] is used below.
  ASSERT_EQ(firstOutputs.size(), 1u);
  // The second run appends; its input was written just now.
  std::filesystem::create_directory(inbound.file("arch"));
  // Nothing in in/ fits *.3bt as a literal name, so that operand is no input and gets no line in
  // the log: this run adds one line, for held.3bt.
  const RunResult second = inbound.run({"-q", "--min-age=3600", "--archive=arch", "--log", "cron.log", "-d", "out",
                                        "-a", kAddress, "in/held.3bt", "in/*.3bt"});
  EXPECT_EQ(second.status, 0) << second.err;
  const std::string cut = "cut short at offset " + std::to_string(good.size() - 10) + ", in message 3";
  const std::vector<std::vector<std::string>> expected = {
      {"in/a.3bt", "converted", "out/" + firstOutputs[0] + ", 3 msgs, input removed"},
      {"in/cut.3bt", "set aside", cut + "; renamed to in/cut.3bt.bad"},
      {"in/held.3bt", "skipped", "held by another run"},
      {"in/gone.3bt", "skipped", "vanished"},
      {"in/tab[09]name.3bt", "set aside", "not a type 3 binary packet; renamed to in/tab[09]name.3bt.bad"},
      {"in/held.3bt", "skipped", "too new"},
  };
  EXPECT_EQ(logFields(readFile(inbound.file("cron.log"))), expected);
  // Although -q is given, the inputs set aside are named on standard error with the reason the log
  // has; the skipped ones appear in the log alone.
  EXPECT_EQ(err, "pakdown: in/cut.3bt: " + cut + "; renamed to in/cut.3bt.bad\n" +
                     "pakdown: in/tab[09]name.3bt: not a type 3 binary packet; renamed to in/tab[09]name.3bt.bad\n");
}

TEST(Cron, MinAgeSkipsAnInputChangedTooRecently) {
  Inbound inbound;
  const struct {
    const char* name;
    long age;  // seconds since its modification time
    bool converted;
  } inputs[] = {{"old.3bt", 120, true}, {"new.3bt", 30, false}, {"future.3bt", -30, false}, {"edge.3bt", 70, true}};
  // An input counts as old enough from 60 seconds on. Time passing during the test only adds to
  // the ages, so 120 and 70 stay convertible, and 30 leaves half a minute before new.3bt would
  // turn.
  std::vector<std::string> args = {"--min-age=60", "--remove-input", "-d", "out", "-a", kAddress};
  std::string expected;
  for (const auto& in : inputs) {
    const std::string path = inbound.file(std::string("in/") + in.name);
    writeFile(path, batch::packet(1, 1));
    // The second entry is the modification time. Setting it moves the inode's change time to now,
    // so converting old.3bt also shows that the change time is not what is measured. A time ahead
    // of the clock, as for future.3bt, counts as too new.
    const struct timespec times[2] = {{time(nullptr) - in.age, 0}, {time(nullptr) - in.age, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    args.push_back(std::string("in/") + in.name);
    expected +=
        "in/" + std::string(in.name) + (in.converted ? " -=> out/*  1 msgs, input removed\n" : ": too new, skipped\n");
  }
  const RunResult r = inbound.run(args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(std::regex_replace(r.out, std::regex("out/[0-9a-f]{8}\\.pkt"), "out/*"),
            expected + " ** Converted 2 msgs from 2 packets; 0 failed, 2 skipped\n");
  EXPECT_EQ(batch::names(inbound.file("in")), (std::vector<std::string>{"future.3bt", "new.3bt"}));
}

// An echomail packet of one message whose text is given in chunks.
std::string textPacket(const std::vector<std::string>& chunks) {
  PacketBuilder p;
  p.version().text(CT_FROM, "testnet#2:250/10").text(CT_TO, "testnet#2:250/20").text(CT_AREA, "TEST.ECHO");
  // The ID 0x42 is what appears as 42 at the end of the MSGID line that the CHRS test searches
  // for.
  p.message().text(CT_FROM, "Joe@testnet#2:250/11").date(2026, 3, 7, 9, 5, 0).msgId(0x42);
  // One CT_TEXT record per chunk, so a test decides where the text is split, even in the middle of
  // a character.
  for (const std::string& c : chunks) p.text(CT_TEXT, c);
  p.end();
  return p.bytes();
}

TEST(Cron, AddChrsMarksUndeclaredUtf8TextAndNothingElse) {
  const std::string kMsgId = "\x01MSGID: testnet#2:250/11.0 42\r";
  // The literal is in two parts because a hex escape takes in as many hex digits as follow: the C
  // of CHRS would become part of \x01. The text literals below are split before an e for the same
  // reason.
  const std::string kChrs =
      "\x01"
      "CHRS: UTF-8 4\r";
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    bool marked;
  };
  // Text is marked when it holds valid UTF-8 beyond ASCII, judged over the joined chunks without
  // their NULs, and has no CHRS, CHARSET or CODEPAGE line, in whatever case. C0 AF is a two-byte
  // form of the slash, ED A0 80 encodes the surrogate U+D800, and a lone C3 lacks its second byte,
  // so none of these is valid. Strings holding a NUL are given with their length, 7 and 19, since
  // they would otherwise end at it.
  const Case cases[] = {
      {"UTF-8",
       {"Gr\xC3\xBC\xC3\x9F"
        "e\r"},
       true},
      {"UTF-8 split across chunks",
       {"Gr\xC3",
        "\xBC"
        "e\r"},
       true},
      {"UTF-8 with a NUL the output drops",
       {std::string("Gr\xC3\0\xBC"
                    "e\r",
                    7)},
       true},
      {"UTF-8 after other kludges", {"\x01PID: x 1\r\xE2\x82\xAC 5\r"}, true},
      {"ASCII", {"Plain text\r"}, false},
      {"declared",
       {"\x01"
        "CHRS: CP866 2\r\x8F\xE0\xA8\xA2\xA5\xE2\r"},
       false},
      {"declared as UTF-8",
       {"\x01"
        "chrs: UTF-8 4\rGr\xC3\xBC\xC3\x9F"
        "e\r"},
       false},
      {"declared by CHARSET",
       {"\x01"
        "CHARSET: LATIN-1\rGr\xC3\xBC\xC3\x9F"
        "e\r"},
       false},
      {"declared by CODEPAGE",
       {"\x01"
        "CODEPAGE: 437\r\xC3\xBC\r"},
       false},
      {"declared behind a NUL the output drops",
       {std::string("\0\x01"
                    "CHRS: CP866 2\r\xC3\xBC\r",
                    19)},
       false},
      {"Latin-1",
       {"Gr\xFC\xDF"
        "e\r"},
       false},
      {"an overlong form", {"\xC0\xAF\r"}, false},
      {"a surrogate", {"\xED\xA0\x80\r"}, false},
      {"cut inside a character", {"Gr\xC3"}, false},
  };
  // Fixes the date in the packets, so outputs of separate runs can be compared byte for byte.
  batch::ScopedEnv date("SOURCE_DATE_EPOCH", "1709802359");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Inbound inbound;
    writeFile(inbound.file("in/a.3bt"), textPacket(k.chunks));
    // Without the option, the three-operand form: the output as it was.
    ASSERT_EQ(inbound.run({"in/a.3bt", "plain.pkt", kAddress}).status, 0);
    // This output lies beside out/, not in it, so onlyOutput further down sees the batch's packet
    // alone.
    std::string expected = readFile(inbound.file("plain.pkt"));
    if (k.marked) {
      const size_t at = expected.find(kMsgId);
      ASSERT_NE(at, std::string::npos);
      // The expected packet is the plain one with the CHRS line put in right after the MSGID line,
      // so a change to any other byte fails the comparison too.
      expected.insert(at + kMsgId.size(), kChrs);
    }
    ASSERT_EQ(inbound.run({"--add-chrs", "in/a.3bt", "marked.pkt", kAddress}).status, 0);
    EXPECT_EQ(readFile(inbound.file("marked.pkt")), expected);
    // Type 2.2 is asked for because the batch would write a 2+ header by default, which could not
    // equal the single form's output.
    ASSERT_EQ(inbound.run({"--add-chrs", "-t", "2.2", "-q", "-d", "out", "-a", kAddress, "in/a.3bt"}).status, 0);
    EXPECT_EQ(inbound.onlyOutput(), expected);
  }
}

TEST(Cron, APacketOverItsMemoryBoundIsSetAsideAsItsOwnFailure) {
  // 12 MiB of one-byte text chunks in one message: more records than the
  // bound of a packet of that size lets the converter hold.
  PacketBuilder p;
  p.version().text(CT_FROM, "testnet#2:250/10").text(CT_TO, "testnet#2:250/20");
  p.message().text(CT_FROM, "Many@testnet#2:250/11");
  std::string bytes = p.bytes();
  // Five bytes, of which the x is the text. The length is given because the literal contains NULs.
  // Filling 12 MiB takes about 2.5 million of these records.
  const std::string chunk("\x03\x00\x0c\x00x", 5);
  while (bytes.size() < (12u << 20)) bytes += chunk;
  Inbound inbound;
  writeFile(inbound.file("in/big.3bt"), bytes);
  writeFile(inbound.file("in/a.3bt"), batch::packet(1, 1));
  // The small packet comes second to show that running out of memory on one input does not stop
  // the run: a.3bt must still be converted and removed.
  const RunResult r = inbound.run({"-q", "--remove-input", "-d", "out", "-a", kAddress, "in/big.3bt", "in/a.3bt"});
  EXPECT_EQ(r.status, RC_NO_MEMORY);
  // The offset is left open, since it depends on how many records fit under the bound.
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex("pakdown: in/big\\.3bt: out of memory at offset [0-9]+, in message 1; renamed to "
                        "in/big\\.3bt\\.bad\n")))
      << r.err;
  EXPECT_EQ(batch::names(inbound.file("in")), (std::vector<std::string>{"big.3bt.bad"}));
  EXPECT_EQ(batch::names(inbound.file("out")).size(), 1u);
}

}  // namespace
