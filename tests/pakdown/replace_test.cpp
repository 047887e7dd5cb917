// How the built pakdown replaces its output: names it refuses before
// touching anything, names it replaces, two runs on one output, a temporary
// file left by a killed run, signals, and closed standard descriptors.
//
// A long run is held in the middle by not reading its console: the running
// count of many messages fills the pipe, and the run waits in a write with
// its temporary file open and locked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/packet_builder.h"
#include "tests/support/test_util.h"
#include "tests/support/type2_packet.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const std::string kExe = PAKDOWN_EXE;
const std::string kPeekExe = PAKPEEK_EXE;
const std::string kAddress = "othernet#1:1/1";
const std::string kTemporary = ".out.pkt.pakdown-tmp";

std::string countLine(long n) { return "\n\n ** Converted " + std::to_string(n) + " msgs\n"; }

PacketBuilder packet(bool goodHeader, int messages) {
  PacketBuilder p;
  p.version().text(CT_FROM, "testnet#2:250/10");
  if (goodHeader) p.text(CT_TO, "testnet#2:250/20");
  for (int i = 0; i < messages; ++i) p.message().text(CT_FROM, "A@testnet#2:250/11").msgId(static_cast<uint32_t>(i));
  p.end();
  return p;
}

// Enough messages that the running count overfills an unread pipe.
const PacketBuilder& largePacket() {
  static const PacketBuilder p = packet(true, 40000);
  return p;
}

bool exists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

// The bytes a run in a fresh directory leaves for the packet.
std::string convertedAlone(const PacketBuilder& p) {
  TempDir dir;
  p.writeTo(dir.file("in.3bt"));
  RunResult r = runProgram(kExe, {"in.3bt", "out.pkt", kAddress}, {dir.path()});
  EXPECT_EQ(r.status, 0) << r.out;
  return readFile(dir.file("out.pkt"));
}

// A program started with its standard output in a pipe that the test reads
// (or leaves unread), and the given descriptors closed.
struct Child {
  pid_t pid = -1;
  int out = -1;
};

