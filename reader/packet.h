// The packet reader library: reading type 3 binary packets.
//
// A type 3 binary packet is a version byte 3 followed by a stream of typed,
// length-prefixed chunks. Every number of more than one byte is little-endian.
//
//   offset  size     content
//   0       1        version byte, 3
//   1       varies   header chunks (none of type CT_END or CT_MESSAGE)
//   ...     varies   messages: a CT_MESSAGE chunk, then the message's chunks
//   ...     4+       optionally one CT_END chunk; nothing after it is read
//
// One chunk:
//
//   offset  size     field
//   0       2        length word L (signed): bytes after this word, 2 to 32767;
//                    below 2, or with the top bit set, the chunk is bad
//   2       2        type word T (unsigned, CT_* below; top bit set = skipped)
//   4       L - 2    data, at most 32,765 bytes
//
// The packet ends at its CT_END chunk or at the end of the file; the end of
// the file may fall only between two chunks.
//
// The readers turn the header chunks into a PacketHeader and each message's
// chunks into a MessageRecord. A field is filled by the first chunk that
// supplies it; later chunks of a filled type, and chunks of types the record
// has no field for, are kept verbatim in the record's chunk list. walkPacket
// runs a program's steps over a whole packet.
//
// Failures travel as a WalkResult (below) through an out-parameter: the code,
// the errno of the call that failed and where in the input it happened. The
// library prints nothing; the programs report (report/). Every allocation
// goes through packetAlloc (see alloc.h), which a test can make fail (alloc_faults.h).
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Result codes

using ResultCode = int16_t;

enum : ResultCode {
  RC_END_OF_INPUT = -1,  ///< only inside the walk: the input ended before a message
  RC_OK = 0,
  RC_NO_MEMORY = 1,
  RC_READ_ERROR = 2,
  RC_WRITE_ERROR = 3,
  RC_SEEK_ERROR = 4,
  RC_OPEN_ERROR = 5,
  RC_NOT_TYPE3 = 6,
  RC_BAD_CHUNK = 7,
  RC_BAD_HEADER = 8,
};

/// The text of a code from 0 to 8, or none for any other code.
const char* resultText(ResultCode code);

/// How a read, a step or a whole walk ended, from the call that failed.
///
/// - code: RC_OK, or the code of the failure.
/// - sysErrno: the errno of the failing call; 0 when no call failed (a
///   packet cut short, a bad chunk, a file of another kind, a header unfit
///   for the program).
/// - offset: the byte offset in the input where the failure lies, the
///   number that `dd bs=1 skip=N` reaches: for a bad chunk the offset of its
///   length word; for a packet cut short the offset where the input ended;
///   for a failed read, end-of-file test or step back the position at which
///   it was made; for a lack of memory the chunk being read. -1 where the
///   failure lies in no place of the input (an open error, a failure of a
///   program's step) or the position could not be had.
/// - message: the number, from 1, of the message the failure fell in, as
///   the dump numbers them; 0 in the header. A failure between two messages
///   falls in the one that would follow.
/// - lengthWord: for RC_BAD_CHUNK in a type 3 packet, the chunk's length
///   word (signed, as read).
/// - format: the format the input was read in, 3 or 2. In a type 2 packet
///   RC_NOT_TYPE3 is a file that is no type 2 packet either, and
///   RC_BAD_CHUNK a packed message whose type word (chunkType) is not 2.
/// - type2Input: for RC_NOT_TYPE3, the input is a type 2 packet.
/// - overBudget: for RC_NO_MEMORY, the memory bound of the input refused
///   the allocation (platform/memory_rules.h, rule 3): the packet fails so
///   at every run, however much memory the system has.
struct WalkResult {
  ResultCode code = RC_OK;
  int sysErrno = 0;
  int64_t offset = -1;
  int64_t message = 0;
  int16_t lengthWord = 0;
  uint16_t chunkType = 0;
  uint8_t format = 3;
  bool type2Input = false;
  bool overBudget = false;  ///< RC_NO_MEMORY: the packet would make the walk hold more than its bound
};

