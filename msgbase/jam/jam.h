// A JAM message area: the .JHR header file, the .JDT text file, the .JDX index
// and the .JLR last-read file, shared with the node's tosser and editor.
//
// Every change runs under the region lock on byte 0 of the header file; the
// base header is read fresh when the lock is taken and written back before it
// is released, so counters another program raised in between are kept.
//
// With Full durability (the default) what a record points at reaches the
// disk before the record: texts and headers are synced before the index
// records that list them are written, and everything the lock changed is
// synced before the outermost unlock returns. Saves under a lock the caller
// holds keep their index records until that unlock, so the whole batch pays
// for its syncs once; should one fail, the lock's changes are taken back.
//
// The object's members are defined by concern: jam_base.cpp (open, create,
// lock, counters), jam_commit.cpp (what the lock's outermost unlock makes
// durable, or takes back), jam_save.cpp (composing and saving), jam_read.cpp
// (seeks, headers, text), jam_update.cpp (rewrite, delete), jam_lastread.cpp,
// jam_recovery.cpp (what an interrupted writer or a power cut left, mended
// under the lock) and jam_structure.cpp (check and repair).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../../support/files/dos_file.h"
#include "../../support/fido_address.h"
#include "../../support/text.h"
#include "../message_base.h"
#include "../set_aside.h"
#include "jam_check.h"
#include "jam_records.h"
#include "jam_subfields.h"

namespace zeltrak {

namespace jam_status {
inline constexpr MsgBaseStatus kNoHeaderMemory = msgbase_status::kJamFirst + 0;  // create
inline constexpr MsgBaseStatus kNotJam = msgbase_status::kJamFirst + 1;  // no "JAM" signature
// Composed text beyond the buffer could not be kept (no overflow file).
inline constexpr MsgBaseStatus kTextNotKept = msgbase_status::kJamFirst + 2;
// A long text was saved once already: its overflow file went with that save.
inline constexpr MsgBaseStatus kSavedAlready = msgbase_status::kJamFirst + 3;
}  // namespace jam_status

class JamMessageBase final : public MessageBase {
 public:
  static constexpr std::size_t kAreaPathMax = 124;  // leaves room for the extension
  static constexpr std::size_t kSubfieldArea = 4000;
  static constexpr std::size_t kTextBufferChars = 4000;  // composing: held before overflow
  static constexpr std::size_t kTextBufferSize = 4001;   // reading: one window
  static constexpr std::size_t kIndexWindowRecords = 500;

  JamMessageBase();
  ~JamMessageBase() override;

  void setAreaPath(const Text& path) override;
  [[nodiscard]] MsgBaseStatus open() override;
  MsgBaseStatus close() override;
  [[nodiscard]] MsgBaseStatus create(std::uint16_t maxMsgs, std::uint16_t keepDays) override;
  bool exists() override;
  bool lock() override;
  bool unlock() override;