Child start(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
            const std::vector<int>& closed = {}) {
  int fds[2];
  Child c;
  if (pipe(fds) != 0) return c;
  c.pid = fork();
  if (c.pid == 0) {
    // The signals of the tests act as they would on a program started from
    // a shell, whatever the test runner set for itself.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(s, SIG_DFL);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(fds[1], 1);
    dup2(null, 2);
    close(fds[0]);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    for (int fd : closed) close(fd);
    std::vector<char*> argv = {const_cast<char*>(exe.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  c.out = fds[0];
  return c;
}

// Reads the rest of the child's output and waits for it.
RunResult finish(Child& c) {
  RunResult r;
  char buffer[65536];
  ssize_t n;
  while (c.out >= 0 && ((n = read(c.out, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))) {
    if (n > 0) r.out.append(buffer, static_cast<size_t>(n));
  }
  if (c.out >= 0) close(c.out);
  c.out = -1;
  const int wstatus = waitForChild(c.pid);
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
  return r;
}

// Waits until the run has its temporary file and has stopped in a write of
// its console: its pipe is full, so a read-free moment of 100 ms with the
// file present means it waits there.
bool heldInTheMiddle(const TempDir& dir) {
  for (int i = 0; i < 1000; ++i) {
    if (exists(dir.file(kTemporary))) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return exists(dir.file(kTemporary));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(Replace, NamesThatMustNotBeTouchedAreRefusedFirst) {
  struct Case {
    const char* output;
    int errnoValue;
    const char* reason;  ///< on standard error, after "pakdown: <output>: "
  };
  const char* const kIsInput = "the output is the input";
  const char* const kNotRegular = "not a regular file";
  const char* const kLink = "a symbolic link, not an old output; not replaced";
  const Case cases[] = {
      {"tofile", 0, kLink},                 // a link to a regular file
      {"chain", 0, kLink},                  // a link to that link, as /dev/stdout leads to a file
      {"nowhere", 0, kLink},                // a link to nothing
      {"in.3bt", 0, kIsInput},              // the input itself
      {"./in.3bt", 0, kIsInput},            // under another name
      {"here/in.3bt", 0, kIsInput},         // through a linked directory
      {"hard.3bt", 0, kIsInput},            // a hard link to the input
      {"null", 0, kNotRegular},             // a link to a device
      {"fifo", 0, kNotRegular},             // a FIFO
      {"tofifo", 0, kNotRegular},           // a link to a FIFO
      {"adir", EISDIR, "Is a directory"},   // a directory
      {"todir", EISDIR, "Is a directory"},  // a link to a directory
  };
  // With a good header the name would be replaced; with a bad one removed.
  for (bool goodHeader : {true, false}) {
    TempDir dir;
    const PacketBuilder p = packet(goodHeader, 2);
    p.writeTo(dir.file("in.3bt"));
    ASSERT_EQ(symlink(".", dir.file("here").c_str()), 0);
    ASSERT_EQ(link(dir.file("in.3bt").c_str(), dir.file("hard.3bt").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", dir.file("null").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("fifo", dir.file("tofifo").c_str()), 0);
    ASSERT_TRUE(fs::create_directory(dir.file("adir")));
    ASSERT_EQ(symlink("adir", dir.file("todir").c_str()), 0);
    writeFile(dir.file("target"), "other contents");
    ASSERT_EQ(symlink("target", dir.file("tofile").c_str()), 0);
    ASSERT_EQ(symlink("tofile", dir.file("chain").c_str()), 0);
    ASSERT_EQ(symlink("missing", dir.file("nowhere").c_str()), 0);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());

    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.output) + (goodHeader ? "" : ", bad header"));
      RunResult r = runProgram(kExe, {"in.3bt", k.output, kAddress}, {dir.path()});
      EXPECT_EQ(r.out, "\npakdown packet converter\nin.3bt -=> " + std::string(k.output) + "\n\nOpen of " + k.output +
                           " failed.\n" + countLine(0) +
                           "\nERROR: Open error (errno = " + std::to_string(k.errnoValue) + ")\n");
      EXPECT_EQ(r.err, "pakdown: "s + k.output + ": " + k.reason + "\n");
      EXPECT_EQ(r.status, 5);
      EXPECT_EQ(readFile(dir.file("in.3bt")), p.bytes());
      std::vector<std::string> now;
      for (const auto& e : fs::directory_iterator(dir.path())) now.push_back(e.path().filename().string());
      EXPECT_EQ(now.size(), names.size()) << "nothing is created or removed";
      EXPECT_TRUE(fs::is_symlink(dir.file("null")));
      EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir.file("fifo"))));
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir.file("adir"))));
      for (const char* link : {"tofile", "chain", "nowhere"}) EXPECT_TRUE(fs::is_symlink(dir.file(link))) << link;
      EXPECT_EQ(readFile(dir.file("target")), "other contents");
    }
  }
}

