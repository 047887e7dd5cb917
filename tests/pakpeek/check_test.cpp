// pakpeek --check: its lines, its -q, and its status, which must be the one
// pakdown ends with on the same packet.
#include <filesystem>

#include "tests/pakpeek/peek_support.h"
#include "tests/support/in_process.h"
#include "tests/support/packets.h"

namespace {

using namespace std::string_literals;

// The bytes of a single chunk, to be joined into packets by hand. A chunk takes 4 bytes besides
// its data, which the offsets expected below count on: C(CT_PRODUCT, "p") is 5 bytes long.
std::string C(uint16_t type, const std::string& data = {}) { return PacketBuilder().chunk(type, data).bytes(); }
// A message with a subject and nothing else. It lacks the mandatory fields, which by itself earns
// warnings but leaves the status at 0.
std::string M(const char* subject) { return C(CT_MESSAGE) + C(CT_SUBJECT, subject); }

// A message with every mandatory field.
std::string wholeMessage(uint32_t id) {
  // Only the id differs from call to call, so the length stays the same and the offset of a
  // message that follows can be worked out beforehand.
  return PacketBuilder()
      .message()
      .text(CT_FROM, "Joe@testnet#2:250/10")
      .text(CT_TO, "Ann@testnet#2:250/20")
      .date(2026, 3, 7, 9, 5, 0)
      .msgId(id)
      .text(CT_TEXT, "Hi\r")
      .bytes();
}

// The byte a packet starts with. Tests put "\x02" in its place to get a file that is not a type 3
// packet.
const std::string kVersionByte = "\x03";
// Built when the program starts, from kVersionByte, which must therefore be defined above it:
// objects of one source file are initialized in the order of their definitions.
const std::string kWholeHeader =
    kVersionByte + C(CT_FROM, "testnet#2:250/10") + C(CT_TO, "testnet#2:250/20") + C(CT_PRODUCT, "p");

// pakdown's status on the packet at `path`, run in this process.
int pakdownStatus(const TempDir& dir, const std::string& path) {
  // The packet must already be written to the path. The converted output goes to out.pkt in the
  // same directory, under the same name on each call; only the status is passed on.
  return runInProcess(callPakdown, {path, dir.file("out.pkt"), "othernet#1:1/1"}).status;
}

// Each packet is checked three ways: by its exact lines and status, against pakdown's status on
// the same file, and once more with -q. Warnings leave the status at 0, and only an error line
// goes with another one.
TEST(PeekCheck, Lines) {
  struct Case {
    const char* name;
    std::string packet;
    std::string out;
    int status;
  };
  // In the second packet, message 2 has no addressee either, but the header names an area, so no
  // line complains of the field to; the netmail message after it gets that line. The bad length
  // word lies at 46 + 80 = 126, behind a whole message. The cut packet keeps 30 bytes of its
  // message, and the error is told at 46 + 30 = 76, the end of the file, not at the start of the
  // chunk that was cut.
  const Case cases[] = {
      {"a whole packet prints nothing", kWholeHeader + wholeMessage(1) + wholeMessage(2) + C(CT_END), "", 0},
      {"damaged fields of the header and of a message",
       kVersionByte + C(CT_FROM, "testnet#2:250/10") + C(CT_AREA, "ECHO") + wholeMessage(1) + C(CT_MESSAGE) +
           C(CT_SUBJECT, "only a subject"),
       "warning: header: damaged field product\n"
       "warning: message 2 (offset 109): damaged field from\n"
       "warning: message 2 (offset 109): damaged field date\n"
       "warning: message 2 (offset 109): damaged field msgid\n",
       0},
      {"a netmail message without addressee", kWholeHeader + C(CT_MESSAGE) + C(CT_FROM, "Joe@testnet#2:250/10"),
       "warning: message 1 (offset 46): damaged field to\n"
       "warning: message 1 (offset 46): damaged field date\n"
       "warning: message 1 (offset 46): damaged field msgid\n",
       0},
      {"no origin: the converter's header rule",
       kVersionByte + C(CT_TO, "testnet#2:250/20") + C(CT_PRODUCT, "p") + wholeMessage(1),
       "warning: header: damaged field from\nerror: header: Bad packet header (no origin address)\n", 8},
      {"no destination and no area", kVersionByte + C(CT_FROM, "testnet#2:250/10") + C(CT_PRODUCT, "p"),
       "warning: header: damaged field to\nerror: header: Bad packet header (no destination address and no area)\n", 8},
      {"a bad length word", kWholeHeader + wholeMessage(1) + PacketBuilder().rawLength(1).bytes(),
       "error: offset 126 (message 1): Bad chunk\n", 7},
      {"a packet cut short", kWholeHeader + wholeMessage(1).substr(0, 30), "error: offset 76 (message 1): Read error\n",
       2},
      {"another kind of file", "\x02" + kWholeHeader.substr(1),
       "error: offset 0 (header): Not a type 3 binary packet\n", 6},
  };
  // The offsets are where the message's CT_MESSAGE chunk starts: 29 bytes
  // of header and the 80 of a whole message before the second; 46 bytes of
  // header before the first.
  ASSERT_EQ(wholeMessage(1).size(), 80u);
  // That is 1 for the version byte, 20 for each of the two addresses (4 + 16) and 5 for the
  // product. The sizes are asserted before the loop, since a change in either would make the
  // written-out offsets wrong and bury the cause under many mismatches.
  ASSERT_EQ(kWholeHeader.size(), 46u);
  TempDir dir;
  const std::string path = dir.file("in.3bt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(path, c.packet);
    const InProcessRun r = runInProcess(callPakpeek, {"--check", path});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    // The expected number is held against the converter itself, so the table cannot drift from
    // what pakdown does.
    EXPECT_EQ(pakdownStatus(dir, path), c.status);
    // -q: the same status, nothing printed.
    const InProcessRun quiet = runInProcess(callPakpeek, {"-c", "-q", path});
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.status, c.status);
  }
  // Errno 2 is ENOENT. Nothing was read, so the line names neither an offset nor a message.
  const InProcessRun missing = runInProcess(callPakpeek, {"--check", dir.file("missing.3bt")});
  EXPECT_EQ(missing.out, "error: Open error (errno = 2)\n");
  EXPECT_EQ(missing.status, RC_OPEN_ERROR);
}

