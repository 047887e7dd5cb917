// pakdown: converts one type 3 binary packet into one type 2 packet.
//
// The converter is three steps over the packet walk of the reader library:
//
//   writeType2Header    (header step)   checks the packet header, creates the
//                                       output file and writes its header
//   writePackedMessage  (message step)  appends one packed message
//   appendSeenBy        (after-message) adds the SEEN-BY line to echomail,
//                                       and ends every message
//
// The header step creates the output under a temporary name beside the
// output name and writes the packet header and its end mark there at once.
// The messages and their SEEN-BY lines are then gathered in one large buffer
// (PacketOutput), which is written when it is full and at the end of the
// run, with the end mark behind the last message; where every message ends
// is kept, so that a write that fails or stops short costs only the messages
// that did not reach the file whole. At the end of the run the temporary
// file is cut back to its last whole message, if it must be, and renamed
// over the output name: that name holds its old file until then, and a
// complete type 2 packet of exactly the messages counted afterwards.
//
// Every output operation is checked. The first failure stops the
// conversion: it is recorded in the ConvertContext (with the errno of the
// failing call, taken as the call returns), the step that meets it ends the
// walk, and pakdownMain reports RC_WRITE_ERROR and exits with status 3.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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

/// Why the header step ended the run, for the diagnostic line.
enum StepFault : uint8_t {
  STEP_FAULT_NONE = 0,
  OUTPUT_IS_INPUT,            ///< the output name is the input, under whatever name
  OUTPUT_TEMPORARY_IS_INPUT,  ///< the output's temporary file is the input
  OUTPUT_NOT_REGULAR,         ///< a directory, device, FIFO or socket, or a link to one
  OUTPUT_IS_LINK,             ///< a symbolic link to a regular file or to nothing
  OUTPUT_IS_PACKET,           ///< an existing file that is a type 3 packet, no old output
  OUTPUT_NOT_OPENED,          ///< the temporary file could not be created (errno)
  HEADER_NO_ORIGIN,           ///< the packet header has no origin address
  HEADER_NO_DESTINATION,      ///< a netmail packet's header has no destination address
};

/// Makes the output record of a run: its buffer and table of ends, nothing
/// gathered. False (nothing held) when memory is short.
bool openPacketOutput(PacketOutput* out);

/// Releases the buffer and the table. Accepts a record that was never
/// opened, zero-filled.
void closePacketOutput(PacketOutput* out);

/// The state of one conversion, handed to every step as the walk's context.
struct ConvertContext {
  int16_t outputHandle;      ///< the type 2 packet; -1 while no output file is open
  const char* outputName;    ///< the second command-line argument (not copied)
  NetAddress toAddress;      ///< the <to_address> argument: the destination of echomail
  WalkResult writeFailure;   ///< RC_OK, or RC_WRITE_ERROR and its errno once an output operation failed
  Type2Layout headerLayout;  ///< the layout of the packet header
  bool sync;                 ///< the output is synced to the disk before the run ends (not with --no-sync)
  int64_t messageCounter;    ///< the running count shown on the console
  PacketOutput output;       ///< what is gathered for the output file
  /// The batch form: the output is a new file in this folder, unnamed until
  /// the batch names it; none for the three-operand form.
  const char* newOutputIn;
  bool quiet;           ///< -q: the steps print nothing
  StepFault stepFault;  ///< why the header step ended the run
  const char* refusal;  ///< OUTPUT_NOT_OPENED: why the replacement was refused, in words; none for errno
};

/// The header step: refuses an output name that must not be replaced,
/// checks that the header has the addresses a type 2 packet needs (removing
/// an old output file when it has not), creates the new output and writes
/// the 58-byte header and the end mark. Returns the result it leaves:
/// RC_OK, RC_BAD_HEADER, RC_OPEN_ERROR or RC_WRITE_ERROR.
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

/// Ends the output of a walk that succeeded: writes what is gathered and
/// the end mark behind the last message, but gives the file no name.
/// Returns the number of messages in the file, or -1 when it could not be
/// completed (the failure recorded).
int64_t completeOutput(ConvertContext* context);

/// Ends the output at the end of the run: writes what is gathered and the
/// end mark, or after a failed write cuts the file back to its last whole
/// message and ends it anew, then renames it over the output name; unless
/// the context says not to sync, the file is synced before the rename and
/// its directory after it, and a failed sync is a failed write. Returns
/// the number of messages that the output name now holds, or -1 when it
/// holds what it held before the run (no packet could be completed). The
/// handle stays open; closing it removes a file that was not put in place.
int64_t finishOutput(ConvertContext* context);

/// What the batch form is asked to do (pakdown -d DIR -a ADDRESS IN...).
struct BatchRequest {
  const char* directory;    ///< where the new packets go
  const char* addressText;  ///< the <to_address>, as given
  Type2Layout layout;       ///< the layout of every packet header
  bool removeInput;         ///< remove each converted input, set refused ones aside
  bool noSync;              ///< do not wait for the disk
  bool quiet;               ///< nothing on standard output
};

/// Converts each of `inputs` into a new type 2 packet in the request's
/// folder, named by eight hexadecimal digits and ".pkt", and prints a line
/// for each and one with the totals. Returns the exit status: 0 when every
/// input was converted or skipped, else the result code of the first that
/// failed; -1 for an invalid address.
int pakdownBatch(const BatchRequest* request, int count, char* const* inputs);

/// The converter's command line: pakdown [options] <type3bpacket>
/// <type2packet> <to_address>. Returns the exit status: 0 after --help or
/// --version, -1 for a usage or address error, else the result code (0 on
/// success). Can be called again in one process; the running count of each
/// run starts at 1.
int pakdownMain(int argc, char** argv);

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
