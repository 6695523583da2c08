// The message area as every format presents it, and the factory that opens one
// from its area identifier. Nothing outside msgbase/ names a format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../support/fido_address.h"
#include "../support/text.h"

namespace zeltrak {

// 0 is success; 1 to 999 are the file layer's DOS and I/O codes (5 also: the
// write lock was not obtained); 1000 and up are the library's own, each range
// owned by one part so that a code means one thing wherever it is read.
using MsgBaseStatus = std::uint16_t;

namespace msgbase_status {
inline constexpr MsgBaseStatus kOk = 0;
inline constexpr MsgBaseStatus kNotLocked = 5;  // the write lock was not obtained
// 1000..1099: every format.
inline constexpr MsgBaseStatus kReadOnly = 1000;          // a change asked of a read-only open
inline constexpr MsgBaseStatus kNoMessage = 1001;         // no current message to act on
inline constexpr MsgBaseStatus kLocksUnavailable = 1002;  // the file system cannot lock: no write
inline constexpr MsgBaseStatus kNotSupported = 1003;      // this object has no such operation
inline constexpr MsgBaseStatus kDamaged = 1004;           // the files disagree; left as they are
// 1100..1199 JAM, 1200..1299 Squish, 1300..1399 Hudson: in each format's header.
inline constexpr MsgBaseStatus kJamFirst = 1100;
inline constexpr MsgBaseStatus kSquishFirst = 1200;
inline constexpr MsgBaseStatus kHudsonFirst = 1300;
}  // namespace msgbase_status

// Bytes of stored text that the readers and writers of every format agree on.
namespace text_bytes {
inline constexpr char kCr = '\r';                        // ends a line
inline constexpr char kLf = '\n';                        // dropped when read
inline constexpr char kSoftCr = static_cast<char>(0x8D);  // soft return: dropped when read
inline constexpr char kKludge = '\x01';                  // starts a control line
}  // namespace text_bytes

enum class MsgKind : std::uint8_t { kLocal = 0, kEchomail = 1, kNetmail = 2 };

// What a change that reports success promises about the disk. The system
// keeps written bytes in memory and writes them back later, in any order and
// sector by sector, so a power cut can leave any part of recent writes.
enum class Durability : std::uint8_t {
  // A change that reports success survives a power cut, and no power cut
  // loses an earlier message: what a record points at is on the disk before
  // the record that points at it. Under a lock the caller holds, the changes
  // are on the disk when the outermost unlock returns true; a power cut
  // before that may lose them, each whole, and never an older one. A flush
  // the system reports failed fails the change.
  kFull,
  // Nothing is flushed: a power cut may lose, tear or mix the last changes,
  // and the next lock mends only what the records' own checks find. For
  // bulk writers that accept the risk, as the tossers' own libraries do.
  kNone,
};

// The virtual operations are declared in slot order and the formats keep that
// order, so slot k is the same operation in every format's table; the
// destructor stands in slot 0 ("done").
//
// The contract every format keeps, and that callers may rely on alone:
//
// Locks. lock() counts. Only the outermost lock takes the base's lock byte and
// re-reads the counters; only the outermost unlock writes them back and
// releases the byte, and returns whether both succeeded. An inner lock or
// unlock only counts and returns true. unlock() of a base that is not locked
// returns false and touches nothing. A lock() that fails returns false and
// leaves no state behind: the count is unchanged, no unlock is owed, and the
// next lock() tries again. The operations that change the base lock and
// unlock it themselves; a caller may hold the lock around several of them.
//
// Status. Every operation that reaches the files (open, openReadOnly, close,
// create, lock, unlock, saveMessage, readHeader, the seeks, rewriteHeader,
// deleteMessage, countActive, getLastRead, setLastRead, checkStructure,
// repairStructure) starts its status at 0, and lastStatus() then tells how it
// ended, also for those that return nothing. The first failed step of an
// operation decides its status: a later step that succeeds (a close, a
// release) never clears it. Operations on the object's memory alone (the
// set, get and is operations, text reading within what is loaded) leave it.
//
// Missing bases. open() and openReadOnly() of a base none of whose files
// exist fail (2, file not found, or the format's own code for the file that
// did not open) and make nothing, not even a directory; create() makes a
// base. Only the factory's openMessageBase makes one, and only a Hudson base
// (see there).
//
// Read-only open. openReadOnly() opens the existing files for reading only:
// no lock byte is taken, nothing is ever written or created, and it works on
// files and directories without write permission. Every change (lock,
// saveMessage, rewriteHeader, deleteMessage, setLastRead, repairStructure)
// then fails with kReadOnly and touches nothing.
//
// Durability. setDurability applies to every change made after it, before or
// after open; a new object is kFull.
//
// Damage met by a reader. A read (a seek, readHeader, the text) that meets
// bytes failing the format's own checks (an index entry pointing at no
// header or frame, a header without its signature or numbered for another
// message, subfields or a text running past their file, an index the data
// disagrees with, a chain that loops) does not stop there: it shows what it
// can trust of that message (readHeader of one it cannot trust at all fails,
// with kDamaged) and goes on to every message it can reach, by another way
// where the format has one (a Squish walk follows the frame chain where the
// index fails), never showing as a message bytes that are none. It then
// calls noteDamage(), and metDamage() is true until the next open,
// openReadOnly or create: a caller that showed messages tells its user the
// area needs a check. What a lock's recovery mends is not met by a reader.
//
// Text. readLine, writeText and writeLine are this class's, the same for every
// format, over the format's readChar, endOfText, text positions and writeChar:
// - readLine(maxLen) returns the next line of at most maxLen characters (and
//   at most 255). A CR ends the line and is not returned; LF, NUL and the soft
//   return are dropped. A line that reaches maxLen before its CR is wrapped at
//   its last blank (the line keeps the blank, reading resumes after it) or,
//   without a blank, cut at maxLen. One blank at the very start of a line
//   continued after a wrap or cut is dropped. lineOpen() is true after a
//   wrapped or cut line and false after a line ended by its CR.
// - readTextLine skips control lines (^A first) while text is left; a text of
//   nothing but control lines gives its last control line.
// - writeText appends its characters through writeChar (writeBytes in bulk);
//   writeLine is writeText and a CR.
// textLimit() is how many bytes of text one message of this format may hold
// as Zeltrak writes it (0: no limit). Text written past it is cut there, as
// the format's readers expect of a stored message; a writer whose last lines
// must survive (the report's tear and origin lines) asks the limit first.
class MessageBase {
 public:
  MessageBase() = default;
  MessageBase(const MessageBase&) = delete;
  MessageBase& operator=(const MessageBase&) = delete;