  void setDestAddr(const FidoAddress& addr) override;
  void setOrigAddr(const FidoAddress& addr) override;
  void setFromName(const Text& name) override;
  void setToName(const Text& name) override;
  void setSubject(const Text& subject) override;
  void setCost(std::uint16_t cost) override;
  void setReplyTo(std::int32_t msgNum) override;
  void setSeeAlso(std::int32_t msgNum) override;
  void setDateText(const Text& date) override;
  void setTimeText(const Text& time) override;
  void setLocal(bool on) override;
  void setReceived(bool on) override;
  void setPrivate(bool on) override;
  void setCrash(bool on) override;
  void setKillSent(bool on) override;
  void setSent(bool on) override;
  void setFileAttach(bool on) override;
  void setReceiptRequest(bool on) override;
  void setAuditRequest(bool on) override;
  void setReturnReceipt(bool on) override;
  void setFileRequest(bool on) override;
  void writeChar(char ch) override;
  void writeLine(const Text& s) override;
  void writeKludge(const Text& line) override;
  [[nodiscard]] MsgBaseStatus saveMessage() override;
  char readChar() override;
  bool endOfText() override;
  Text getFromName() override;
  Text getToName() override;
  Text getSubject() override;
  std::uint16_t getCost() override;
  Text getDateText() override;
  Text getTimeText() override;
  std::int32_t getReplyTo() override;
  std::int32_t getSeeAlso() override;
  std::int32_t getNextReply() override;
  void setNextReply(std::int32_t msgNum) override;
  std::int32_t getMsgNum() override;
  void getOrigAddr(FidoAddress& addr) override;
  void getDestAddr(FidoAddress& addr) override;
  bool isLocal() override;
  bool isCrash() override;
  bool isKillSent() override;
  bool isSent() override;
  bool isFileAttach() override;
  bool isReceiptRequest() override;
  bool isAuditRequest() override;
  bool isReturnReceipt() override;
  bool isFileRequest() override;
  bool isReceived() override;
  bool isPrivate() override;
  bool isDeleted() override;
  bool isExportPending() override;
  std::int32_t getCurrentMsgNum() override;
  void setCurrentMsgNum(std::int32_t msgNum) override;
  void readHeader() override;
  void rewindText() override;
  void startNewMessage() override;
  void seekFirst(std::int32_t msgNum) override;
  void seekNext() override;
  void seekPrior() override;
  bool seekFound() override;
  void seekAddressedFirst(const Text& name, const Text& alias) override;
  void seekAddressedNext() override;
  bool addressedFound() override;
  std::int32_t getHighMsgNum() override;
  void setMailType(MsgKind kind) override;
  std::uint16_t getSubArea() override;
  void rewriteHeader() override;
  void deleteMessage() override;
  std::int32_t countActive() override;
  std::int32_t getLastRead(std::int32_t user) override;
  void setLastRead(std::int32_t user, std::int32_t msgNum) override;
  std::int32_t getTextPosition() override;
  void setTextPosition(std::int32_t pos) override;
  std::int32_t seekLast() override;

  [[nodiscard]] MsgBaseStatus openReadOnly() override;
  std::size_t textLimit() const override;
  MsgBaseStatus checkStructure(std::vector<std::string>& problems) override;
  MsgBaseStatus repairStructure(std::vector<std::string>& mends,
                                std::vector<std::string>& left) override;
  std::int64_t storedLocation() override;
  // JAM's bit there (00020000h) asks for a confirmation receipt.
  std::string_view auditRequestName() const override { return "CFM"; }

 protected:
  void writeBytes(std::string_view bytes) override;
  std::string_view textAhead() override;
  void skipText(std::size_t n) override;

 private:
  struct Located {
    std::uint16_t code = 0;
    bool atHand = false;  // the record lies within the index window
    std::size_t slot = 0;
    JamIndexRecord record;
    bool present() const { return atHand && record.isPresent(); }
  };

  // jam_base.cpp
  Text fileName(std::string_view extension) const;
  MsgBaseStatus openFiles(OpenKind kind);
  void closeOpened();
  std::uint16_t readBaseHeader();
  std::uint16_t writeBaseHeader();
  bool releaseRegion();
  std::int64_t highMsgNum();
  bool withinHigh(std::int64_t msgNum);
  std::int64_t baseMsgNum() const { return baseHeader_.baseMsgNum; }
  void forgetLockedState() { tailKnown_ = false; }
  void rememberLockedState();

  // jam_commit.cpp
  bool full() const { return durability() == Durability::kFull; }
  void beginLockWork();
  std::uint16_t commitLock();
  std::uint16_t flushPending();
  void rollBackLock();
  std::uint16_t syncFile(DosFile& f);
  // Writes bytes over what a file holds at pos, keeping the old bytes so that
  // a failed commit can put them back.
  std::uint16_t overwrite(DosFile& f, std::int64_t pos, const std::uint8_t* bytes, std::size_t n);

  // jam_save.cpp
  void setAttribute(std::uint32_t bit, bool on);
  void addSubfield(std::uint16_t id, std::string_view value);
  bool openOverflow();
  void discardOverflow();
  void appendComposed(const char* bytes, std::size_t n);
  std::uint16_t storeText(std::int64_t txtOffset);
  MsgBaseStatus storeMessage();
  void cutBack(DosFile& f, std::int64_t records);