/// Sets a failure's code and errno (a step's failure, or one before the
/// input is read); the rest of the record stays as it is.
inline void setFailure(WalkResult* result, ResultCode code, int sysErrno) {
  result->code = code;
  result->sysErrno = sysErrno;
}

// ---------------------------------------------------------------------------
// Chunk types

enum : uint16_t {
  CT_END = 0,
  CT_FROM = 1,
  CT_TO = 2,
  CT_SUBJECT = 3,
  CT_MSGID = 4,
  CT_REPLY = 5,
  CT_DATE = 6,
  CT_ATTRIBUTES = 7,
  CT_PASSWORD = 8,
  CT_PRODUCT = 9,
  CT_AREA = 10,
  CT_MESSAGE = 11,
  CT_TEXT = 12,
  CT_AUX_TEXT = 13,
};

/// Chunk types with the top bit set are read and discarded.
constexpr bool isSkippedChunkType(uint16_t type) { return (type & 0x8000u) != 0; }

// ---------------------------------------------------------------------------
// Chunks

/// One chunk as read. `data` holds exactly `length` bytes (no terminator), or
/// is none when `length` is 0. The loop that holds the chunk owns `data`.
struct Chunk {
  int16_t length;
  uint16_t type;
  uint8_t* data;
};

/// A chunk kept verbatim in a record's singly linked chunk list, in file
/// order. A node made by newChunkNode owns its own copy of the data; the
/// nodes of a record's list, and their data, belong to the record.
struct ChunkNode {
  int16_t length;
  uint16_t type;
  uint8_t* data;
  ChunkNode* next;
  int64_t offset;  ///< where the chunk's length word lies in the file; -1 when not known
};

/// Reads one chunk. Returns RC_OK, RC_READ_ERROR (the file ended or a read
/// failed inside the chunk), RC_BAD_CHUNK (length word below 2) or
/// RC_NO_MEMORY. On failure the chunk holds no data buffer, and errno is
/// that of the failing call (0 when the file ended or the length was bad). The chunk's old
/// buffer is not released: the caller releases it before the call.
ResultCode readChunk(int16_t handle, Chunk* chunk);

/// Releases a chunk's data buffer, if any, and sets it to none.
void releaseChunkData(Chunk* chunk);

/// Makes a node holding a copy of the chunk, at no known offset; none when
/// given none or when memory is short (nothing then stays allocated).
ChunkNode* newChunkNode(const Chunk* chunk);

/// Releases the node and its data; does not follow `next`.
void freeChunkNode(ChunkNode* node);

/// Makes a NUL-terminated text of the source up to its first NUL, at most
/// `count` bytes, in a block of count + 1 bytes. None when the source is none
/// or starts with NUL (an empty text is no text), or when memory is short.
char* copyCountedString(const void* source, uint16_t count);

/// Releases a text made by copyCountedString (none is allowed).
void freeText(char* text);

// ---------------------------------------------------------------------------
// Network addresses: "Domain#Zone:Net/Node.Point"

struct NetAddress {
  char domain[9];  ///< at most 8 characters and a NUL
  uint16_t zone;   ///< 0 means no address
  uint16_t net;
  uint16_t node;
  uint16_t point;
};

/// Parses an address text, optionally preceded by a name and '@'. Returns 0
/// for a valid address, -1 otherwise; after a failure the record keeps the
/// fields parsed before the failing point, the rest zero.
int16_t parseNetAddress(const char* text, NetAddress* address);

/// parseNetAddress on the characters from `text` up to `end`, which need
/// no NUL after them (and hold none).
int16_t parseNetAddressSpan(const char* text, const char* end, NetAddress* address);

/// Whether parseNetAddressSpan would find a valid address there, without
/// keeping it.
bool netAddressValidSpan(const char* text, const char* end);