// A file that begins with the version byte 3 and lacks the packet-type word
// 2 at offsets 18 and 19 is a type 3 packet (an input named as the output,
// as by a glob that matched two packets): it is refused and kept. A type 2
// packet always holds that word, also one from node 3, which begins with
// the byte 3 too: an old output is still replaced.
TEST(Replace, ATypeThreePacketIsNeverTheOutput) {
  const std::string type2FromNode3 = convertedAlone(packet(true, 1)).replace(0, 2, "\x03\x00"s);
  ASSERT_EQ(type2FromNode3.substr(18, 2), "\x02\x00"s);
  struct Case {
    const char* what;
    std::string old;
    bool refused;
  };
  const Case cases[] = {
      {"a type 3 packet", packet(true, 3).bytes(), true},
      {"a type 3 packet of the version byte alone", "\x03", true},
      {"a type 3 packet of 20 bytes", packet(true, 0).bytes().substr(0, 20), true},
      {"a type 2 packet from node 3", type2FromNode3, false},
      {"a type 2 packet from node 3, cut after its packet-type word", type2FromNode3.substr(0, 20), false},
      {"another file", "old contents", false},
      {"an empty file", "", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    for (bool goodHeader : {true, false}) {
      TempDir dir;
      packet(goodHeader, 1).writeTo(dir.file("in.3bt"));
      writeFile(dir.file("b.3bt"), k.old);
      RunResult r = runProgram(kExe, {"in.3bt", "b.3bt", kAddress}, {dir.path()});
      if (k.refused) {
        EXPECT_EQ(r.status, 5);
        EXPECT_EQ(r.out, "\npakdown packet converter\nin.3bt -=> b.3bt\n\nOpen of b.3bt failed.\n" + countLine(0) +
                             "\nERROR: Open error (errno = 0)\n");
        EXPECT_EQ(r.err, "pakdown: b.3bt: a type 3 packet, not an old output; not replaced\n");
        EXPECT_EQ(readFile(dir.file("b.3bt")), k.old);
      } else if (goodHeader) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(readFile(dir.file("b.3bt")), convertedAlone(packet(true, 1)));
      } else {
        EXPECT_EQ(r.status, 8);
        EXPECT_FALSE(exists(dir.file("b.3bt")));
      }
    }
  }
}

TEST(Replace, OtherNamesOfTheOldOutputKeepTheirFiles) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> make;
    const char* other;  // a file that must keep its contents, if any
  };
  const Case cases[] = {
      {"a hard link to another file",
       [](const TempDir& d) {
         writeFile(d.file("target"), "other contents");
         ASSERT_EQ(link(d.file("target").c_str(), d.file("out.pkt").c_str()), 0);
       },
       "target"},
      {"a regular file", [](const TempDir& d) { writeFile(d.file("out.pkt"), "old contents"); }, nullptr},
  };
  const std::string expected = convertedAlone(packet(true, 2));
  const mode_t mask = umask(022);
  umask(mask);
  for (bool goodHeader : {true, false}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.what) + (goodHeader ? "" : ", bad header"));
      TempDir dir;
      packet(goodHeader, 2).writeTo(dir.file("in.3bt"));
      k.make(dir);
      RunResult r = runProgram(kExe, {"in.3bt", "out.pkt", kAddress}, {dir.path()});
      EXPECT_EQ(r.status, goodHeader ? 0 : 8) << r.out;
      if (goodHeader) {
        // The name, not what it led to, now holds a new file, made as a
        // plain create makes one.
        struct stat st;
        ASSERT_EQ(lstat(dir.file("out.pkt").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(readFile(dir.file("out.pkt")), expected);
      } else {
        EXPECT_FALSE(exists(dir.file("out.pkt")));
      }
      if (k.other) {
        EXPECT_EQ(readFile(dir.file(k.other)), "other contents");
      }
      EXPECT_FALSE(exists(dir.file(kTemporary)));
    }
  }
}

TEST(Replace, ASecondRunOnTheSameOutputIsRefused) {
  TempDir dir;
  largePacket().writeTo(dir.file("in.3bt"));
  writeFile(dir.file("out.pkt"), "old contents");
  Child first = start(kExe, {"in.3bt", "out.pkt", kAddress}, dir.path());
  ASSERT_TRUE(heldInTheMiddle(dir));

  // By the same name and by another one of the same directory.
  for (const std::string& output :
       {std::string("out.pkt"), "../" + fs::path(dir.path()).filename().string() + "/out.pkt"}) {
    RunResult second = runProgram(kExe, {"in.3bt", output, kAddress}, {dir.path()});
    EXPECT_EQ(second.status, 5) << output;
    EXPECT_NE(second.out.find("\nOpen of " + output + " failed.\n" + countLine(0) +
                              "\nERROR: Open error (errno = " + std::to_string(EWOULDBLOCK) + ")\n"),
              std::string::npos)
        << second.out;
    EXPECT_EQ(second.err, "pakdown: " + output + ": another run is writing it\n");
    EXPECT_EQ(readFile(dir.file("out.pkt")), "old contents");
    EXPECT_TRUE(exists(dir.file(kTemporary)));
  }

  RunResult r = finish(first);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(countLine(40000)), std::string::npos);
  EXPECT_EQ(readFile(dir.file("out.pkt")), convertedAlone(largePacket()));
  EXPECT_FALSE(exists(dir.file(kTemporary)));
}