  // jam_read.cpp
  bool hasAttribute(std::uint32_t bit) const { return (header_.attribute & bit) != 0; }
  Located locate();
  std::uint16_t headerBytesAt(std::int64_t hdrOffset, std::size_t& got);
  void dropHeaderBlock();
  std::uint16_t readHeaderAt(std::int32_t hdrOffset);
  void walkSubfields(bool receiverOnly);
  void appendLine(std::string& lines, const JamSubfield& s);
  bool fillTextWindow();
  std::int64_t tailLength();
  void placeTail();

  // jam_update.cpp
  std::uint16_t mergedHeaderInPlace(const Located& at,
                                    std::array<std::uint8_t, kJamMessageHeaderSize>& raw);
  std::uint16_t writeHeaderInPlace(const Located& at);
  void finishChange();

  // jam_lastread.cpp
  std::int32_t findLastRead(DosFile& f, std::int32_t user, std::uint16_t& code);

  // jam_recovery.cpp
  std::uint16_t recoverTail();
  std::uint16_t readIndexImage(std::vector<std::uint8_t>& jdx);   // jam_structure.cpp
  std::uint16_t readHeaderImage(std::vector<std::uint8_t>& jhr);  // jam_structure.cpp
  std::uint16_t readHeaderFixed(std::int64_t offset, std::int64_t headerBytes,
                                JamMessageHeader& h, JamHeaderState& state);
  std::uint16_t mendFile(DosFile& f, std::int64_t pos, const std::uint8_t* bytes, std::size_t n);
  std::uint16_t cutTail(DosFile& f, std::int64_t bytes);
  std::uint16_t keepAside(DosFile& f, std::int64_t from, std::int64_t to);

  DosFile headerFile_;
  DosFile textFile_;
  DosFile indexFile_;
  TextField<kAreaPathMax> areaPath_;
  bool readOnly_ = false;
  JamBaseHeader baseHeader_;

  // The lock.
  int lockCount_ = 0;
  // What the files held when this object last let the lock go after a
  // change of its own: when the next lock finds the same, no other writer
  // came in between and the tail needs no second look.
  bool tailKnown_ = false;
  std::int64_t knownIndexBytes_ = 0;
  std::int64_t knownHeaderBytes_ = 0;
  std::uint32_t knownModCounter_ = 0;
  std::uint32_t knownActive_ = 0;
  // Sizes taken under the lock, for the save that follows.
  std::int64_t lockedIndexBytes_ = 0;
  std::int64_t lockedHeaderBytes_ = 0;
  // Where the recovery under the lock tells what it mended, and where it
  // copies what it cuts or overwrites first (repairStructure).
  std::vector<std::string>* recoveryNotes_ = nullptr;
  SetAside* setAside_ = nullptr;

  // The lock's work (jam_commit.cpp). Saves append their texts and headers
  // at once; their index records wait here, to be written after the texts
  // and headers are on the disk.
  std::vector<std::uint8_t> pendingIndex_;
  std::int64_t pendingIndexAt_ = 0;  // where the first of them goes
  // A deleted message's header, marked, to be written once its index record
  // (which no longer lists it) is on the disk.
  struct PendingMark {
    std::int64_t pos = 0;
    std::array<std::uint8_t, kJamMessageHeaderSize> bytes{};
  };
  std::vector<PendingMark> pendingMarks_;
  // What the lock's writes over existing bytes replaced, for a rollback.
  struct Undo {
    DosFile* file = nullptr;
    std::int64_t pos = 0;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Undo> undo_;
  // The files' sizes and the base header once the lock's recovery was done:
  // what a rollback returns to. The text file's is taken at the first save.
  std::int64_t textBytesAtLock_ = -1;
  std::int64_t headerBytesAtLock_ = 0;
  std::int64_t indexBytesAtLock_ = 0;
  JamBaseHeader baseHeaderAtLock_;
  JamBaseHeader baseHeaderRead_;  // as the lock read it from the disk
  // Files written since their last sync under this lock.
  bool textWritten_ = false;
  bool headersWritten_ = false;
  bool indexWritten_ = false;