/// Why an address typed by a user was refused.
enum AddressFault : int16_t {
  ADDRESS_VALID = 0,
  ADDRESS_EMPTY,             ///< no text, or an empty one
  ADDRESS_NO_DOMAIN,         ///< "Zone:Net/Node[.Point]" with no domain
  ADDRESS_EMPTY_DOMAIN,      ///< the domain is empty, or empty before its '.'
  ADDRESS_BAD_DOMAIN,        ///< a space, control byte, DEL, '@', '#', ':' or '/' in the domain
  ADDRESS_NOT_NUMBERS,       ///< the numbers are not "Zone:Net/Node[.Point]" in digits
  ADDRESS_NUMBER_TOO_LARGE,  ///< a number above 65535
  ADDRESS_ZONE_ZERO,
  ADDRESS_NET_ZERO,
};

/// Parses an address typed by a user: "Domain#Zone:Net/Node[.Point]",
/// optionally with a name and '@' in front as a packet writes it (the name
/// is everything up to the first '@' and is passed over), or
/// "Zone:Net/Node[.Point]@Domain"; nothing after the numbers or the domain.
/// Each number is decimal digits only, 0 to 65535; zone and net are not 0.
/// The domain holds no space, control byte, DEL, '@', '#', ':' or '/'; it is
/// cut at its first '.' and to 8 characters, as parseNetAddress does, and
/// must not be empty. Returns 0 for a valid address, -1 otherwise; after a
/// failure the record is all zero and `why` says what was wrong.
int16_t parseCommandLineAddress(const char* text, NetAddress* address, AddressFault* why);

/// parseCommandLineAddress without the reason.
int16_t parseCommandLineAddress(const char* text, NetAddress* address);

/// parseCommandLineAddress, but a 4D address without a domain
/// ("Zone:Net/Node[.Point]") is taken too, with an empty domain: for a
/// packet header that has no place for one (type 2+).
int16_t parseCommandLineAddressAnyDomain(const char* text, NetAddress* address, AddressFault* why);

/// A few words for a fault: "no domain", "zone 0".
const char* addressFaultText(AddressFault fault);

// ---------------------------------------------------------------------------
// Packet header

struct PacketHeader {
  NetAddress fromAddr;
  NetAddress toAddr;
  char* password;
  char* area;  ///< applies to every message of the packet
  char* product;
  uint16_t attributes;
  ChunkNode* chunks;  ///< header chunks kept verbatim
};

/// A zero-filled header, or none when memory is short.
PacketHeader* newPacketHeader();

/// Releases the header, its texts and its chunk list. Accepts none; always
/// returns none, for the caller to store back into its handle.
PacketHeader* freePacketHeader(PacketHeader* header);

/// Called once for each header chunk kept verbatim, as it is kept, with the
/// context it was given with. The programs ring the terminal's bell there.
struct KeptChunkHook {
  void (*call)(void* context) = nullptr;  ///< none: nothing is called
  void* context = nullptr;
};

/// Checks the version byte and reads the header chunks, up to the first
/// CT_MESSAGE or CT_END chunk (the file is left at its start) or the end of
/// the file. Returns the header, or none (no header chunk, or a failure:
/// see `result`, whose message is 0). A version byte that cannot be read is
/// RC_READ_ERROR; none at all, or one that is not 3, is RC_NOT_TYPE3. Calls
/// `kept` for each chunk kept verbatim, also for those read before a failure.
PacketHeader* readPacketHeader(int16_t handle, WalkResult* result, KeptChunkHook kept = {});

// ---------------------------------------------------------------------------
// Messages

struct PacketDate {
  uint16_t year;  ///< 0 means no date
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  int16_t timeZone;  ///< 0x8001 (-32767) means none given
};

constexpr int16_t kNoTimeZone = -32767;

struct MessageRecord {
  char* fromName;
  char* toName;
  NetAddress fromAddr;
  NetAddress toAddr;
  PacketDate date;
  char* subject;
  char* area;
  char* auxText;
  uint32_t msgId;
  uint32_t replyId;
  char* replyText;
  uint16_t attributes;
  ChunkNode* chunks;  ///< message text and every other kept chunk, in file order
  int64_t offset;     ///< where its CT_MESSAGE chunk lies in the file (set by the walk); -1 when not known
  /// Read with text chunks only: the chunks that a whole reading would have
  /// kept in `chunks` but that were left out (0 in a whole reading).
  uint32_t unlistedChunks;
};

