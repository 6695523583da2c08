// A board of a Hudson message base: one directory whose five files hold the
// messages of up to 200 boards together (MSGINFO.BBS counters, the parallel
// MSGIDX/MSGTOIDX/MSGHDR files, the MSGTXT text records), beside the export
// lists ECHOMAIL.BBS and NETMAIL.BBS and the per-user LASTREAD.BBS.
//
// Writers serialize on a one-byte region lock at offset 406 of MSGINFO.BBS,
// just behind the info record. Taking it re-reads the info record; releasing
// it writes the record back first, so counters never go stale between writers.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "../../support/dos_file.h"
#include "../../support/text.h"
#include "../message_base.h"
#include "hudson_records.h"

namespace zeltrak {

// Status codes of this base's own making (beside DOS and I/O codes).
namespace hudson_status {
inline constexpr MsgBaseStatus kNoInfoRecord = 1;      // open: MSGINFO.BBS unreadable
inline constexpr MsgBaseStatus kNotLocked = 5;         // the lock was not obtained or released
inline constexpr MsgBaseStatus kTextFileFull = 99;     // MSGTXT.BBS past 65280 records
inline constexpr MsgBaseStatus kInconsistent = 5000;   // the files disagree: left untouched
inline constexpr MsgBaseStatus kBadBoard = 5001;       // board outside 1..200: no file touched
inline constexpr MsgBaseStatus kNumbersUsedUp = 5002;  // no 16-bit message/record number left
}  // namespace hudson_status

// checkBaseFiles verdicts.
namespace hudson_check {
inline constexpr std::uint16_t kConsistent = 0;
inline constexpr std::uint16_t kNoBase = 1;
inline constexpr std::uint16_t kInconsistent = 2;
}  // namespace hudson_check

class HudsonMessageBase final : public MessageBase {
 public:
  static constexpr std::size_t kTextRecords = 64;    // text buffer: 64 x 255 characters
  static constexpr std::size_t kIndexWindow = 250;   // MSGIDX.BBS entries read at once
  static constexpr std::size_t kSearchWindow = 100;  // MSGTOIDX.BBS entries read at once
  static constexpr std::uint32_t kMaxTextFileRecords = 65280;

  HudsonMessageBase();
  ~HudsonMessageBase() override;

  // --- MessageBase, slots 1..89 ---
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
  void writeText(const Text& s) override;
  void writeChar(char ch) override;
  void writeLine(const Text& s) override;
  [[nodiscard]] MsgBaseStatus saveMessage() override;
  char readChar() override;
  bool endOfText() override;
  Text readLine(std::uint16_t maxLen) override;
  Text getFromName() override;
  Text getToName() override;
  Text getSubject() override;
  std::uint16_t getCost() override;
  Text getDateText() override;
  Text getTimeText() override;
  std::int32_t getReplyTo() override;
  std::int32_t getSeeAlso() override;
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
  void setExportPending(bool on) override;
  std::int32_t countActive() override;
  std::int32_t getLastRead(std::int32_t user) override;
  void setLastRead(std::int32_t user, std::int32_t msgNum) override;
  std::int32_t getTextPosition() override;
  void setTextPosition(std::int32_t pos) override;
  std::int32_t seekLast() override;

  // --- Hudson's own, slots 90..98 ---
  virtual MsgBaseStatus seekFilesToEnd();                  // 90
  virtual MsgBaseStatus seekRecord(std::uint16_t record);  // 91
  virtual std::uint16_t checkBaseFiles();                  // 92
  [[nodiscard]] virtual MsgBaseStatus appendExportEntry(const Text& name,
                                                        std::uint16_t record);      // 93
  virtual std::uint16_t getIndexCount();                                            // 94
  virtual std::uint16_t getTotalActive();                                           // 95
  virtual std::int32_t getLowMsgNum();                                              // 96
  virtual void readLastReadRecord(std::int32_t user, HudsonLastReadRecord& out);    // 97
  virtual void highestPerBoard(std::array<std::uint16_t, kHudsonBoardCount>& out);  // 98