  // Header fields of the new or loaded message.
  FidoAddress destAddr_;
  FidoAddress origAddr_;
  TextField<65> fromName_;
  TextField<65> toName_;
  TextField<100> subject_;
  TextField<8> dateText_;
  TextField<5> timeText_;
  MsgKind mailKind_ = MsgKind::kLocal;

  // Navigation.
  std::int64_t currentMsg_ = 0;
  std::int64_t knownRecords_ = 0;  // index records seen at the last look
  TextField<35> searchName_;
  TextField<35> searchAlias_;
  std::uint32_t searchNameCrc_ = 0;
  std::uint32_t searchAliasCrc_ = 0;
  std::int64_t indexWindowStart_ = -30;
  std::size_t indexWindowCount_ = 0;
  std::array<JamIndexRecord, kIndexWindowRecords + 1> indexWindow_{};

  // Reading the text: negative positions are the control lines rebuilt from
  // the subfields, then come the stored text's offsets in the text file, and
  // after its last byte the lines shown after it (SEEN-BY, PATH).
  std::int64_t textPos_ = 0;
  std::int64_t textEndOffset_ = 0;
  std::int64_t textWindowStart_ = 0;
  std::int64_t textWindowCount_ = 0;
  std::string headLines_;
  std::string tailLines_;  // starts with a CR, used when the text does not end a line
  std::size_t tailSkip_ = 0;
  bool tailPlaced_ = false;

  // Composing: characters written in all, and how many of them were moved
  // to the overflow file; the rest are at the start of textBuffer_.
  std::int64_t composeLen_ = 0;
  std::int64_t overflowed_ = 0;
  DosFile overflowFile_;
  bool overflowOpen_ = false;
  bool overflowFailed_ = false;  // text beyond the buffer could not be kept
  std::uint16_t overflowStatus_ = 0;
  std::array<std::uint8_t, kTextBufferSize> textBuffer_{};
  // Saves in a row repeat the same conversions (the minute's date texts, the
  // node's own address): the last result of each is kept.
  struct DateTexts {
    bool known = false;
    std::uint32_t time = 0;  // packed, or a stamp
    TextField<8> date;
    TextField<5> clock;
  };
  DateTexts textsOfNow_;    // the texts of a packed time
  DateTexts stampOfTexts_;  // the stamp of date and time texts
  struct AddressText {
    bool known = false;
    FidoAddress addr;
    Text text;
  };
  AddressText addressTexts_[2];
  const Text& addressText(const FidoAddress& addr);

  // The header work area: the fixed part and its subfields.
  JamMessageHeader header_;
  // The header as stored: the fixed part's bytes, then at least kSubfieldArea
  // bytes of subfields (what is composed, or all a stored header holds; a
  // foreign one may hold more). Read into and written from in place.
  std::vector<std::uint8_t> headerArea_ =
      std::vector<std::uint8_t>(kJamMessageHeaderSize + kSubfieldArea);
  std::uint8_t* subfieldArea() { return headerArea_.data() + kJamMessageHeaderSize; }
  std::size_t subfieldAreaSize() const { return headerArea_.size() - kJamMessageHeaderSize; }
  std::size_t subfieldBytes_ = 0;  // of the area, how many hold bytes read from disk
  // Header file bytes read ahead for a walk, from headerBlockStart_ on;
  // headerBlockAtEnd_ when the read met the end of the file.
  static constexpr std::size_t kHeaderBlockSize = 32768;
  std::vector<std::uint8_t> headerBlock_;
  std::int64_t headerBlockStart_ = 0;
  std::int64_t headerBlockBytes_ = 0;
  bool headerBlockAtEnd_ = false;
  // Which stored header the work area holds, so that a rewrite never puts one
  // message's header over another's.
  std::int64_t loadedMsg_ = -1;
  std::int32_t loadedOffset_ = -1;
  // The fixed part as it was on disk when loaded: what differs from it in
  // header_ is ours to write back, the rest may have changed since.
  JamMessageHeader loadedHeader_;
};

}  // namespace zeltrak
