// A board of a Hudson message base: one directory whose five files hold the
// messages of up to 200 boards together (MSGINFO.BBS counters, the parallel
// MSGIDX/MSGTOIDX/MSGHDR files, the MSGTXT text records), beside the export
// lists ECHOMAIL.BBS and NETMAIL.BBS and the per-user LASTREAD.BBS.
//
// Writers serialize on a one-byte region lock at offset 406 of MSGINFO.BBS,
// just behind the info record. Taking it re-reads the info record and mends
// what an interrupted writer left at the tail; releasing it writes the record
// back first, so counters never go stale between writers.
//
// The class is one object; its members are defined by concern:
// hudson_base.cpp (files, open, create, lock), hudson_recovery.cpp (the tail
// under the lock, check and repair), hudson_save.cpp (composing and saving),
// hudson_read.cpp (navigation and text), hudson_update.cpp (rewrite, delete,
// counts), hudson_lastread.cpp. What needs no files is free functions:
// hudson_records (the codecs), hudson_text (text records), hudson_numbers
// (board, numbers), hudson_structure (sizes, tails, counters, the check).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "../../support/files/dos_file.h"
#include "../../support/text.h"
#include "../message_base.h"
#include "../set_aside.h"
#include "hudson_numbers.h"
#include "hudson_records.h"
#include "hudson_structure.h"
#include "hudson_text.h"

namespace zeltrak {

// Status codes of this base's own making (beside DOS and I/O codes).
namespace hudson_status {
inline constexpr MsgBaseStatus kNotLocked = msgbase_status::kNotLocked;  // lock not obtained
inline constexpr MsgBaseStatus kInconsistent = 1300;   // the files disagree: left untouched
inline constexpr MsgBaseStatus kBadBoard = 1301;       // board outside 1..200: no file touched
inline constexpr MsgBaseStatus kNumbersUsedUp = 1302;  // no 16-bit message/record number left
inline constexpr MsgBaseStatus kTextFileFull = 1303;   // MSGTXT.BBS past 65280 records
inline constexpr MsgBaseStatus kNoInfoRecord = 1304;   // MSGINFO.BBS holds no whole record
inline constexpr MsgBaseStatus kNoDirectory = 1305;    // the base's directory cannot be made
}  // namespace hudson_status

class HudsonMessageBase final : public MessageBase {
 public:
  static constexpr std::size_t kTextRecords = 64;    // a text as written: 64 x 255 characters
  static constexpr std::size_t kIndexWindow = 250;   // MSGIDX.BBS entries read at once
  static constexpr std::size_t kSearchWindow = 100;  // MSGTOIDX.BBS entries read at once

  HudsonMessageBase();
  ~HudsonMessageBase() override;

  // --- MessageBase ---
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
  [[nodiscard]] MsgBaseStatus openReadOnly() override;
  std::size_t textLimit() const override { return kTextRecords * kHudsonTextChars; }
  MsgBaseStatus checkStructure(std::vector<std::string>& problems) override;
  MsgBaseStatus repairStructure(std::vector<std::string>& mends,
                                std::vector<std::string>& left) override;
  std::int64_t storedLocation() override { return loadedRecord_; }

  // --- Hudson's own ---
  // open(), but a base none of whose files exist is made first: the node's
  // programs make a Hudson base when the first of its boards is written to.
  // Safe against another program making it at the same moment: only the info
  // file is made unlocked, never over one that exists, and nothing is cut.
  [[nodiscard]] MsgBaseStatus openMakingMissingBase();
  MsgBaseStatus seekFilesToEnd();
  MsgBaseStatus seekRecord(std::uint16_t record);
  std::uint16_t checkBaseFiles();
  [[nodiscard]] MsgBaseStatus appendExportEntry(const Text& name, std::uint16_t record);
  std::uint16_t getIndexCount();
  std::uint16_t getTotalActive();
  std::int32_t getLowMsgNum();
  void readLastReadRecord(std::int32_t user, HudsonLastReadRecord& out);
  void highestPerBoard(std::array<std::uint16_t, kHudsonBoardCount>& out);

  // For tests and tools: what the object holds.
  const HudsonHeader& header() const { return header_; }
  const HudsonInfo& info() const { return info_; }
  std::uint16_t areaBoard() const { return areaBoard_; }
  const Text& directory() const { return directory_; }
  bool isOpen() const { return open_; }
  bool isLocked() const { return lockDepth_ > 0; }
  bool isReadOnly() const { return readOnly_; }

 protected:
  void writeBytes(std::string_view bytes) override;
  std::string_view textAhead() override;
  void skipText(std::size_t n) override;

 private:
  // hudson_base.cpp
  Text fileName(std::string_view upperName) const;
  bool boardInRange() const { return areaBoard_ >= 1 && areaBoard_ <= kHudsonBoardCount; }
  HudsonFileSizes sizesByName();
  MsgBaseStatus sizesOfOpenFiles(HudsonFileSizes& s);
  MsgBaseStatus openForWriting(bool makeMissing);
  MsgBaseStatus prepareUnderLock(bool mayCreate, std::uint16_t& verdict);
  MsgBaseStatus finishMaking();
  MsgBaseStatus readInfo();
  MsgBaseStatus writeInfo(const HudsonInfo& info);
  MsgBaseStatus writeTotal(std::uint16_t total);
  MsgBaseStatus commit(DosFile& f);
  // Under Full durability, the commits a change needs beyond those every
  // save makes: a delete's, a rewrite's, a last-read update's, a create's.
  bool full() const { return durability() == Durability::kFull; }
  MsgBaseStatus commitIfFull(DosFile& f) { return full() ? commit(f) : 0; }
  MsgBaseStatus openAll(OpenKind kind);
  std::array<std::pair<DosFile*, std::uint16_t>, 5> fileTable();
  void closeAll();
  // The outermost lock and unlock; they report through noteStatus.
  bool takeLock();
  bool releaseLock(bool writeBack);
  bool readOnlyRefused();
  void forgetWhatWasRead();