// A note for each thing the converter drops or changes, the status as it
// was; a whole message that converts unchanged has none (above).
TEST(PeekCheck, ConversionNotes) {
  // Pairs on either side of the two limits: 35 and 71 bytes must pass without a note, 36 and 72
  // must be cut.
  const std::string name36(36, 'n'), subject72(72, 's'), name35(35, 'n'), subject71(71, 's');
  // A whole message with `extra` chunks before its text, and `text`.
  auto message = [](const std::string& extra, const std::string& text = "Hi\r", const char* from = "Joe") {
    // The extra chunks go behind the mandatory fields and in front of the text, so the text is the
    // last chunk of the message.
    return PacketBuilder()
               .message()
               .text(CT_FROM, std::string(from) + "@testnet#2:250/10")
               .text(CT_TO, "Ann@testnet#2:250/20")
               .date(2026, 3, 7, 9, 5, 0)
               .msgId(1)
               .bytes() +
           extra + C(CT_TEXT, text);
  };
  // Holds only for packets that begin with kWholeHeader. The two cases with an area in the header
  // spell out their own offsets: 1 + 20 + 25 + 5 = 51 with the 21-byte area, and 1 + 20 + 8 + 5 =
  // 34 with "ECHO".
  const std::string at = "note: message 1 (offset 46): ";
  struct Case {
    const char* name;
    std::string packet;
    std::string out;
  };
  // Of the listed chunks, the first subject is the message's own, the second and type 300 make the
  // count of 2, and 0x8001 is not counted. Literals with a NUL carry the s suffix, since a plain
  // one would end at the first NUL and hide the rest. A CHRS line keeps the note about high bytes
  // away even when its set is unknown. Attributes 0x0003 hold the private flag 0x0001 and one more
  // bit, and that other bit earns the note.
  const Case cases[] = {
      {"names and subject at their limits", kWholeHeader + message(C(CT_SUBJECT, subject71), "Hi\r", name35.c_str()),
       ""},
      {"a sender's name past 35 bytes", kWholeHeader + message("", "Hi\r", name36.c_str()),
       at + "from name of 36 bytes cut to 35\n"},
      {"a subject past 71 bytes", kWholeHeader + message(C(CT_SUBJECT, subject72)),
       at + "subject of 72 bytes cut to 71\n"},
      {"aux text", kWholeHeader + message(C(CT_AUX_TEXT, "aux")),
       at + "aux text dropped (no place in a type 2 message)\n"},
      {"listed chunks: a second subject and an unknown type",
       kWholeHeader + message(C(CT_SUBJECT, "one") + C(CT_SUBJECT, "two") + C(300, "x") + C(0x8001, "skipped")),
       at + "2 listed chunks dropped (no place in a type 2 message)\n"},
      {"NUL bytes in the text", kWholeHeader + message("", "a\0b\0\0c\r"s), at + "3 NUL bytes dropped from the text\n"},
      {"a date out of range",
       kWholeHeader + PacketBuilder()
                          .message()
                          .text(CT_FROM, "Joe@testnet#2:250/10")
                          .text(CT_TO, "Ann@testnet#2:250/20")
                          .date(2026, 13, 7, 9, 5, 0)
                          .msgId(1)
                          .bytes(),
       at + "date 2026-13-07 out of range: written as 01 Jan 80  00:00:00\n"},
      {"a year that two digits misread",
       kWholeHeader + PacketBuilder()
                          .message()
                          .text(CT_FROM, "Joe@testnet#2:250/10")
                          .text(CT_TO, "Ann@testnet#2:250/20")
                          .date(1975, 1, 7, 9, 5, 0)
                          .msgId(1)
                          .bytes(),
       at + "year 1975 written as 75, which reads as 2075\n"},
      {"bytes from 0x80 up without a character set", kWholeHeader + message("", "caf\xc3\xa9\r"),
       at + "bytes from 0x80 up and no character set declared: no CHRS line is written\n"},
      {"the same with a CHRS line",
       kWholeHeader + message("",
                              "\x01"
                              "CHRS: UTF-8 4\rcaf\xc3\xa9\r"),
       ""},
      {"the same with a CHRS line of a set no reader here knows, which the output keeps",
       kWholeHeader + message("",
                              "\x01"
                              "CHRS: NOSUCH 2\rcaf\xc3\xa9\r"),
       ""},
      {"the same with a CHRS line behind a NUL, which the output drops",
       kWholeHeader + message("",
                              "\0\x01"
                              "CHRS: UTF-8 4\rcaf\xc3\xa9\r"s),
       at + "1 NUL byte dropped from the text\n"},
      {"attributes besides the private flag", kWholeHeader + message(PacketBuilder().attributes(0x0003).bytes()),
       at + "attributes 0x0003: only the private flag (0x0001) is kept\n"},
      {"a reply text with a line end", kWholeHeader + message(PacketBuilder().reply(7, "2:250/1\r\x01X").bytes()),
       at + "reply text cut at its first CR, LF or SOH, which would break the REPLY line\n"},
      {"an area with a line end", kWholeHeader + message(C(CT_AREA, "ECHO\rX")),
       at + "area cut at its first CR, LF or SOH, which would break the AREA line\n"},
      {"a sender's domain with a line end and a SOH",
       kWholeHeader + PacketBuilder()
                          .message()
                          .text(CT_FROM, "Joe@ev\r\001il#2:250/10")
                          .text(CT_TO, "Ann@testnet#2:250/20")
                          .date(2026, 3, 7, 9, 5, 0)
                          .msgId(1)
                          .bytes(),
       at + "sender's domain cut at its first CR, LF or SOH, which would break the MSGID line\n"},
      {"the packet's area with a SOH",
       kVersionByte + C(CT_FROM, "testnet#2:250/10") + C(CT_AREA, "ECHO\x01INTL 1:1/1 2:2/2") + C(CT_PRODUCT, "p") +
           message(""),
       "note: message 1 (offset 51): area cut at its first CR, LF or SOH, which would break the AREA line\n"},
      {"a message's own area under the packet's",
       kVersionByte + C(CT_FROM, "testnet#2:250/10") + C(CT_AREA, "ECHO") + C(CT_PRODUCT, "p") +
           message(C(CT_AREA, "OTHER")),
       "note: message 1 (offset 34): own area differs from the packet's, which is written\n"},
      {"a long password and a kept header chunk",
       kWholeHeader + C(CT_PASSWORD, "123456789") + C(CT_SUBJECT, "kept") + message(""),
       "note: header: password of 9 bytes cut to 8\n"
       "note: header: 1 kept header chunk dropped (no place in a type 2 header)\n"},
  };
  TempDir dir;
  const std::string path = dir.file("in.3bt");
  // The file is written anew for each case under one name. The comparison takes in the whole
  // output, so an unexpected extra note fails a case as surely as a missing one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(path, c.packet);
    const InProcessRun r = runInProcess(callPakpeek, {"--check", path});
    EXPECT_EQ(r.out, c.out);
    // Zero for all the cases, which is why Case has no status field: a note tells of a loss but is
    // no failure.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(runInProcess(callPakpeek, {"-cq", path}).out, "");
  }
}

