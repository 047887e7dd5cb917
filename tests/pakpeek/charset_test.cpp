// The character sets of message text on their own: names, decoding into
// UTF-8, the kludge lines that declare a set, and the choice of a message's
// set.
#include "pakpeek/charset.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

// One spelling of a set's name and the set it must be found as; CHARSET_NONE marks a spelling the
// lookup has to turn down.
struct NameCase {
  const char* name;
  Charset set;
};

TEST(Charset, NamesAndAliases) {
  // The spellings vary in case and separators, so "cp-866" and "koi8u" must match as "CP866" and
  // "KOI8-R" do. A Latin number is not the ISO part number: LATIN-5 is ISO-8859-9 and LATIN-9 is
  // ISO-8859-15, while CP28591 and CP28605 end in parts 1 and 15 counted from 28590. Among the
  // names to refuse, ISO-8859-100 must not pass as ISO-8859-10 by its first digits, and the long
  // CP number has more digits than a 64-bit integer holds, so a parse that wraps round or stops
  // early could land on a known page.
  const NameCase cases[] = {
      {"CP866", CHARSET_CP866},
      {"cp-866", CHARSET_CP866},
      {"IBM866", CHARSET_CP866},
      {"ALT", CHARSET_CP866},
      {"IBMPC", CHARSET_CP437},
      {"CP437", CHARSET_CP437},
      {"LATIN-1", CHARSET_ISO8859_1},
      {"latin1", CHARSET_ISO8859_1},
      {"ISO-8859-1", CHARSET_ISO8859_1},
      {"ISO_8859-15", CHARSET_ISO8859_15},
      {"LATIN-9", CHARSET_ISO8859_15},
      {"LATIN-5", CHARSET_ISO8859_9},
      {"LATIN-2", CHARSET_ISO8859_2},
      {"KOI8-R", CHARSET_KOI8_R},
      {"koi8u", CHARSET_KOI8_U},
      {"UTF-8", CHARSET_UTF8},
      {"utf8", CHARSET_UTF8},
      {"CP65001", CHARSET_UTF8},
      {"+7_FIDO", CHARSET_ASCII},
      {"GERMAN", CHARSET_ASCII},
      {"ASCII", CHARSET_ASCII},
      {"MAC", CHARSET_CP10000},
      {"CP1251", CHARSET_CP1251},
      {"windows-1252", CHARSET_CP1252},
      {"CP28591", CHARSET_ISO8859_1},
      {"CP28605", CHARSET_ISO8859_15},
      {"CP20866", CHARSET_KOI8_R},
      {"CP850", CHARSET_CP850},
      {"CP852", CHARSET_CP852},
      {"CP848", CHARSET_CP848},
      // Not known: no set.
      {"EBCDIC", CHARSET_NONE},
      {"", CHARSET_NONE},
      {"ISO-8859-12", CHARSET_NONE},
      {"ISO-8859-100", CHARSET_NONE},
      {"CP8660000000000000000000000000", CHARSET_NONE},
  };
  for (const NameCase& c : cases) EXPECT_EQ(charsetByName(c.name), c.set) << c.name;
  // With a length of 5 the lookup sees only "CP866"; the " 2" behind it, the level number of a
  // CHRS line, must not spoil the match.
  EXPECT_EQ(charsetByName("CP866 2", 5), CHARSET_CP866);
  EXPECT_STREQ(charsetName(CHARSET_CP866), "CP866");
  EXPECT_STREQ(charsetName(CHARSET_ISO8859_15), "ISO-8859-15");
  EXPECT_STREQ(charsetName(CHARSET_UTF8), "UTF-8");
  EXPECT_STREQ(charsetName(CHARSET_NONE), "");
  // Every set's own name finds it again.
  for (int s = CHARSET_ASCII; s < CHARSET_COUNT; ++s)
    EXPECT_EQ(charsetByName(charsetName(static_cast<Charset>(s))), s) << charsetName(static_cast<Charset>(s));
}