  virtual ~MessageBase() = default;                // 0 done
  virtual void setAreaPath(const Text& path) = 0;  // 1
  [[nodiscard]] virtual MsgBaseStatus open() = 0;  // 2
  virtual MsgBaseStatus close() = 0;               // 3
  [[nodiscard]] virtual MsgBaseStatus create(std::uint16_t maxMsgs,
                                             std::uint16_t keepDays) = 0;    // 4
  virtual bool exists() = 0;                                                 // 5
  virtual bool lock() = 0;                                                   // 6
  virtual bool unlock() = 0;                                                 // 7
  virtual void setDestAddr(const FidoAddress& addr) = 0;                     // 8
  virtual void setOrigAddr(const FidoAddress& addr) = 0;                     // 9
  virtual void setFromName(const Text& name) = 0;                            // 10
  virtual void setToName(const Text& name) = 0;                              // 11
  virtual void setSubject(const Text& subject) = 0;                          // 12
  virtual void setCost(std::uint16_t cost);                                  // 13
  virtual void setReplyTo(std::int32_t msgNum) = 0;                          // 14
  virtual void setSeeAlso(std::int32_t msgNum) = 0;                          // 15
  virtual void setDateText(const Text& date) = 0;                            // 16
  virtual void setTimeText(const Text& time) = 0;                            // 17
  virtual void setLocal(bool on) = 0;                                        // 18
  virtual void setReceived(bool on) = 0;                                     // 19
  virtual void setPrivate(bool on) = 0;                                      // 20
  virtual void setCrash(bool on) = 0;                                        // 21
  virtual void setKillSent(bool on) = 0;                                     // 22
  virtual void setSent(bool on) = 0;                                         // 23
  virtual void setFileAttach(bool on) = 0;                                   // 24
  virtual void setReceiptRequest(bool on) = 0;                               // 25
  virtual void setAuditRequest(bool on) = 0;                                 // 26
  virtual void setReturnReceipt(bool on) = 0;                                // 27
  virtual void setFileRequest(bool on) = 0;                                  // 28
  virtual void writeText(const Text& s);                                     // 29
  virtual void writeChar(char ch) = 0;                                       // 30
  virtual void writeLine(const Text& s);                                     // 31
  virtual void writeKludge(const Text& line);                                // 32
  [[nodiscard]] virtual MsgBaseStatus saveMessage() = 0;                     // 33
  virtual char readChar() = 0;                                               // 34
  virtual bool endOfText() = 0;                                              // 35
  virtual Text readLine(std::uint16_t maxLen);                               // 36
  virtual Text readTextLine(std::uint16_t maxLen);                           // 37
  virtual bool lineOpen() const;                                             // 38
  virtual Text getFromName() = 0;                                            // 39
  virtual Text getToName() = 0;                                              // 40
  virtual Text getSubject() = 0;                                             // 41
  virtual std::uint16_t getCost();                                           // 42
  virtual Text getDateText() = 0;                                            // 43
  virtual Text getTimeText() = 0;                                            // 44
  virtual std::int32_t getReplyTo() = 0;                                     // 45
  virtual std::int32_t getSeeAlso() = 0;                                     // 46
  virtual std::int32_t getNextReply();                                       // 47
  virtual void setNextReply(std::int32_t msgNum);                            // 48
  virtual std::int32_t getMsgNum() = 0;                                      // 49
  virtual void getOrigAddr(FidoAddress& addr) = 0;                           // 50
  virtual void getDestAddr(FidoAddress& addr) = 0;                           // 51
  virtual bool isLocal() = 0;                                                // 52
  virtual bool isCrash() = 0;                                                // 53
  virtual bool isKillSent() = 0;                                             // 54
  virtual bool isSent() = 0;                                                 // 55
  virtual bool isFileAttach() = 0;                                           // 56
  virtual bool isReceiptRequest() = 0;                                       // 57
  virtual bool isAuditRequest() = 0;                                         // 58
  virtual bool isReturnReceipt() = 0;                                        // 59
  virtual bool isFileRequest() = 0;                                          // 60
  virtual bool isReceived() = 0;                                             // 61
  virtual bool isPrivate() = 0;                                              // 62
  virtual bool isDeleted() = 0;                                              // 63
  virtual bool isExportPending() = 0;                                        // 64
  virtual std::int32_t getCurrentMsgNum() = 0;                               // 65
  virtual void setCurrentMsgNum(std::int32_t msgNum) = 0;                    // 66
  virtual void readHeader() = 0;                                             // 67
  virtual void rewindText() = 0;                                             // 68
  virtual void startNewMessage() = 0;                                        // 69
  virtual void seekFirst(std::int32_t msgNum) = 0;                           // 70
  virtual void seekNext() = 0;                                               // 71
  virtual void seekPrior() = 0;                                              // 72
  virtual bool seekFound() = 0;                                              // 73
  virtual void seekAddressedFirst(const Text& name, const Text& alias) = 0;  // 74
  virtual void seekAddressedNext() = 0;                                      // 75
  virtual bool addressedFound() = 0;                                         // 76
  virtual std::int32_t getHighMsgNum() = 0;                                  // 77
  virtual void setMailType(MsgKind kind) = 0;                                // 78
  virtual std::uint16_t getSubArea() = 0;                                    // 79
  virtual void rewriteHeader() = 0;                                          // 80
  virtual void deleteMessage() = 0;                                          // 81
  virtual void setExportPending(bool on);                                    // 82
  virtual std::int32_t countActive() = 0;                                    // 83
  virtual std::int32_t getLastRead(std::int32_t user) = 0;                   // 84
  virtual void setLastRead(std::int32_t user, std::int32_t msgNum) = 0;      // 85
  virtual std::int32_t getMsgOrdinal();                                      // 86
  virtual std::int32_t getTextPosition() = 0;                                // 87
  virtual void setTextPosition(std::int32_t pos) = 0;                        // 88
  virtual std::int32_t seekLast();                                           // 89