// The NUL bytes of a text are counted, and a byte from 0x80 up is found,
// wherever they lie in a text of any length: the text's scan takes long
// texts in blocks, then in shorter steps, and its last bytes together.
TEST(PeekCheck, NulBytesAndEightBitBytesAtEveryLengthAndPlace) {
  // All the messages go into one packet, 140 lengths with 5 shapes each, 700 in all, so a single
  // run covers them. The expected lines are put together alongside.
  std::string packet = kWholeHeader;
  std::string expected;
  int index = 0;
  for (size_t length = 1; length <= 140; ++length) {
    // Where the NULs go (none, the last byte, the first and the middle
    // ones) and whether the last or the first byte is 0xE9.
    struct Shape {
      // Positions may coincide: at length 1, both 0 and length / 2 are byte 0.
      std::vector<size_t> nuls;
      int high;  // -1 none, 0 the first byte, 1 the last
    };
    const Shape shapes[] = {{{length - 1}, -1}, {{0, length / 2}, -1}, {{}, 1}, {{}, 0}, {{length - 1}, 0}};
    for (const Shape& shape : shapes) {
      std::string text(length, 'a');
      // Set before the NULs, which may overwrite it: in the last shape at length 1, byte 0 becomes
      // 0xE9 and then NUL.
      if (shape.high >= 0) text[shape.high == 0 ? 0 : length - 1] = '\xe9';
      size_t nuls = 0;
      for (size_t at : shape.nuls) {
        // Counts a position only on its first turn, so {0, 0} at length 1 gives one NUL byte, as
        // the text really has.
        if (text[at] != '\0') ++nuls;
        text[at] = '\0';
      }
      // Looked up in the finished text and not taken from the shape, because a NUL may have
      // replaced the high byte.
      const bool high = text.find('\xe9') != std::string::npos;
      // Must be made before the message is appended: the packet's size at this point is the offset
      // at which the new message starts, 46 for the first one. The index counts messages from 1
      // across all lengths and shapes.
      const std::string at =
          "note: message " + std::to_string(++index) + " (offset " + std::to_string(packet.size()) + "): ";
      if (nuls > 0)
        expected += at + std::to_string(nuls) + " NUL byte" + (nuls == 1 ? "" : "s") + " dropped from the text\n";
      // Comes after the NUL note because a message that earns both must show them in this order;
      // the output is compared as one string.
      if (high) expected += at + "bytes from 0x80 up and no character set declared: no CHRS line is written\n";
      packet += PacketBuilder()
                    .message()
                    .text(CT_FROM, "Joe@testnet#2:250/10")
                    .text(CT_TO, "Ann@testnet#2:250/20")
                    .date(2026, 3, 7, 9, 5, 0)
                    .msgId(1)
                    .bytes() +
                C(CT_TEXT, text);
    }
  }
  TempDir dir;
  const std::string path = dir.file("in.3bt");
  writeFile(path, packet);
  const InProcessRun r = runInProcess(callPakpeek, {"--check", path});
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.status, 0);
}