// One row of the decoding table. The name becomes part of the test's name, so it has to be unique
// and made of letters and digits. Both strings are built from plain literals, which end at the
// first NUL: a row with a zero byte would need an explicit length.
struct DecodeCase {
  const char* name;
  Charset set;
  std::string bytes;
  std::string utf8;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name for a parameter;
// without it the struct would be shown as a dump of its raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

// An undecodable byte is expected as EF BF BD, the UTF-8 form of U+FFFD. In Utf8WithInvalidBytes,
// C3 A4 stays as ä, FF gives one replacement, E2 82 is cut off by the x and gives two, and F0 9F
// 98 80 stays whole. Latin1C1 and Cp1252EuroAndHole show the two fates of bytes in 0x80 to 0x9F:
// ISO-8859-1 maps 0x9B to the control U+009B, while 0x81 has no character in CP1252.
const DecodeCase kDecodeCases[] = {
    {"Cp437BoxAndAccents", CHARSET_CP437, "\xC9\xCD\xBB \x84\x94\x81 \xB0\xDB", "╔═╗ äöü ░█"},
    {"Cp866Cyrillic", CHARSET_CP866, "\x8F\xE0\xA8\xA2\xA5\xE2, \xF0\xF1", "Привет, Ёё"},
    {"Koi8rCyrillic", CHARSET_KOI8_R, "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
    {"Cp848Ukrainian", CHARSET_CP848, "\xF2\xF3\xF6\xF7\xFD", "ҐґІі€"},
    {"Latin1", CHARSET_ISO8859_1, "\xE4\xF6\xFC\xDF\xA9", "äöüß©"},
    {"Latin1C1", CHARSET_ISO8859_1, "\x9B", "\xC2\x9B"},
    {"Cp1252EuroAndHole", CHARSET_CP1252, "\x80\x81", "€\xEF\xBF\xBD"},
    {"AsciiHighByte", CHARSET_ASCII, "a\xE4", "a\xEF\xBF\xBD"},
    {"ControlsAsControls", CHARSET_CP437, "\x01\x1B\x7F", "\x01\x1B\x7F"},
    // Each byte of an invalid sequence is one U+FFFD; a valid one stays.
    {"Utf8WithInvalidBytes", CHARSET_UTF8, "\xC3\xA4\xFF\xE2\x82x\xF0\x9F\x98\x80",
     "ä\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx\xF0\x9F\x98\x80"},
    {"Utf8OverlongAndSurrogate", CHARSET_UTF8, "\xC0\xAF\xED\xA0\x80",
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"Utf8AboveLast", CHARSET_UTF8, "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    // Overlong forms of three and four bytes (ESC as E0 80 9B would steer a
    // terminal and break a JSON string) and the surrogates: each byte no
    // character; the first and last valid values beside them stay.
    {"Utf8Overlong3", CHARSET_UTF8, "\xE0\x80\x9B\xE0\x9F\xBF",
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"Utf8Overlong4", CHARSET_UTF8, "\xF0\x80\x80\x9B\xF0\x8F\xBF\xBF",
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"Utf8Surrogates", CHARSET_UTF8, "\xED\xA0\x80\xED\xBF\xBF",
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"Utf8EdgesThatAreCharacters", CHARSET_UTF8, "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
     "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
    {"LongAsciiRun", CHARSET_CP866, "0123456789abcdef\x8F", "0123456789abcdefП"},
};

class Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, IntoUtf8) {
  const DecodeCase& c = GetParam();
  // Three bytes of room for one byte of input is the worst case: a replacement character takes
  // three, and so does the euro sign from the single CP1252 byte 0x80. A four-byte character uses
  // up four bytes of input. For "\x80\x81" the buffer has 7 bytes and the result fills 6.
  std::vector<char> out(3 * c.bytes.size() + 1);
  char* end = decodeToUtf8(out.data(), reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), c.set);
  // The string is cut at the returned end, so a result that is too short or too long fails as well
  // as a wrong byte.
  EXPECT_EQ(std::string(out.data(), end), c.utf8);
}

// The generator puts the row's name in place of a running number, as in
// Charset/Decode.IntoUtf8/Latin1, so a single row can be picked with a filter and keeps its name
// when rows are added.
INSTANTIATE_TEST_SUITE_P(Charset, Decode, testing::ValuesIn(kDecodeCases),
                         [](const auto& row) { return std::string(row.param.name); });

// A chunk list of the given chunks, kept alive by the test.
class Chunks {
 public:
  // Copies the data, points a new node at the copy and hooks that node behind the previous last
  // one, which is at size - 2 once the new one is in. The length is narrowed to int16_t, so data
  // must stay within 32767 bytes. Returns the list itself, so calls can be chained.
  Chunks& add(uint16_t type, const std::string& data) {
    std::string& kept = data_.emplace_back(data);
    ChunkNode& node = nodes_.emplace_back();
    node = {static_cast<int16_t>(kept.size()), type, reinterpret_cast<uint8_t*>(kept.data()), nullptr, -1};
    if (nodes_.size() > 1) nodes_[nodes_.size() - 2].next = &node;
    return *this;
  }
  Chunks& text(const std::string& data) { return add(CT_TEXT, data); }
  // Null for an empty list. The node belongs to this object, so the pointer is good only as long
  // as the Chunks lives.
  ChunkNode* head() { return nodes_.empty() ? nullptr : &nodes_.front(); }

 private:
  // A deque leaves its elements in place when it grows at the end. The nodes hold pointers into
  // these strings and to one another; in a vector, growth would move both and leave the pointers
  // dangling. Copying a Chunks would likewise give nodes that point into the original.
  std::deque<std::string> data_;
  std::deque<ChunkNode> nodes_;
};

// One message and the set its kludge lines declare. Each string of texts becomes a chunk of its
// own, so a row can break a line between two chunks.
struct DeclaredCase {
  const char* name;
  std::vector<std::string> texts;  // the message's text chunks
  Charset set;
};

void PrintTo(const DeclaredCase& c, std::ostream* os) { *os << c.name; }

// The SOH stands in a literal of its own wherever a C follows: a hex escape takes in all hex
// digits after it, and "\x01C" would be one character. Rows with a NUL inside give their length:
// SOH, the 13 characters of "CHRS: CP866 2" and the NUL make 15. IBMPC alone means CP437, but a
// CODEPAGE line makes it more exact, here CP850. In FirstKnownWins the unknown EBCDIC is passed
// over, CP866 is taken, and the later CP437 changes nothing.
const DeclaredCase kDeclaredCases[] = {
    {"Chrs",
     {"\x01"
      "CHRS: CP866 2\rHello\r"},
     CHARSET_CP866},
    {"Charset",
     {"\x01"
      "CHARSET: LATIN-1\rHallo\r"},
     CHARSET_ISO8859_1},
    {"Codepage",
     {"\x01"
      "CODEPAGE: 866\r"},
     CHARSET_CP866},
    {"ChrsNotFirstKludge",
     {"\x01MSGID: 2:250/10 1a2b3c4d\r\x01PID: x 1\r\x01"
      "CHRS: KOI8-R 2\rtext"},
     CHARSET_KOI8_R},
    {"LowerCaseAndCrLf",
     {"\x01pid: x\r\n\x01"
      "chrs: utf-8 4\r\ntext"},
     CHARSET_UTF8},
    {"IbmpcIsCp437",
     {"\x01"
      "CHRS: IBMPC 2\rtext"},
     CHARSET_CP437},
    {"IbmpcWithCodepage",
     {"\x01"
      "CHRS: IBMPC 2\r\x01"
      "CODEPAGE: 850\r"},
     CHARSET_CP850},
    {"FirstKnownWins",
     {"\x01"
      "CHRS: EBCDIC 2\r\x01"
      "CHARSET: CP866\r\x01"
      "CHRS: CP437 2\r"},
     CHARSET_CP866},
    {"SplitAcrossChunks",
     {"\x01"
      "CH",
      "RS: CP866 2\rtext"},
     CHARSET_CP866},
    {"EndsInsideKludge",
     {"\x01"
      "CHRS: KOI8-U 2"},
     CHARSET_KOI8_U},
    {"EndsAtANulInsideKludge",
     {std::string("\x01"
                  "CHRS: CP866 2\0",
                  15),
      "\x8F\xE0\xA8\xA2\xA5\xE2\r"},
     CHARSET_CP866},
    // Not a declaration.
    {"UnknownName",
     {"\x01"
      "CHRS: EBCDIC 2\rtext"},
     CHARSET_NONE},
    {"AfterTheText",
     {"Hello\r\x01"
      "CHRS: CP866 2\r"},
     CHARSET_NONE},
    {"AfterAnEmptyLine",
     {"\x01PID: x\r\r\x01"
      "CHRS: CP866 2\r"},
     CHARSET_NONE},
    {"AfterNul",
     {std::string("\0\x01"
                  "CHRS: CP866 2\r",
                  16)},
     CHARSET_NONE},
    {"CodepageNotANumber",
     {"\x01"
      "CODEPAGE: x66\r"},
     CHARSET_NONE},
    {"NoText", {}, CHARSET_NONE},
};

class Declared : public testing::TestWithParam<DeclaredCase> {};

TEST_P(Declared, ByKludgeLine) {
  Chunks chunks;
  // This decoy heads the list in each case. A scan that ignored the chunk type would answer CP437,
  // and NoText, which has no other chunk, would no longer give CHARSET_NONE.
  chunks.add(99,
             "\x01"
             "CHRS: CP437 2\r");  // not message text
  for (const std::string& t : GetParam().texts) chunks.text(t);
  EXPECT_EQ(declaredCharset(chunks.head()), GetParam().set);
}

INSTANTIATE_TEST_SUITE_P(Charset, Declared, testing::ValuesIn(kDeclaredCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Charset, MessageSetByDeclarationNameAndGuess) {
  Chunks declared, utf8Text, cp437Text, asciiText;
  declared.text(
      "\x01"
      "CHRS: CP866 2\r\x8F\xE0\xA8\xA2\xA5\xE2");
  utf8Text.text(
      "Gr\xC3\xBC\xC3\x9F"
      "e");
  cp437Text.text(
      "Gr\x81\xE1"
      "e");
  asciiText.text("Hello");
  // One record serves all the checks below: only its chunks are exchanged at first, while the
  // fields not yet set add no bytes to the guess.
  MessageRecord m{};

  m.chunks = declared.head();
  EXPECT_EQ(messageCharset(&m, CHARSET_KOI8_R), CHARSET_CP866);  // the declaration wins
  m.chunks = cp437Text.head();
  EXPECT_EQ(messageCharset(&m, CHARSET_KOI8_R), CHARSET_KOI8_R);  // then the named set
  // 0x81 is a continuation byte with no lead byte before it, so the text cannot be UTF-8 and the
  // guess falls back to CP437.
  EXPECT_EQ(messageCharset(&m, CHARSET_NONE), CHARSET_CP437);
  m.chunks = utf8Text.head();
  EXPECT_EQ(messageCharset(&m, CHARSET_NONE), CHARSET_UTF8);
  m.chunks = asciiText.head();
  EXPECT_EQ(messageCharset(&m, CHARSET_NONE), CHARSET_CP437);  // no byte above 0x7F
  // Long UTF-8 text (checked in runs of 16 bytes), and the same with one
  // byte that is not UTF-8 far into it.
  Chunks longUtf8, longBroken;
  longUtf8.text("Привет, мир! Как дела? Всё хорошо, спасибо. Ελλάδα.\r");
  longBroken.text("Привет, мир! Как дела? Всё хорошо, спасибо. Ελλάδα\xFF.\r");
  m.chunks = longUtf8.head();
  EXPECT_EQ(messageCharset(&m, CHARSET_NONE), CHARSET_UTF8);
  m.chunks = longBroken.head();
  EXPECT_EQ(messageCharset(&m, CHARSET_NONE), CHARSET_CP437);
  // Back to plain ASCII text, so that the bytes above 0x7F which decide the next guesses come from
  // the fields alone.
  m.chunks = asciiText.head();

  // The fields count for the guess: UTF-8 in the subject alone makes it
  // UTF-8, and one name that is not valid UTF-8 makes it CP437.
  char subject[] =
      "Gr\xC3\xBC\xC3\x9F"
      "e";
  char cp437Name[] = "J\x81rgen";
  m.subject = subject;
  EXPECT_EQ(messageCharset(&m, CHARSET_NONE), CHARSET_UTF8);
  // The subject stays set and valid: one field that is not UTF-8 outweighs another that is.
  m.fromName = cp437Name;
  EXPECT_EQ(messageCharset(&m, CHARSET_NONE), CHARSET_CP437);

  PacketHeader h{};
  char product[] =
      "Prod\xC3\xBC"
      "ct";
  // A header with no fields set offers no evidence for UTF-8, which gives CP437 as for the ASCII
  // message.
  EXPECT_EQ(headerCharset(&h, CHARSET_NONE), CHARSET_CP437);
  h.product = product;
  EXPECT_EQ(headerCharset(&h, CHARSET_NONE), CHARSET_UTF8);
  // The product is still valid UTF-8, yet a set named by the caller goes before the guess.
  EXPECT_EQ(headerCharset(&h, CHARSET_CP866), CHARSET_CP866);
}

TEST(Charset, DecodeCharacterSteps) {
  // A whole euro sign, the first two bytes of another, then an A. The A has a literal of its own
  // since it would otherwise be read as a digit of the hex escape.
  const std::string bytes =
      "\xE2\x82\xAC\xE2\x82"
      "A";
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // The position is carried from call to call. The whole character moves it from 0 to 3; a failure
  // moves it by one byte only, so E2 at 3 and 82 at 4 fail one by one and the A at 5 is still
  // found.
  size_t at = 0;
  EXPECT_EQ(decodeCharacter(CHARSET_UTF8, data, bytes.size(), &at), 0x20AC);
  EXPECT_EQ(at, 3u);
  EXPECT_EQ(decodeCharacter(CHARSET_UTF8, data, bytes.size(), &at), -1);
  EXPECT_EQ(at, 4u);
  EXPECT_EQ(decodeCharacter(CHARSET_UTF8, data, bytes.size(), &at), -1);
  EXPECT_EQ(at, 5u);
  EXPECT_EQ(decodeCharacter(CHARSET_UTF8, data, bytes.size(), &at), 'A');
  EXPECT_TRUE(looksLikeUtf8(data, 3));
  // Five bytes end inside the second sequence: a valid character at the start does not make up for
  // a cut one at the end.
  EXPECT_FALSE(looksLikeUtf8(data, 5));
  EXPECT_FALSE(looksLikeUtf8(data + 5, 1));  // ASCII alone is no UTF-8 guess
}

}  // namespace