// A run with a bad header removes the old output only under the lock of a
// replacement: while another run writes one, the old output stays, and the
// good run's packet then takes its place.
TEST(Replace, ABadHeaderRunLeavesAnOutputThatAnotherRunReplaces) {
  TempDir dir;
  largePacket().writeTo(dir.file("in.3bt"));
  packet(false, 1).writeTo(dir.file("bad.3bt"));
  writeFile(dir.file("out.pkt"), "old contents");
  Child good = start(kExe, {"in.3bt", "out.pkt", kAddress}, dir.path());
  ASSERT_TRUE(heldInTheMiddle(dir));
  RunResult bad = runProgram(kExe, {"bad.3bt", "out.pkt", kAddress}, {dir.path()});
  EXPECT_EQ(bad.status, 8) << bad.out;
  EXPECT_EQ(readFile(dir.file("out.pkt")), "old contents");
  EXPECT_EQ(finish(good).status, 0);
  EXPECT_EQ(readFile(dir.file("out.pkt")), convertedAlone(largePacket()));
}

// An input that is the output's temporary file is never taken for a
// leftover: the run is refused before it touches anything, as for an
// output that is the input.
TEST(Replace, AnInputThatIsTheTemporaryFileIsRefused) {
  for (bool goodHeader : {true, false}) {
    SCOPED_TRACE(goodHeader ? "good header" : "bad header");
    TempDir dir;
    const PacketBuilder p = packet(goodHeader, 2);
    p.writeTo(dir.file(kTemporary));
    writeFile(dir.file("out.pkt"), "old contents");
    RunResult r = runProgram(kExe, {kTemporary, "out.pkt", kAddress}, {dir.path()});
    EXPECT_EQ(r.out, "\npakdown packet converter\n" + kTemporary + " -=> out.pkt\n\nOpen of out.pkt failed.\n" +
                         countLine(0) + "\nERROR: Open error (errno = 0)\n");
    EXPECT_EQ(r.err, "pakdown: out.pkt: its temporary file is the input\n");
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(readFile(dir.file(kTemporary)), p.bytes());
    EXPECT_EQ(readFile(dir.file("out.pkt")), "old contents");
  }
}

// Names up to the longest the directory takes are outputs like any other,
// though the temporary name would then be too long in its usual form.
TEST(Replace, EveryNameTheFileSystemTakesIsAnOutput) {
  TempDir dir;
  const PacketBuilder p = packet(true, 3);
  p.writeTo(dir.file("in.3bt"));
  for (size_t length : {size_t{243}, size_t{255}}) {
    SCOPED_TRACE(length);
    const std::string output = std::string(length - 4, 'x') + ".pkt";
    RunResult r = runProgram(kExe, {"in.3bt", output, kAddress}, {dir.path()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(dir.file(output)), convertedAlone(p));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names.size(), 2u) << "a temporary file was left";
    fs::remove(dir.file(output));
  }
}

