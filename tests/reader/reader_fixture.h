// Shared helpers of the reader unit tests: readable summaries of records,
// and a fixture that checks that a test leaves no block allocated.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/file_faults.h"
#include "reader/alloc.h"
#include "reader/alloc_faults.h"
#include "reader/packet.h"
#include "tests/support/packet_builder.h"
#include "tests/support/packet_file.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/test_util.h"

/// Resets the fault seams and, at the end, checks that no block allocated
/// during the test is still live.
class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fileResetFaults();
    allocResetCount();
    liveAtStart_ = allocLiveBlocks();
  }
  void TearDown() override {
    fileResetFaults();
    allocResetCount();
    EXPECT_EQ(allocLiveBlocks(), liveAtStart_) << "blocks leaked by the test";
  }

 private:
  long liveAtStart_ = 0;
};

/// One chunk's bytes: length word, type word, data.
inline std::string chunkBytes(uint16_t type, const std::string& data = {}) {
  return PacketBuilder().chunk(type, data).bytes();
}

/// Bytes as text, with everything outside printable ASCII (and the quote
/// and backslash) as \xNN.
inline std::string escaped(const void* data, size_t length) {
  std::string out;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < length; ++i) {
    if (p[i] >= 0x20 && p[i] < 0x7F && p[i] != '\'' && p[i] != '\\') {
      out += static_cast<char>(p[i]);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", p[i]);
      out += hex;
    }
  }
  return out;
}

/// "domain#zone:net/node.point", or "-" for an all-zero address.
inline std::string describeAddress(const NetAddress& a) {
  NetAddress zero{};
  if (std::memcmp(&a, &zero, sizeof a) == 0) return "-";
  return std::string(a.domain) + "#" + std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" +
         std::to_string(a.node) + "." + std::to_string(a.point);
}

/// The chunk list as "[type:'data' ...]", with "(none)" for a node without
/// a data buffer; checks that every node's length matches its data.
inline std::string describeChunks(const ChunkNode* node) {
  std::string out = "[";
  for (; node; node = node->next) {
    if (out.size() > 1) out += " ";
    out += std::to_string(node->type) + ":";
    if (node->data) {
      out += "'" + escaped(node->data, static_cast<size_t>(node->length)) + "'";
    } else {
      out += node->length == 0 ? "(none)" : "(length " + std::to_string(node->length) + ", no data)";
    }
  }
  return out + "]";
}

/// The fields of a header that are not empty, in record order, e.g.
/// "fromAddr=fido#1:2/3.0 product=X chunks=[3:'Hi']".
inline std::string describeHeader(const PacketHeader& h) {
  std::string out;
  auto add = [&out](const std::string& item) { out += (out.empty() ? "" : " ") + item; };
  if (describeAddress(h.fromAddr) != "-") add("fromAddr=" + describeAddress(h.fromAddr));
  if (describeAddress(h.toAddr) != "-") add("toAddr=" + describeAddress(h.toAddr));
  if (h.password) add(std::string("password=") + h.password);
  if (h.area) add(std::string("area=") + h.area);
  if (h.product) add(std::string("product=") + h.product);
  if (h.attributes) add("attributes=" + std::to_string(h.attributes));
  if (h.chunks) add("chunks=" + describeChunks(h.chunks));
  return out;
}

/// The fields of a message that are not empty, in record order.
inline std::string describeMessage(const MessageRecord& m) {
  std::string out;
  auto add = [&out](const std::string& item) { out += (out.empty() ? "" : " ") + item; };
  if (m.fromName) add(std::string("fromName=") + m.fromName);
  if (m.toName) add(std::string("toName=") + m.toName);
  if (describeAddress(m.fromAddr) != "-") add("fromAddr=" + describeAddress(m.fromAddr));
  if (describeAddress(m.toAddr) != "-") add("toAddr=" + describeAddress(m.toAddr));
  const PacketDate& d = m.date;
  if (d.year || d.month || d.day || d.hour || d.minute || d.second || d.timeZone) {
    char text[64];
    std::snprintf(text, sizeof text, "date=%u-%u-%u,%u:%u:%u,%d", d.year, d.month, d.day, d.hour, d.minute, d.second,
                  d.timeZone);
    add(text);
  }
  if (m.subject) add(std::string("subject=") + m.subject);
  if (m.area) add(std::string("area=") + m.area);
  if (m.auxText) add(std::string("auxText=") + m.auxText);
  if (m.msgId) add("msgId=" + std::to_string(m.msgId));
  if (m.replyId) add("replyId=" + std::to_string(m.replyId));
  if (m.replyText) add(std::string("replyText=") + m.replyText);
  if (m.attributes) add("attributes=" + std::to_string(m.attributes));
  if (m.chunks) add("chunks=" + describeChunks(m.chunks));
  return out;
}
