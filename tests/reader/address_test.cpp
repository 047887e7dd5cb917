// parseNetAddress: results and the fields left filled after a failure; the
// judgement alone (netAddressValidSpan) agrees with it.
#include <cstring>

#include "reader/packet.h"
#include "tests/reader/reader_fixture.h"

namespace {

struct AddressCase {
  const char* text;
  int16_t result;
  const char* domain;
  uint16_t zone, net, node, point;
};

void expectParse(const AddressCase& c, const std::string& text) {
  SCOPED_TRACE("text '" + text + "'");
  NetAddress a;
  std::memset(&a, 0xA5, sizeof a);  // whatever the record held before is cleared
  EXPECT_EQ(parseNetAddress(text.c_str(), &a), c.result);
  // The judgement without the record agrees with the parse.
  EXPECT_EQ(netAddressValidSpan(text.data(), text.data() + text.size()), c.result == 0);
  EXPECT_STREQ(a.domain, c.domain);
  EXPECT_EQ(a.zone, c.zone);
  EXPECT_EQ(a.net, c.net);
  EXPECT_EQ(a.node, c.node);
  EXPECT_EQ(a.point, c.point);
  // The field past the text is NUL too: a domain never runs into the zone.
  const size_t used = std::strlen(a.domain);
  for (size_t i = used; i < sizeof a.domain; ++i) EXPECT_EQ(a.domain[i], '\0') << "domain byte " << i;
}

const AddressCase kTable[] = {
    {"testnet#1:2/3.4", 0, "testnet", 1, 2, 3, 4},
    {"testnet#1:2/3", 0, "testnet", 1, 2, 3, 0},
    {"abc.def#2:250/100.7", 0, "abc", 2, 250, 100, 7},
    {"testnetwork#1:2/3", 0, "testnetw", 1, 2, 3, 0},
    {"testnet#1:2/0", 0, "testnet", 1, 2, 0, 0},
    {"testnet# 1:2/3", 0, "testnet", 1, 2, 3, 0},
    {"testnet#65536:1/1", -1, "testnet", 0, 1, 1, 0},
    {"testnet#1:2/3.x", 0, "testnet", 1, 2, 3, 0},
    {"#1:2/3", -1, "", 0, 0, 0, 0},
    {"testnet#0:2/3", -1, "testnet", 0, 2, 3, 0},
    {"testnet#1:0/3", -1, "testnet", 1, 0, 3, 0},
    {"testnet#1:2", -1, "testnet", 1, 2, 0, 0},
    {"testnet", -1, "testnet", 0, 0, 0, 0},
    {"", -1, "", 0, 0, 0, 0},
    // Further cases of the same rules.
    {".net#1:2/3", -1, "", 0, 0, 0, 0},                            // empty after the cut at '.'
    {"ab.cd.ef#2:250/10", 0, "ab", 2, 250, 10, 0},                 // cut at the first of several '.'
    {"testnetw#1:2/3", 0, "testnetw", 1, 2, 3, 0},                 // exactly 8 characters
    {"abcdefgh.ij#1:2/3", 0, "abcdefgh", 1, 2, 3, 0},              // the '.' falls past the 8 kept
    {"testnet#1/2:3", -1, "testnet", 1, 3, 0, 0},                  // no '/' after the ':'
    {"testnet#1x:2y/3z.4", 0, "testnet", 1, 2, 3, 4},              // junk before separators is passed over
    {"fido#\t+7:-1/65537.4294967297", 0, "fido", 7, 65535, 1, 1},  // sign, modulo 65536, 32-bit wrap
    {"fido#:2/3", -1, "fido", 0, 2, 3, 0},                         // no zone digits give 0
    {"Fido#1:2/3", 0, "Fido", 1, 2, 3, 0},                         // case as written
    {"net#1:2.9/3", 0, "net", 1, 2, 3, 0},                         // a '.' before the node is no point
};

TEST(Address, Table) {
  for (const auto& c : kTable) expectParse(c, c.text);
}

TEST(Address, NameAndAtInFrontChangeNothing) {
  for (const auto& c : kTable) {
    if (c.text[0] == '\0') continue;  // "Joe@" alone is covered below
    expectParse(c, std::string("Joe Bloggs@") + c.text);
  }
  expectParse({"", -1, "", 0, 0, 0, 0}, "Joe@");
}

TEST(Address, OnlyTheFirstAtStartsTheAddress) {
  // The second '@' is part of the domain text, of which 8 characters stay.
  expectParse({"", 0, "b@testne", 1, 2, 3, 0}, "a@b@testnet#1:2/3");
}

// Either parse of an absent text fails and leaves the record all zero.
void expectAbsentTextFails(int16_t (*parse)(const char*, NetAddress*)) {
  NetAddress a;
  std::memset(&a, 0xA5, sizeof a);
  EXPECT_EQ(parse(nullptr, &a), -1);
  NetAddress zero{};
  EXPECT_EQ(std::memcmp(&a, &zero, sizeof a), 0);
}

TEST(Address, AbsentText) { expectAbsentTextFails(parseNetAddress); }

}  // namespace