  // --- The contract's own operations, the same in every format ---
  // Every format looks, checks and repairs: there is no default to fall to.
  [[nodiscard]] virtual MsgBaseStatus openReadOnly() = 0;  // 90
  MsgBaseStatus lastStatus() const { return status_; }
  bool metDamage() const { return metDamage_; }
  void setDurability(Durability d) { durability_ = d; }
  Durability durability() const { return durability_; }
  virtual std::size_t textLimit() const;  // 91
  // Walks the whole base and appends one line for each structural problem
  // (counters against records, index against headers or frames, chains, torn
  // tails). Changes nothing; a read-only open suffices. The status tells
  // whether the walk itself could be made, not whether problems were found.
  virtual MsgBaseStatus checkStructure(std::vector<std::string>& problems) = 0;  // 92
  // Under the base's lock, mends what checkStructure finds wherever no whole
  // message is lost by it, one line in mends for each. left is what is still
  // broken once it is done, as checkStructure would then list it: empty when
  // everything was mended.
  virtual MsgBaseStatus repairStructure(std::vector<std::string>& mends,
                                        std::vector<std::string>& left) = 0;  // 93
  // Where the current message's header lies in the format's files (a byte
  // offset or record number, the format's own), -1 when none is loaded: lets a
  // walk notice that a damaged index leads it to one stored message twice.
  virtual std::int64_t storedLocation();  // 94
  // The short name a reader shows for what isAuditRequest tests: "ARq", the
  // FidoNet audit request, unless the format's bit means something else.
  virtual std::string_view auditRequestName() const;  // 95