// Several packets: each line after its packet's name, the status of the
// first that failed; --json and --list take them in turn too.
TEST(PeekCheck, SeveralPackets) {
  // Runs the built program instead of a call in this process, so that it can be given a working
  // directory and a locale of its own.
  TempDir dir;
  writeFile(dir.file("whole.3bt"), kWholeHeader + wholeMessage(1));
  writeFile(dir.file("cut.3bt"), kWholeHeader + wholeMessage(1).substr(0, 30));
  writeFile(dir.file("nohdr.3bt"), kVersionByte + C(CT_TO, "testnet#2:250/20") + C(CT_PRODUCT, "p"));
  RunOptions options;
  // With the directory as the working one, the packets are named without a path, and the prefix of
  // each line is the bare file name as it was given.
  options.cwd = dir.path();
  RunResult r = runProgram(PAKPEEK_EXE, {"-c", "whole.3bt", "cut.3bt", "nohdr.3bt"}, options);
  // The whole packet adds no line, not even its name. Reading goes on after a failed packet:
  // nohdr.3bt is still checked although cut.3bt came to an error first.
  EXPECT_EQ(r.out,
            "cut.3bt: error: offset 76 (message 1): Read error\n"
            "nohdr.3bt: warning: header: damaged field from\n"
            "nohdr.3bt: error: header: Bad packet header (no origin address)\n");
  EXPECT_EQ(r.status, RC_READ_ERROR);
  // The last two packets change places, and with them the status. Together the two runs show that
  // the first failure counts, neither the last nor the one with the higher or lower number.
  r = runProgram(PAKPEEK_EXE, {"-cq", "whole.3bt", "nohdr.3bt", "cut.3bt"}, options);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, RC_BAD_HEADER);

  r = runProgram(PAKPEEK_EXE, {"--json", "whole.3bt", "cut.3bt"}, options);
  EXPECT_EQ(r.status, RC_READ_ERROR);
  // Searched for as one piece, so the end record of the first packet must be followed directly by
  // the packet record of the second, with nothing between. The first packet's own status stays 0
  // there, though the run as a whole ends with the read error.
  EXPECT_NE(r.out.find("{\"kind\":\"end\",\"file\":\"whole.3bt\",\"messages\":1,\"status\":0,\"error\":null}\n"
                       "{\"kind\":\"packet\",\"schema\":2,\"file\":\"cut.3bt\""),
            std::string::npos)
      << r.out;
  r = runProgram(PAKPEEK_EXE, {"--list", "whole.3bt", "whole.3bt"}, options);
  // The heading is printed once for the whole run, while index and offset start afresh with each
  // packet, so naming the same file twice gives two equal rows.
  EXPECT_EQ(
      r.out,
      "file\tindex\toffset\tdate\tfrom\tto\tarea\tsubject\tsize\n"
      "whole.3bt\t1\t46\t2026-03-07T09:05:00\tJoe (testnet#2:250/10.0)\tAnn (testnet#2:250/20.0)\tnetmail\t\t3\n"
      "whole.3bt\t1\t46\t2026-03-07T09:05:00\tJoe (testnet#2:250/10.0)\tAnn (testnet#2:250/20.0)\tnetmail\t\t3\n");

  // Recoded for a terminal, a packet's name is the local system's (UTF-8
  // here), not text of the packet, on the lines of --check as in the dump.
  writeFile(dir.file("\xd0\xb6.3bt"), kWholeHeader + wholeMessage(1).substr(0, 30));
  options.locale = "C.UTF-8";
  // The name is the two UTF-8 bytes D0 B6 and an extension. It must come out byte for byte; taken
  // for packet text and decoded from another set, those two bytes would turn into other
  // characters.
  r = runProgram(PAKPEEK_EXE, {"--recode=always", "-cH", "\xd0\xb6.3bt"}, options);
  EXPECT_EQ(r.out, "\xd0\xb6.3bt: error: offset 76 (message 1): Read error\n");
}