  // For tests and tools: what the object holds.
  const HudsonHeader& header() const { return header_; }
  const HudsonInfo& info() const { return info_; }
  std::uint16_t areaBoard() const { return areaBoard_; }
  const Text& directory() const { return directory_; }
  bool isOpen() const { return open_; }
  bool isLocked() const { return locked_; }

 private:
  Text fileName(std::string_view upperName) const;
  bool boardInRange() const { return areaBoard_ >= 1 && areaBoard_ <= kHudsonBoardCount; }
  bool baseBeingMade();
  std::uint16_t checkUnderLock();
  MsgBaseStatus createMissing();
  MsgBaseStatus readInfo();
  MsgBaseStatus writeInfo();
  // Releases the lock byte; writes the info record first when asked to.
  bool releaseLock(bool writeBack);
  void closeAll();
  void writePointLine(const char* kludge, std::uint16_t point);
  MsgBaseStatus appendToExportList(const Text& name, std::uint16_t record,
                                   std::int64_t& entriesBefore);
  void cutExportList(const char* name, std::int64_t entries);
  std::uint8_t* textRecord(std::size_t r) { return &text_[(r - 1) * kHudsonTextRecordSize]; }
  // New records start zeroed, so no byte of an earlier text is stored again.
  void clearTextRecord(std::size_t r) {
    std::fill_n(textRecord(r), kHudsonTextRecordSize, std::uint8_t{0});
  }
  std::size_t loadedTextRecords() const;
  void normalise(std::uint16_t& r, std::uint16_t& p) const;
  bool positionValid(std::uint16_t r) const { return r >= 1 && r <= loadedTextRecords(); }
  void loadIndexWindow(std::size_t n);
  HudsonIndexEntry indexAt(int cursor) const;
  MsgBaseStatus writeCurrentRecords(const HudsonIndexEntry& entry, const Text& recipient);
  bool readHeaderAt(std::uint16_t record);
  bool recordExists(std::uint16_t record);

  Text directory_;
  std::uint16_t areaBoard_ = 0;
  DosFile idxFile_, toIdxFile_, hdrFile_, txtFile_, infoFile_;
  bool open_ = false;
  bool locked_ = false;
  HudsonInfo info_;
  HudsonHeader header_;
  std::uint16_t current_ = 0;

  // Writing.
  std::uint8_t mailType_ = 0;
  bool exportPending_ = false;
  std::uint16_t origPoint_ = 0;
  std::uint16_t destPoint_ = 0;
  std::array<std::uint8_t, kTextRecords * kHudsonTextRecordSize> text_{};
  std::uint16_t writeRecord_ = 1;  // 1..64
  std::uint16_t writeCount_ = 0;   // characters already in writeRecord_
  bool lastWasCr_ = false;

  // Reading.
  std::size_t textLoaded_ = 0;  // records rewindText actually read
  std::uint16_t readRecord_ = 1;
  std::uint16_t readPos_ = 1;
  bool endOfText_ = false;
  std::array<std::uint8_t, kIndexWindow * kHudsonIndexSize> indexWindow_{};
  std::uint32_t indexFirst_ = 0;
  int indexCount_ = 0;
  int indexCursor_ = 0;
  std::int32_t lastFound_ = 0;  // -1 .. 65536, so that 0 and 65535 both can bound a walk
  bool notFound_ = false;

  // The addressed search.
  Text searchName_;
  Text searchAlias_;
  std::array<std::uint8_t, kSearchWindow * kHudsonRecipientSize> searchWindow_{};
  std::uint32_t searchFirst_ = 0;
  int searchCount_ = 0;
  int searchCursor_ = 0;
  bool searchFound_ = false;
};

}  // namespace zeltrak