 protected:
  // Appends n bytes to the new message's text; the default is writeChar for
  // each, and a format overrides it to append in bulk.
  virtual void writeBytes(std::string_view bytes);
  // readLine's fast path: the bytes of the text that are in memory from the
  // reading position on, where skipText(k), k <= their size, is exactly k
  // readChar calls. Empty: readLine reads character by character.
  virtual std::string_view textAhead();
  virtual void skipText(std::size_t n);

  // An operation that reaches the files starts with beginStatus(); each step
  // reports through noteStatus, and the first failure stays.
  void beginStatus() { status_ = msgbase_status::kOk; }
  MsgBaseStatus noteStatus(MsgBaseStatus code) {
    if (status_ == msgbase_status::kOk) status_ = code;
    return code;
  }
  void setStatus(MsgBaseStatus code) { status_ = code; }
  // A reader met damage; the opens and create forget it.
  void noteDamage() { metDamage_ = true; }
  void forgetDamage() { metDamage_ = false; }

  // True while the last line read (or, in JAM, written) has no closing CR yet.
  bool lineOpen_ = false;

 private:
  MsgBaseStatus status_ = msgbase_status::kOk;
  Durability durability_ = Durability::kFull;
  bool metDamage_ = false;
};

// --- The factory ---

// A type letter (H Hudson, S Squish, J JAM, either case) and the location.
using AreaId = Text;
using MessageBaseHandle = std::unique_ptr<MessageBase>;

// Makes an object of the selected format and gives it characters 2..129 of the
// identifier as its location. False (handle empty) for an unknown type.
bool createMessageBase(MessageBaseHandle& handle, const AreaId& areaId);
// createMessageBase, then open; on a failed open the object is disposed of.
// A Hudson base that is missing altogether is made here first, as the node's
// programs make it when the first of its boards is written to (safely against
// another program making it at the same moment); no other format's is.
bool openMessageBase(MessageBaseHandle& handle, const AreaId& areaId);
// The same with openReadOnly: for looking, never for changing.
bool openMessageBaseReadOnly(MessageBaseHandle& handle, const AreaId& areaId);
// close, then dispose; true when close returned 0.
bool closeMessageBase(MessageBaseHandle& handle);
void disposeMessageBase(MessageBaseHandle& handle);
// The name of the format the type letter selects, for people ("JAM",
// "Squish", "Hudson"); empty for an unknown type.
std::string_view formatNameOf(const AreaId& areaId);

}  // namespace zeltrak