// The packets of the walk's table, the shared packets and the fuzz corpus:
// --check ends as pakdown does on each.
TEST(PeekCheck, StatusIsTheConverters) {
  const std::string v = kVersionByte;
  // Names a sender but neither a destination nor an area. With a readable header this is the state
  // that the Lines test sees end in status 8, so many packets below set that fault against one
  // that lies further on in the file.
  const std::string hdr = v + C(CT_FROM, "fido#1:2/3") + C(CT_PRODUCT, "test");
  const std::string badLength = PacketBuilder().rawLength(1).bytes();
  // What matters here is which fault decides when there are several, or when one lies after the
  // end chunk. The list goes from an empty file and a lone version byte to whole packets; the cut
  // text chunk keeps 6 of its 7 bytes, that is, two of its three data bytes. The packets with a
  // plain header of sender and area, or sender and destination, let the walk get past the header.
  std::vector<std::string> packets = {
      hdr + C(CT_END),
      hdr,
      v,
      "",
      v + M("a") + C(CT_END),
      hdr + M("a") + M("b") + C(CT_END),
      hdr + M("a") + C(CT_MESSAGE),
      hdr + C(CT_MESSAGE, "ignored") + C(CT_SUBJECT, "a"),
      hdr + C(CT_MESSAGE) + C(0x8000, "x"),
      hdr + M("a") + C(CT_END) + M("b") + badLength,
      "\x02" + hdr.substr(1),
      hdr + badLength,
      v + badLength,
      hdr + M("a") + M("b") + badLength + M("c"),
      hdr + M("a") + M("b") + C(CT_TEXT, "abc").substr(0, 6),
      hdr + M("a") + C(CT_SUBJECT, "between") + C(99),
      v + C(CT_FROM, "fido#1:2/3") + C(CT_AREA, "ECHO") + M("a"),
      v + C(CT_FROM, "fido#1:2/3") + C(CT_TO, "fido#1:2/4") + M("a"),
      v + C(CT_TO, "fido#1:2/4") + C(CT_AREA, "ECHO") + M("a"),
      packets::echomailPacket(),
      packets::netmailPacket(),
      packets::everyKindPacket(),
      packets::largePacket(),
  };
  // Takes the files directly in the corpus directory. The order of a directory_iterator is
  // unspecified, so in a failure's trace the numbers 0 to 22 name the packets above, while a
  // number from 23 up may mean another file on another machine.
  for (const auto& entry : std::filesystem::directory_iterator(PAK_CORPUS_DIR))
    packets.push_back(readFile(entry.path()));
  TempDir dir;
  const std::string path = dir.file("in.3bt");
  for (size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    writeFile(path, packets[i]);
    // No status is written down here: the two programs need only agree, so a new corpus file joins
    // the test without an expected value.
    EXPECT_EQ(runInProcess(callPakpeek, {"--check", "-q", path}).status, pakdownStatus(dir, path));
  }
}

}  // namespace