/// A zero-filled message record, or none when memory is short.
MessageRecord* newMessageRecord();

/// Releases the record, its texts and its chunk list. Accepts none; always
/// returns none.
MessageRecord* freeMessageRecord(MessageRecord* message);

/// Reads one message's chunks, from just after its CT_MESSAGE chunk up to the
/// next CT_MESSAGE or CT_END chunk (the file is left at its start) or the end
/// of the file. Sets RC_END_OF_INPUT when the file ends before the message
/// has a chunk. Returns the record, or none (an empty message, the end of the
/// input, or a failure: see `result`; its message number is left as it was).
MessageRecord* readMessage(int16_t handle, WalkResult* result);

// ---------------------------------------------------------------------------
// The packet walk

/// A program's steps. A header or message step returns 0 to let the walk go
/// on; a message whose step returns 0 counts. A step that fails sets the
/// code and errno of its failure in `result` (setFailure); the walk adds the
/// message number. The after-message step may be none. The steps only read
/// the records during the call. With `textChunksOnly`, a message's chunk
/// list holds only its CT_TEXT chunks with data, for a program that uses no
/// other listed chunk (the record counts the others in `unlistedChunks`).
/// `textsPresentOnly` gives the records of `textChunksOnly` by a faster
/// reading, which takes the chunks that the read-ahead block holds whole one
/// after the other, for a program that looks at the message's data only
/// during its step. `keptHeaderChunk`, when given, is called with the walk's
/// context for each header chunk kept verbatim (see readPacketHeader),
/// before the header step; the programs ring the bell there.
struct WalkSteps {
  int16_t (*headerStep)(void* context, const char* fileName, const PacketHeader* header, WalkResult* result);
  int16_t (*messageStep)(void* context, const PacketHeader* header, const MessageRecord* message, WalkResult* result);
  void (*afterMessageStep)(void* context, const PacketHeader* header, const MessageRecord* message);
  bool textChunksOnly = false;
  void (*keptHeaderChunk)(void* context) = nullptr;
  bool textsPresentOnly = false;
  /// The input is read ahead while the steps work (fileReadAhead), for a
  /// walk that reads the file once from start to end.
  bool readAhead = false;
};

/// Opens the packet (standard input when the name is "-"), reads its
/// header (a header section without a chunk gives a header with every field
/// absent), calls the steps for the header and each message in file order,
/// and releases everything before it returns. Returns the number of
/// messages counted; `result` holds RC_OK or the failure that ended the
/// walk (see WalkResult). The walk keeps all its state in its own frame and
/// in what it is given, so walks may follow each other in one process.
/// While it runs, what the allocator may hold is limited to 48 MiB and 4
/// bytes for every byte of the input (for a pipe, of the input read so far);
/// past that, reading fails with RC_NO_MEMORY as when memory runs out.
int64_t walkPacket(void* context, const char* fileName, WalkResult* result, const WalkSteps* steps);

/// Opens a packet for reading: standard input when the name is "-", else
/// the named file. Returns the handle, or -1 (errno set).
int16_t openPacketInput(const char* fileName);

/// walkPacket on an input opened by openPacketInput and at its start, which
/// is left open.
int64_t walkOpenPacket(void* context, int16_t handle, const char* fileName, WalkResult* result, const WalkSteps* steps);

/// Reads up to `count` bytes of an input from its position `start` (where
/// it began: fileTell of a handle just opened) into `bytes` and goes back
/// there, which works on a pipe too (the bytes stay in the read-ahead
/// block). Sets `*got` to the bytes read. Returns RC_OK, RC_READ_ERROR or
/// RC_SEEK_ERROR, with errno from the call that failed.
ResultCode peekPacketStart(int16_t handle, long start, uint8_t* bytes, size_t count, long* got);