// A replaced output keeps its permission bits: a packet of mode 0600 (the
// header carries the packet password) does not become readable by all. Its
// group stays too, where this process may give it.
TEST(Replace, AReplacedOutputKeepsItsPermissionsAndGroup) {
  const PacketBuilder p = packet(true, 1);
  std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr)) + 1);
  groups.resize(static_cast<size_t>(getgroups(static_cast<int>(groups.size()), groups.data())));
  gid_t otherGroup = getegid();
  for (gid_t g : groups)
    if (g != getegid()) otherGroup = g;
  const mode_t mask = umask(022);
  for (mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0444}, mode_t{0666}}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    p.writeTo(dir.file("in.3bt"));
    writeFile(dir.file("out.pkt"), "old contents");
    ASSERT_EQ(chmod(dir.file("out.pkt").c_str(), mode), 0);
    ASSERT_EQ(chown(dir.file("out.pkt").c_str(), static_cast<uid_t>(-1), otherGroup), 0);
    RunResult r = runProgram(kExe, {"in.3bt", "out.pkt", kAddress}, {dir.path()});
    EXPECT_EQ(r.status, 0) << r.out;
    struct stat st;
    ASSERT_EQ(stat(dir.file("out.pkt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(st.st_gid, otherGroup);
    EXPECT_EQ(readFile(dir.file("out.pkt")), convertedAlone(p));
  }
  umask(mask);
}

TEST(Replace, ATemporaryFileLeftBehindIsReplaced) {
  TempDir dir;
  const PacketBuilder p = packet(true, 3);
  p.writeTo(dir.file("in.3bt"));
  writeFile(dir.file(kTemporary), std::string(100000, 'x'));
  RunResult r = runProgram(kExe, {"in.3bt", "out.pkt", kAddress}, {dir.path()});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(readFile(dir.file("out.pkt")), convertedAlone(p));
  EXPECT_FALSE(exists(dir.file(kTemporary)));
}

TEST(Replace, StopSignalsLeaveTheOldOutputAndEndByTheSignal) {
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(s));
    TempDir dir;
    largePacket().writeTo(dir.file("in.3bt"));
    writeFile(dir.file("out.pkt"), "old contents");
    Child run = start(kExe, {"in.3bt", "out.pkt", kAddress}, dir.path());
    ASSERT_TRUE(heldInTheMiddle(dir));
    kill(run.pid, s);
    RunResult r = finish(run);
    EXPECT_EQ(r.signal, s);
    EXPECT_EQ(readFile(dir.file("out.pkt")), "old contents");
    // Only a killed run leaves its temporary file; the next run replaces it.
    EXPECT_EQ(exists(dir.file(kTemporary)), s == SIGKILL);
    if (s == SIGKILL) {
      RunResult again = runProgram(kExe, {"in.3bt", "out.pkt", kAddress}, {dir.path()});
      EXPECT_EQ(again.status, 0);
      EXPECT_EQ(readFile(dir.file("out.pkt")), convertedAlone(largePacket()));
      EXPECT_FALSE(exists(dir.file(kTemporary)));
    }
  }
}

TEST(Replace, AClosedConsolePipeDoesNotStopTheConversion) {
  TempDir dir;
  largePacket().writeTo(dir.file("in.3bt"));
  Child run = start(kExe, {"in.3bt", "out.pkt", kAddress}, dir.path());
  ASSERT_TRUE(heldInTheMiddle(dir));
  close(run.out);
  run.out = -1;
  RunResult r = finish(run);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(readFile(dir.file("out.pkt")), convertedAlone(largePacket()));
}

TEST(Replace, ClosedStandardDescriptorsAreNotTakenByFiles) {
  TempDir dir;
  const PacketBuilder p = packet(true, 3);
  const std::string expected = convertedAlone(p);
  p.writeTo(dir.file("in.3bt"));
  // pakpeek's dump is all it makes: with standard output closed it reaches
  // nobody, and the run ends as a dump that cannot be written does.
  struct Case {
    std::vector<int> closed;
    int peekStatus;
  };
  const Case cases[] = {{{0, 1}, 3}, {{1}, 3}, {{0, 1, 2}, 3}, {{0}, 0}, {{2}, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.closed.size());
    Child down = start(kExe, {"in.3bt", "out.pkt", kAddress}, dir.path(), k.closed);
    RunResult r = finish(down);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(dir.file("out.pkt")), expected);
    Child peek = start(kPeekExe, {"in.3bt"}, dir.path(), k.closed);
    EXPECT_EQ(finish(peek).status, k.peekStatus);
  }
}

}  // namespace
