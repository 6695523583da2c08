// The message area as every format presents it, and the factory that opens one
// from its area identifier. Nothing outside msgbase/ names a format.
#pragma once

#include <cstdint>
#include <memory>

#include "../support/fido_address.h"
#include "../support/text.h"

namespace zeltrak {

// 0 is success; otherwise a DOS or I/O error code, or a format's own code.
using MsgBaseStatus = std::uint16_t;

enum class MsgKind : std::uint8_t { kLocal = 0, kEchomail = 1, kNetmail = 2 };

// The virtual operations are declared in slot order and the formats keep that
// order, so slot k is the same operation in every format's table; the
// destructor stands in slot 0 ("done").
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
  virtual void writeText(const Text& s) = 0;                                 // 29
  virtual void writeChar(char ch) = 0;                                       // 30
  virtual void writeLine(const Text& s) = 0;                                 // 31
  virtual void writeKludge(const Text& line);                                // 32
  [[nodiscard]] virtual MsgBaseStatus saveMessage() = 0;                     // 33
  virtual char readChar() = 0;                                               // 34
  virtual bool endOfText() = 0;                                              // 35
  virtual Text readLine(std::uint16_t maxLen) = 0;                           // 36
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

 protected:
  // True while the last line read (or, in JAM, written) has no closing CR yet.
  bool lineOpen_ = false;
};

// --- The factory ---

// A type letter (H Hudson, S Squish, J JAM, either case) and the location.
using AreaId = Text;
using MessageBaseHandle = std::unique_ptr<MessageBase>;

// Makes an object of the selected format and gives it characters 2..129 of the
// identifier as its location. False (handle empty) for an unknown type.
bool createMessageBase(MessageBaseHandle& handle, const AreaId& areaId);
// createMessageBase, then open; on a failed open the object is disposed of.
bool openMessageBase(MessageBaseHandle& handle, const AreaId& areaId);
// close, then dispose; true when close returned 0.
bool closeMessageBase(MessageBaseHandle& handle);
void disposeMessageBase(MessageBaseHandle& handle);

}  // namespace zeltrak
