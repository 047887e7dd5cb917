#include <gtest/gtest.h>

#include "packet.h"
#include "packet_builder.h"
#include "test_util.h"

namespace {

struct Seen {
  int headers = 0;
  std::vector<std::string> subjects;
};

int16_t onHeader(void* ctx, const char*, const PacketHeader*, ResultCode* rc) {
  *rc = RC_OK;
  static_cast<Seen*>(ctx)->headers++;
  return 0;
}
int16_t onMessage(void* ctx, const PacketHeader*, const MessageRecord* m, ResultCode* rc) {
  *rc = RC_OK;
  static_cast<Seen*>(ctx)->subjects.push_back(m->subject ? m->subject : "");
  return 0;
}
const WalkSteps kSteps = {onHeader, onMessage, nullptr};

TEST(Walk, TenMessagesInFileOrder) {
  TempDir dir;
  PacketBuilder p;
  p.version().text(CT_FROM, "testnet#2:250/10").text(CT_AREA, "TEST");
  for (int i = 0; i < 10; ++i) p.message().text(CT_SUBJECT, "s" + std::to_string(i));
  p.end();
  p.writeTo(dir.file("in.3bt"));
  Seen seen;
  ResultCode rc = -99;
  EXPECT_EQ(walkPacket(&seen, dir.file("in.3bt").c_str(), &rc, &kSteps), 10);
  EXPECT_EQ(rc, RC_OK);
  EXPECT_EQ(seen.headers, 1);
  ASSERT_EQ(seen.subjects.size(), 10u);
  EXPECT_EQ(seen.subjects[9], "s9");
}

}  // namespace