  // hudson_recovery.cpp
  // mends: where what it mends is said (the open's, for the repair to tell).
  MsgBaseStatus recoverTail(std::vector<std::string>* mends = nullptr);
  MsgBaseStatus cutParallelFiles(std::int64_t records);
  // Under a repair, the bytes [from, to) of the file are copied aside before
  // they are cut or overwritten (set_aside.h), and the copy's line joins the
  // mends; elsewhere nothing. A copy that cannot be made is a failed step.
  MsgBaseStatus keepAside(DosFile& f, std::int64_t from, std::int64_t to);
  SetAside* aside_ = nullptr;
  std::vector<std::string>* asideLines_ = nullptr;
  // What the open mended of a base it found half made or left by an
  // interrupted writer: a repair that follows says so.
  std::vector<std::string> openMends_;
  MsgBaseStatus cutExportLists(std::int64_t records, std::vector<std::string>* mends,
                               bool anywhere = false);
  MsgBaseStatus recountAndReconcile(std::vector<std::string>* mends);
  MsgBaseStatus readImage(HudsonBaseImage& image);

  // hudson_save.cpp
  void writePointLine(const char* kludge, std::uint16_t point);
  MsgBaseStatus appendToExportList(const char* name, std::uint16_t record,
                                   std::int64_t& entriesBefore);
  void cutExportList(const char* name, std::int64_t entries);
  void markMailType();
  MsgBaseStatus surveyForSave(std::int64_t headerRecords, std::int64_t indexRecords,
                              std::int64_t textRecords);
  MsgBaseStatus surveyExportLists(std::int64_t headerRecords);

  // hudson_read.cpp
  std::uint8_t* textRecord(std::size_t r) { return &text_[(r - 1) * kHudsonTextRecordSize]; }
  const std::uint8_t* readRecordAt(std::size_t r) const {
    return &readText_[(r - 1) * kHudsonTextRecordSize];
  }
  std::size_t loadedTextRecords() const;
  bool positionValid(std::uint16_t r) const { return r >= 1 && r <= loadedTextRecords(); }
  void loadIndexWindow(std::size_t n);
  HudsonIndexEntry indexAt(int cursor) const;
  bool readHeaderAt(std::uint16_t record);
  void judgeAgainstIndex();
  void noteFound();

  // hudson_update.cpp
  MsgBaseStatus writeCurrentRecords(const HudsonIndexEntry& entry, const Text& recipient);
  bool recordExists(std::uint16_t record);

  Text directory_;
  std::uint16_t areaBoard_ = 0;
  DosFile idxFile_, toIdxFile_, hdrFile_, txtFile_;
  DosFile infoFile_;  // opened with records of one byte: the record is written in parts
  bool open_ = false;
  bool readOnly_ = false;
  int lockDepth_ = 0;
  HudsonInfo info_;
  HudsonFileSizes sizesAtLock_;  // as the outermost lock found them, when known
  bool sizesAtLockKnown_ = false;
  HudsonHeader header_;
  std::uint16_t current_ = 0;
  std::int64_t loadedRecord_ = -1;

  // Writing.
  std::uint8_t mailType_ = 0;
  bool exportPending_ = false;
  std::uint16_t origPoint_ = 0;
  std::uint16_t destPoint_ = 0;
  std::array<std::uint8_t, kTextRecords * kHudsonTextRecordSize> text_{};
  HudsonTextCursor write_;
  bool lastWasCr_ = false;
  // What the save has learnt of the stored records, so that it never writes
  // over text a header names, nor under a number in use, whatever
  // MSGTXT.BBS's size and highMsgNum say. Each save reads only the records
  // added since; a file found shorter is read again whole.
  std::int64_t surveyedHeaders_ = 0;
  std::int64_t surveyedEntries_ = 0;
  std::int64_t surveyedText_ = 0;    // MSGTXT.BBS's records when last surveyed
  std::int64_t claimedTextEnd_ = 0;  // past the last text record any header names
  std::uint16_t highestInUse_ = 0;   // the highest number an active index entry holds
  std::array<std::int64_t, 2> surveyedListEntries_{};  // ECHOMAIL.BBS, NETMAIL.BBS
  std::vector<std::uint16_t> namedAhead_;  // records they name that are not there yet

  // Reading. The text read has no fixed limit: another program may have
  // stored more than 64 records. Grown as needed, never shrunk, so that a
  // walk allocates nothing once the longest text so far has been read.
  std::vector<std::uint8_t> readText_;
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
  // The walk's last find, so that readHeader can hold the header to its
  // index entry without reading the entry again.
  bool walkFound_ = false;
  std::int32_t foundRecord_ = -1;
  HudsonIndexEntry foundEntry_;
  // The text last read, so that a text another message's overlaps is told.
  std::int64_t lastTextRecord_ = -1;
  std::int64_t lastTextStart_ = 0;
  std::int64_t lastTextEnd_ = 0;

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
