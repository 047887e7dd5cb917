// Writes the seed corpus of the fuzz targets: small valid and malformed
// packets for the packet targets, address texts for the address target,
// command lines (an argument a line) for the option target.
//
//   fuzz_make_corpus <dir>    writes <dir>/packets/*.3bt (for fuzz_viewer,
//                             fuzz_converter and fuzz_walk alike),
//                             <dir>/faults/*.bin (fuzz_faults) and
//                             <dir>/addresses/*.txt (fuzz_address),
//                             <dir>/options/*.txt (fuzz_options) and
//                             <dir>/type2/*.pkt (fuzz_type2)
//
// Run it after a change here, or to the shared test packets, and commit the
// result (fuzz/corpus/); the test fuzz_corpus_current fails until then.
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/packet_builder.h"
#include "tests/support/packets.h"
#include "tests/support/type2_builder.h"

namespace {

using Packets = std::vector<std::pair<std::string, std::string>>;

// The header of a complete echomail packet.
PacketBuilder echoHeader() {
  // The builder is returned by value with no message and no end chunk in it, so each seed goes on
  // appending to a header of its own.
  PacketBuilder p;
  p.version()
      .text(CT_FROM, "testnet#2:250/10")
      .text(CT_TO, "testnet#2:250/20.3")
      .text(CT_AREA, "TEST.ECHO")
      .text(CT_PRODUCT, "corpus 1.0")
      .attributes(1);
  return p;
}

// Appends to the caller's builder and hands the same one back with the message still open:
// whatever is chained to the call, such as a reply or a second text, lands in this message.
PacketBuilder& fullMessage(PacketBuilder& p, uint32_t id) {
  return p.message()
      .text(CT_FROM, "Joe Sender@testnet#2:250/11")
      .text(CT_TO, "Ann Reader@testnet#2:250/20")
      .date(2026, 3, 7, 9, 5, 0, -60)
      .text(CT_SUBJECT, "Hello")
      .msgId(id)
      .text(CT_TEXT, "First line\rSecond line\r");
}

// The names matter beyond the file system: main picks the seeds for the fault target by full name,
// so renaming one of those three silently drops its fault inputs.
Packets corpusPackets() {
  Packets out;
  // Stores the bytes as they stand at the call, so a builder can be added, extended and added
  // again under another name.
  auto add = [&](const std::string& name, const PacketBuilder& p) { out.emplace_back(name + ".3bt", p.bytes()); };

  {
    PacketBuilder p;
    add("empty", p);
    p.version();
    add("version_only", p);
  }
  {
    PacketBuilder p;
    p.version(2).text(CT_FROM, "testnet#2:250/10").end();
    add("not_type3", p);
  }
  {
    PacketBuilder p;
    p.version().text(CT_FROM, "testnet#2:250/10").text(CT_TO, "testnet#2:250/20").text(CT_PRODUCT, "x").end();
    add("header_only", p);
  }
  {
    PacketBuilder p;
    p.version()
        .text(CT_FROM, "testnet#2:250/10")
        .text(CT_TO, "testnet#2:250/20.3")
        .text(CT_PASSWORD, "SECRET")
        .text(CT_PRODUCT, "corpus 1.0");
    fullMessage(p, 0x2B).reply(0x1234, "testnet#2:250/20 ");
    p.end();
    add("netmail_one", p);
  }
  {
    PacketBuilder p = echoHeader();
    fullMessage(p, 1).attributes(0x8001);
    // The explicit length keeps the NUL inside the text: 4 + 1 + 3 = 8 bytes, where a plain
    // literal would end after "with". This message also names an area besides the one in the
    // header.
    fullMessage(p, 2).text(CT_AREA, "OWN.AREA").text(CT_TEXT, std::string("with\0nul", 8));
    add("echomail_two_no_end", p);
  }
  out.emplace_back("every_kind.3bt", packets::everyKindPacket());
  {
    // Text in several character sets: declared by CHRS, CHARSET and CODEPAGE
    // lines, undeclared UTF-8 and CP437, C1 controls raw and as UTF-8, and
    // an invalid UTF-8 sequence.
    PacketBuilder p = echoHeader();
    fullMessage(p, 1).text(CT_TEXT, "\001CHRS: CP866 2\r\x8F\xE0\xA8\xA2\xA5\xE2\r");
    // (Octal escapes where a hexadecimal digit follows.)
    fullMessage(p, 2).text(CT_TEXT, "\001PID: x\r\001CHARSET: LATIN-1\r\344\2332K\r");
    fullMessage(p, 3).text(CT_TEXT, "\001CODEPAGE: 850\r\x84\x94\r");
    // The octal escape stops after three digits, so "31m" stays text. The E2 82 at the end starts
    // a three-byte UTF-8 sequence that the CR cuts off.
    fullMessage(p, 4).text(CT_SUBJECT, "Gr\303\274\303\237e").text(CT_TEXT, "\302\23331m\xE2\x82\r");
    // FF occurs nowhere in valid UTF-8, so the declared character set is broken first and then
    // followed by good two-byte and four-byte sequences.
    fullMessage(p, 5).text(CT_TEXT, "\001CHRS: UTF-8 4\r\xFF\xC3\xA4\xF0\x9F\x98\x80\r");
    fullMessage(p, 6).text(CT_TEXT, "\2350;title\x07\xDB\xB0\r");
    add("character_sets", p);
  }
  {
    PacketBuilder p = echoHeader();
    // Chunk types repeat within one message to try several bad payloads each. The binary ones are
    // mostly off in size: 3 bytes for a message id of 4, 8 for a date of 9, and 1 and 0 for
    // attributes of 2. The 9-byte date has the right size but is all zeros.
    p.message()
        .text(CT_FROM, "NoAtSign")
        .text(CT_FROM, "@testnet#2:250/11")
        .text(CT_FROM, "Name@")
        .text(CT_FROM, "Name@bad")
        .text(CT_TO, "All")
        .text(CT_TO, std::string("\0All@", 5))
        .chunk(CT_MSGID, "abc")
        .chunk(CT_REPLY, std::string("\1\0\0\0\0", 5))
        .chunk(CT_DATE, std::string(8, '\1'))
        .chunk(CT_DATE, std::string(9, '\0'))
        .chunk(CT_ATTRIBUTES, "\5")
        .chunk(CT_ATTRIBUTES)
        .text(CT_SUBJECT, std::string("\0hidden", 7))
        .msgId(0);
    add("malformed_payloads", p);
  }
  {
    PacketBuilder p = echoHeader();
    // Texts are long, and numbers sit at the top of their range or outside the calendar: year
    // 65535, month 13, day 200, hour 255.
    p.message()
        .text(CT_FROM, std::string(40, 'F') + "@testnet#2:250/11")
        .text(CT_TO, std::string(40, 'T') + "@testnet#2:250/12")
        .text(CT_SUBJECT, std::string(100, 'S'))
        .date(65535, 13, 200, 255, 255, 255, 0)
        .msgId(0xFFFFFFFF)
        .reply(0xFFFFFFFF, std::string(300, 'R'))
        .text(CT_TEXT, std::string(2000, 'x') + "\r");
    // The lower counterpart of month 13: a table of twelve names indexed by month - 1 would be
    // read at -1 here and at 12 above.
    p.message().date(0, 0, 0, 0, 0, 0).text(CT_TEXT, "month zero");
    add("long_fields", p);
  }
  {
    PacketBuilder p;
    p.version().text(CT_FROM, "longdomainname#65535:65535/65535.65535").text(CT_AREA, "A");
    for (uint32_t i = 1; i <= 10; ++i) p.message().text(CT_FROM, "x@a#1:1/" + std::to_string(i)).msgId(i);
    p.end();
    add("ten_messages", p);
  }
  {
    PacketBuilder p = echoHeader();
    // A length word counts the two bytes of the type word as well, so 2 is the smallest that makes
    // sense and 1 falls just below it.
    fullMessage(p, 1).rawLength(1);
    add("bad_length_in_message", p);
  }
  {
    PacketBuilder p;
    // 0x8000 is 32768 unsigned but negative as a signed 16-bit number, and nothing follows the
    // type word to fill it.
    p.version().text(CT_FROM, "testnet#2:250/10").rawLength(0x8000).u16(CT_TEXT);
    add("bad_length_in_header", p);
  }
  {
    PacketBuilder p = echoHeader();
    fullMessage(p, 1);
    p.text(CT_SUBJECT, "between messages");
    add("chunk_between_messages", p);
  }
  {
    PacketBuilder p = echoHeader();
    fullMessage(p, 1);
    // Length 20 less the 2 type bytes promises 18 bytes of data, but only the 9 of "cut short"
    // follow before the file ends.
    p.u16(20).u16(CT_TEXT).raw("cut short");
    add("truncated_data", p);
  }
  {
    PacketBuilder p = echoHeader();
    p.message();
    add("message_last_in_file", p);
  }
  {
    PacketBuilder p;
    p.version().text(CT_FROM, "testnet#2:250/10").message().text(CT_FROM, "a@b#1:1/1");
    add("no_destination", p);
  }
  {
    PacketBuilder p;
    p.version().message().text(CT_SUBJECT, "no header").end();
    add("no_header", p);
  }
  {
    // Bytes that a terminal takes as commands, in every text from the packet.
    const std::string controls = "\x1b]0;title\x07\r\x1b[2K\n\x7f\x9b\t";
    PacketBuilder p;
    p.version().text(CT_FROM, "\x1b[2J#2:250/10").text(CT_AREA, controls).text(CT_PRODUCT, controls);
    p.text(CT_TEXT, controls);
    p.message()
        .text(CT_FROM, controls + "@testnet#2:250/11")
        .text(CT_TO, controls + "@testnet#2:250/12")
        .text(CT_SUBJECT, controls)
        .msgId(1)
        .reply(2, controls)
        .text(CT_TEXT, controls + "\r" + controls)
        .chunk(99, controls);
    p.end();
    add("terminal_controls", p);
  }
  return out;
}

// main numbers the files by position in this list, so a new text belongs at the end; one put in
// the middle renames all those after it. Some numbers probe overflow: 65536 is one more than 16
// bits hold, and 4294967297 would wrap to 1 in 32 bits.
std::vector<std::string> addresses() {
  return {
      "testnet#1:2/3.4",
      "testnet#1:2/3",
      "abc.def#2:250/100.7",
      "testnetwork#1:2/3",
      "testnet#1:2/0",
      "testnet# 1:2/3",
      "testnet#65536:1/1",
      "testnet#1:2/3.x",
      "#1:2/3",
      "testnet#0:2/3",
      "testnet#1:0/3",
      "testnet#1:2",
      "testnet",
      "",
      "Joe User@testnet#2:250/10",
      "a@b@c#1:1/1",
      "x#-1:+2/\t3.-4",
      "toolongdomain.x#4294967297:1/1",
      ".#1:1/1",
      "d#1:1/1.",
      "d#:/.",
      "@",
      "d#1:1:/2/3..4",
      "2:250/20@fidonet",
      "1:2/3.4@abc.def",
      "2:250/70000@d",
      "65535:65535/65535.65535@eightchr",
  };
}

std::vector<std::string> commandLines() {
  return {
      "in.3bt\nout.pkt\nfidonet#2:250/20",
      "-t\n2+\nin.3bt\nout.pkt\n2:250/20@fidonet",
      "-t2.2\n--type=2+\n--type\n2.2\n--\n-x\nout.pkt",
      "--escape=always\n-",
      "--escape\nnever\n--\n--",
      "-hV",
      "-qt2+\n-q",
      "--help=yes",
      "--hel",
      "-t",
      "--type=",
      "---",
      "-\n-t\n2+",
      "",
      // Options between and after the operands, and operands after "--".
      "in.3bt\n-t\n2+\nout.pkt\nfidonet#2:250/20\n-q",
      "a.3bt\n--escape=never\nb.3bt\n--\n-c.3bt\n--escape",
      "in.3bt\nout.pkt\n--bogus",
      // Runs of the programs (fuzz_options runs a command line that begins
      // with a program's name in a folder of a.3bt, u.3bt, b.3bt, c.pkt and
      // the folders out and arch): each option of the batch form and of the
      // newer modes, and the single form.
      "pakdown\na.3bt\nout.pkt\nfidonet#2:250/20",
      "pakdown\n-d\nout\n-a\n2:250/20\n--archive=arch\n--log=run.log\na.3bt\nb.3bt\nu.3bt",
      "pakdown\n-q\n--log\nrun.log\n--archive\narch\n--output-dir=out\n--to=2:250/20\na.3bt\nu.3bt\nnone*.3bt",
      "pakdown\n--min-age=3600\n-d\nout\n-a\n2:250/20\n--remove-input\na.3bt",
      "pakdown\n--min-age\n0\n-d\nout\n-a\n2:250/20\n--no-sync\na.3bt",
      "pakdown\n--add-chrs\n-t\n2.2\n-d\nout\n-a\nfidonet#2:250/20\nu.3bt",
      "pakdown\n--add-chrs\nu.3bt\nout.pkt\n2:250/20@fidonet",
      "pakpeek\n--format=2\nc.pkt",
      "pakpeek\n--format\n3\n--json\na.3bt",
      "pakpeek\n--format=auto\n--list\n-H\na.3bt\nc.pkt",
      "pakpeek\n--check\n--with-filename\nb.3bt",
      "pakpeek\n--check\n--no-filename\na.3bt\nc.pkt\nb.3bt",
      "pakpeek\n--list\n--no-filename\nu.3bt",
      "pakpeek\n--redact=copy.3bt\na.3bt",
      "pakpeek\n--redact\ncopy.pkt\nc.pkt",
  };
}

// Type 2 packets: each header layout, echomail and netmail, and a few
// damaged ones.
Packets type2Packets() {
  t2::Message echo;
  echo.text =
      "AREA:PAK.TEST\r\x01MSGID: 2:250/10.1 1a2b3c4d\r\x01"
      "CHRS: CP866 2\rHi\r\x8f\r--- \r"
      " * Origin: here (2:250/10.1)\rSEEN-BY: 250/10 20\r\x01PATH: 250/10\r";
  t2::Message net;
  net.toName = "Bob";
  net.text =
      "\x01INTL 2:5020/1 2:250/10\r\x01"
      "FMPT 1\r\x01TOPT 5\rHi\r";
  t2::Message odd;
  odd.date = "Mon  4 Mar 24 10:11";
  odd.fromName = std::string(40, 'F');
  odd.subject = "a\x1b[2J";
  const auto packet = [](const t2::Header& h, const std::vector<t2::Message>& messages) {
    std::string p = t2::header(h);
    for (const auto& m : messages) p += t2::message(m);
    return p + t2::end();
  };
  t2::Header plus, two2, plain, node3;
  two2.kind = t2::Kind::TwoTwo;
  plain.kind = t2::Kind::Plain;
  node3.fromNode = 3;
  const std::string whole = packet(plus, {echo, net});
  return {
      {"plus.pkt", whole},
      {"two2.pkt", packet(two2, {echo, net})},
      {"plain.pkt", packet(plain, {net, odd})},
      {"node3.pkt", packet(node3, {echo})},
      {"empty.pkt", packet(plus, {})},
      {"trailing.pkt", whole + "junk"},
      {"no_end.pkt", whole.substr(0, whole.size() - 2)},
      {"cut_text.pkt", whole.substr(0, whole.size() - 40)},
  };
}

// Existing files are overwritten, but others in the directory stay, so the file of a renamed or
// dropped seed has to be deleted by hand. Binary mode keeps CR and LF bytes as they are on every
// platform.
void writeAll(const std::filesystem::path& dir, const std::vector<std::pair<std::string, std::string>>& files) {
  std::filesystem::create_directories(dir);
  for (const auto& [name, bytes] : files) {
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::filesystem::path root = argv[1];
  Packets p = corpusPackets();
  writeAll(root / "packets", p);
  // The fault target: a byte choosing the failure and the program, a byte
  // choosing the call that fails, then the packet.
  std::vector<std::pair<std::string, std::string>> faults;
  for (const auto& [name, bytes] : p) {
    if (name != "every_kind.3bt" && name != "echomail_two_no_end.3bt" && name != "netmail_one.3bt") continue;
    for (int kind = 0; kind < 10; ++kind) {
      for (int nth : {1, 7}) {
        char head[2] = {static_cast<char>(kind | (nth == 7 ? 0x10 : 0)), static_cast<char>(nth - 1)};
        faults.emplace_back(
            name.substr(0, name.size() - 4) + "_fault" + std::to_string(kind) + "_call" + std::to_string(nth) + ".bin",
            std::string(head, 2) + bytes);
      }
    }
  }
  writeAll(root / "faults", faults);
  std::vector<std::pair<std::string, std::string>> texts;
  int i = 0;
  for (const auto& a : addresses()) texts.emplace_back("address_" + std::to_string(i++) + ".txt", a);
  writeAll(root / "addresses", texts);
  std::vector<std::pair<std::string, std::string>> lines;
  i = 0;
  for (const auto& c : commandLines()) lines.emplace_back("options_" + std::to_string(i++) + ".txt", c);
  writeAll(root / "options", lines);
  writeAll(root / "type2", type2Packets());
  return 0;
}
