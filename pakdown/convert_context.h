// The converter's steps over the packet walk of the reader library, and
// the output they gather:
//
//   writeType2Header    (header step)   checks the packet header, creates the
//                                       output file and writes its header
//   writePackedMessage  (message step)  appends one packed message
//   appendSeenBy        (after-message) adds the SEEN-BY line to echomail,
//                                       and ends every message
//
// The header step creates the output (output_target.h) and writes the
// packet header and its end mark there at once. The messages and their
// SEEN-BY lines are then gathered in one large buffer (PacketOutput), which
// is written when it is full and at the end of the run, with the end mark
// behind the last message; where every message ends is kept, so that a
// write that fails or stops short costs only the messages that did not
// reach the file whole. At the end of the run a replacement is cut back to
// its last whole message, if it must be, and renamed over the output name:
// that name holds its old file until then, and a complete type 2 packet of
// exactly the messages counted afterwards.
//
// Every output operation is checked. The first failure stops the
// conversion: it is recorded in the ConvertContext (with the errno of the
// failing call, taken as the call returns), the step that meets it ends the
// walk, and the conversion reports RC_WRITE_ERROR (status 3).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pakdown/output_target.h"
#include "reader/packet.h"
#include "type2/header.h"

/// The bytes gathered for writing.
constexpr size_t kOutputBufferSize = 256 * 1024;

/// The most message ends kept while their messages are not known to be whole
/// in the file. A packed message is more than 40 bytes long, so a full
/// buffer holds far fewer ends than this; when the table fills anyway, the
/// buffer is written.
constexpr size_t kMaxPendingEnds = 8192;

/// The type 2 packet on its way to the output file. Offsets count from the
/// start of the file. A message is whole in the file once its bytes and two
/// more (room for the end mark) are there. Its two blocks are the run's own
/// (openPacketOutput, closePacketOutput).
struct PacketOutput {
  uint8_t* buffer;      ///< kOutputBufferSize bytes
  int64_t* ends;        ///< kMaxPendingEnds entries: the ends of the pending messages, oldest first
  bool started;         ///< the header is in the file
  size_t used;          ///< bytes gathered in the buffer
  int64_t bufferStart;  ///< where the buffer's first byte goes in the file
  int64_t fileLength;   ///< bytes the file holds
  int64_t safeEnd;      ///< the end of the last message that is whole in the file (the header's end for none)
  int64_t safeCount;    ///< the messages up to safeEnd
  size_t pendingEnds;   ///< messages ended since then, whose ends are in `ends`
};

/// Makes the output record of a run: its buffer and table of ends, nothing
/// gathered. False (nothing held) when memory is short.
bool openPacketOutput(PacketOutput* out);

/// Releases the buffer and the table. Accepts a record that was never
/// opened, zero-filled.
void closePacketOutput(PacketOutput* out);

/// The state of one conversion, handed to every step as the walk's context.
struct ConvertContext {
  OutputTarget* target;          ///< where the packet goes, and its file
  NetAddress toAddress;          ///< the <to_address>: the destination of echomail
  WalkResult writeFailure;       ///< RC_OK, or RC_WRITE_ERROR and its errno once an output operation failed
  Type2Layout headerLayout;      ///< the layout of the packet header
  bool quiet;                    ///< the steps print nothing
  bool onTerminal;               ///< standard output is a terminal: names by the terminal rule, one bell a packet
  bool bellRung;                 ///< the header's bell has rung in this conversion
  Type2HeaderFault headerFault;  ///< why the header step refused the packet header
  int64_t messageCounter;        ///< the running count shown on the console
  PacketOutput output;           ///< what is gathered for the output file
  bool addChrs;                  ///< --add-chrs: undeclared UTF-8 text gets a CHRS line
};

/// The CHRS line that --add-chrs gives a message: "\1CHRS: UTF-8 4\r".
constexpr char kUtf8ChrsLine[] = "\001CHRS: UTF-8 4\r";

/// Whether --add-chrs gives the message kUtf8ChrsLine: no kludge line at
/// the start of its text declares a character set, and the text (its NUL
/// bytes left out) is valid UTF-8 with a byte 0x80 or above.
bool wantsUtf8ChrsLine(const MessageRecord* message);

/// The header step: refuses an output that must not be written, checks
/// that the header has the addresses a type 2 packet needs (discarding the
/// output when it has not), creates the output and writes the 58-byte
/// header and the end mark. Returns the result it leaves: RC_OK,
/// RC_BAD_HEADER, RC_OPEN_ERROR or RC_WRITE_ERROR.
int16_t writeType2Header(void* context, const char* inputName, const PacketHeader* header, WalkResult* result);

/// The message step: gathers the message as a packed message, up to its
/// text's closing NUL, and prints the running count. Returns 0, or
/// RC_WRITE_ERROR when the output could not be written, which ends the walk.
int16_t writePackedMessage(void* context, const PacketHeader* header, const MessageRecord* message, WalkResult* result);

/// The after-message step: ends the message with the SEEN-BY line of
/// echomail and the NUL that closes the text. A failure is recorded in the
/// context for the next message step and pakdownMain to act on.
void appendSeenBy(void* context, const PacketHeader* header, const MessageRecord* message);

/// Records the first failed output operation with the errno it left, for
/// the report. Returns RC_WRITE_ERROR.
ResultCode noteWriteFailure(ConvertContext* context);

/// Writes the packet header and its end mark (`count` bytes, the header the
/// first `headerSize` of them) to the new output file at once, and begins
/// gathering the messages, the first at `headerSize`. False (and the failure
/// recorded) when the write failed.
bool startOutput(ConvertContext* context, const uint8_t* bytes, size_t count, size_t headerSize);

/// Writes what is gathered; true when it is in the file. Once a write has
/// failed nothing more is written.
bool flushOutput(ConvertContext* context);

/// Gathers `count` bytes for the output, writing the buffer whenever it is
/// full.
inline void putOutput(ConvertContext* context, const void* bytes, size_t count);

/// Marks the end of a whole message in what is gathered.
void endOutputMessage(ConvertContext* context);

/// Ends the output at the end of the run: writes what is gathered and the
/// end mark, or after a failed write cuts a replacement back to its last
/// whole message and ends it anew, then puts the file in place
/// (commitOutput); a failed sync is a failed write. Returns the number of
/// messages that the output now holds, or -1 when it holds what it held
/// before the run (no packet could be completed). A file that was not put
/// in place goes when the target is closed.
int64_t finishOutput(ConvertContext* context);

// ---------------------------------------------------------------------------

void putOutputSlowly(ConvertContext* context, const void* bytes, size_t count);

inline void putOutput(ConvertContext* context, const void* bytes, size_t count) {
  PacketOutput& out = context->output;
  if (count <= kOutputBufferSize - out.used) {
    std::memcpy(out.buffer + out.used, bytes, count);
    out.used += count;
    return;
  }
  putOutputSlowly(context, bytes, count);
}