// ---------------------------------------------------------------------------
// parseCommandLineAddress: the strict parse of an address typed by a user, in
// both its forms.

namespace {

struct StrictCase {
  const char* hashForm;  ///< Domain#Zone:Net/Node.Point, or none
  const char* atForm;    ///< the same as Zone:Net/Node.Point@Domain, or none
  int16_t result;
  const char* domain;
  uint16_t zone, net, node, point;
};

const StrictCase kStrict[] = {
    {"fidonet#2:250/20", "2:250/20@fidonet", 0, "fidonet", 2, 250, 20, 0},
    {"fidonet#2:250/20.5", "2:250/20.5@fidonet", 0, "fidonet", 2, 250, 20, 5},
    {"d#1:1/0", "1:1/0@d", 0, "d", 1, 1, 0, 0},
    {"d#1:1/1.0", "1:1/1.0@d", 0, "d", 1, 1, 1, 0},
    {"d#65535:65535/65535.65535", "65535:65535/65535.65535@d", 0, "d", 65535, 65535, 65535, 65535},
    {"d#0002:0250/0020", "0002:0250/0020@d", 0, "d", 2, 250, 20, 0},
    {"Fido#1:2/3", "1:2/3@Fido", 0, "Fido", 1, 2, 3, 0},
    // The domain is cut at its first '.' and to 8 characters in both forms.
    {"abc.def#2:250/100.7", "2:250/100.7@abc.def", 0, "abc", 2, 250, 100, 7},
    {"testnetwork#1:2/3", "1:2/3@testnetwork", 0, "testnetw", 1, 2, 3, 0},
    // Numbers that wrap, carry a sign or junk, or are missing.
    {"d#2:250/-1", "2:250/-1@d", -1, "", 0, 0, 0, 0},
    {"d#2:250/70000", "2:250/70000@d", -1, "", 0, 0, 0, 0},
    {"d#2:250/65536", "2:250/65536@d", -1, "", 0, 0, 0, 0},
    {"d#99999999999:1/1", "99999999999:1/1@d", -1, "", 0, 0, 0, 0},
    {"d#4294967297:1/1", "4294967297:1/1@d", -1, "", 0, 0, 0, 0},
    {"d#1x:2y/3z.4w", "1x:2y/3z.4w@d", -1, "", 0, 0, 0, 0},
    {"d#1:1/1junk", "1:1/1junk@d", -1, "", 0, 0, 0, 0},
    {"d#+1:1/1", "+1:1/1@d", -1, "", 0, 0, 0, 0},
    {"d# 1:1/1", " 1:1/1@d", -1, "", 0, 0, 0, 0},
    {"d#1:1/1 ", "1:1/1 @d", -1, "", 0, 0, 0, 0},
    {"d#:1/1", ":1/1@d", -1, "", 0, 0, 0, 0},
    {"d#1:1/", "1:1/@d", -1, "", 0, 0, 0, 0},
    {"d#1:1/1.", "1:1/1.@d", -1, "", 0, 0, 0, 0},
    {"d#1:1/1.2.3", "1:1/1.2.3@d", -1, "", 0, 0, 0, 0},
    {"d#1:1", "1:1@d", -1, "", 0, 0, 0, 0},
    {"d#1/1:1", "1/1:1@d", -1, "", 0, 0, 0, 0},
    {"d#0:1/1", "0:1/1@d", -1, "", 0, 0, 0, 0},
    {"d#1:0/1", "1:0/1@d", -1, "", 0, 0, 0, 0},
    // Domains that are empty, empty after the cut, or hold a separator or a
    // space; both forms at once.
    {"#1:1/1", "1:1/1@", -1, "", 0, 0, 0, 0},
    {".net#1:1/1", "1:1/1@.net", -1, "", 0, 0, 0, 0},
    {"fido net#1:1/1", "1:1/1@fido net", -1, "", 0, 0, 0, 0},
    {"d#1:1/1@e", "1:1/1@d#e", -1, "", 0, 0, 0, 0},
    {"d#e#1:1/1", "1:1/1@d@e", -1, "", 0, 0, 0, 0},
    // No domain at all, nothing.
    {"2:250/10", nullptr, -1, "", 0, 0, 0, 0},
    {"", nullptr, -1, "", 0, 0, 0, 0},
    // A name and '@' in front of the '#' form, as the packets write it: the
    // name is everything up to the first '@'; the domain after it is as
    // strict as without a name, and so are the numbers. The other form
    // takes no name.
    {"Joe@d#1:1/1", nullptr, 0, "d", 1, 1, 1, 0},
    {"Sysop@fidonet#2:250/20", nullptr, 0, "fidonet", 2, 250, 20, 0},
    {"Joe Sysop@fidonet#2:250/20.5", nullptr, 0, "fidonet", 2, 250, 20, 5},
    {"@fidonet#2:250/20", nullptr, 0, "fidonet", 2, 250, 20, 0},
    {"a#b@fidonet#2:250/20", nullptr, 0, "fidonet", 2, 250, 20, 0},
    {"Joe@abc.def#2:250/100.7", nullptr, 0, "abc", 2, 250, 100, 7},
    {"p@q@r#1:7/8", nullptr, -1, "", 0, 0, 0, 0},
    {"Joe@fido net#1:7/8", nullptr, -1, "", 0, 0, 0, 0},
    {"Joe@#1:7/8", nullptr, -1, "", 0, 0, 0, 0},
    {"Joe@d#0:1/1", nullptr, -1, "", 0, 0, 0, 0},
    {"Joe@d#1:1/1x", nullptr, -1, "", 0, 0, 0, 0},
    {"Joe@d", nullptr, -1, "", 0, 0, 0, 0},
    {nullptr, "Joe@1:1/1@d", -1, "", 0, 0, 0, 0},
};

void expectStrict(const StrictCase& c, const char* text) {
  SCOPED_TRACE(std::string("text '") + text + "'");
  NetAddress a;
  std::memset(&a, 0xA5, sizeof a);  // a failure leaves the record all zero
  EXPECT_EQ(parseCommandLineAddress(text, &a), c.result);
  NetAddress expected{};
  std::strncpy(expected.domain, c.domain, sizeof expected.domain - 1);
  expected.zone = c.zone;
  expected.net = c.net;
  expected.node = c.node;
  expected.point = c.point;
  EXPECT_EQ(std::memcmp(&a, &expected, sizeof a), 0)
      << a.domain << "#" << a.zone << ":" << a.net << "/" << a.node << "." << a.point;
}

TEST(CommandLineAddress, BothFormsTable) {
  for (const StrictCase& c : kStrict) {
    if (c.hashForm) expectStrict(c, c.hashForm);
    if (c.atForm) expectStrict(c, c.atForm);
  }
}

// What the strict parse takes, the lenient one reads the same way.
TEST(CommandLineAddress, AgreesWithTheLenientParseWhereItAccepts) {
  for (const StrictCase& c : kStrict) {
    if (c.result != 0 || !c.hashForm) continue;
    SCOPED_TRACE(c.hashForm);
    NetAddress strict, lenient;
    ASSERT_EQ(parseCommandLineAddress(c.hashForm, &strict), 0);
    ASSERT_EQ(parseNetAddress(c.hashForm, &lenient), 0);
    EXPECT_EQ(std::memcmp(&strict, &lenient, sizeof strict), 0);
  }
}

TEST(CommandLineAddress, AbsentText) {
  expectAbsentTextFails(static_cast<int16_t (*)(const char*, NetAddress*)>(parseCommandLineAddress));
}

// What was wrong with a refused address.
TEST(CommandLineAddress, TheFaultOfEachRefusal) {
  const struct {
    const char* text;
    AddressFault fault;
  } cases[] = {
      {"fidonet#2:250/20", ADDRESS_VALID},
      {"Sysop@fidonet#2:250/20", ADDRESS_VALID},
      {"", ADDRESS_EMPTY},
      {"2:250/20", ADDRESS_NO_DOMAIN},
      {"2:250/20.1", ADDRESS_NO_DOMAIN},
      {"2:250", ADDRESS_NOT_NUMBERS},
      {"#2:250/20", ADDRESS_EMPTY_DOMAIN},
      {"2:250/20@.net", ADDRESS_EMPTY_DOMAIN},
      {"p@q@r#1:7/8", ADDRESS_BAD_DOMAIN},
      {"2:250/20@a b", ADDRESS_BAD_DOMAIN},
      {"d#2:x/20", ADDRESS_NOT_NUMBERS},
      {"d#2:250/20 ", ADDRESS_NOT_NUMBERS},
      {"d#2:250/65536", ADDRESS_NUMBER_TOO_LARGE},
      {"65536:1/1@d", ADDRESS_NUMBER_TOO_LARGE},
      {"d#0:250/20", ADDRESS_ZONE_ZERO},
      {"d#2:0/20", ADDRESS_NET_ZERO},
  };
  for (const auto& c : cases) {
    NetAddress a;
    AddressFault fault = ADDRESS_EMPTY;
    parseCommandLineAddress(c.text, &a, &fault);
    EXPECT_EQ(fault, c.fault) << c.text << ": " << addressFaultText(fault);
  }
  AddressFault fault = ADDRESS_VALID;
  NetAddress a;
  EXPECT_EQ(parseCommandLineAddress(nullptr, &a, &fault), -1);
  EXPECT_EQ(fault, ADDRESS_EMPTY);
}

}  // namespace
