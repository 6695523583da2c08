// A message area in the Squish format: the .SQD data file (base header, then
// frames on two doubly linked chains, messages and free space), the .SQI index
// of (frame offset, id, name hash) and the .SQL last-read values.
//
// Writers serialize on a one-byte region lock at offset 0 of the .SQD file.
// Taking it re-reads the base header and looks at the tail a cut-short writer
// or a power cut could have left. Without durability every change then writes
// what it changed, its base header last, before it returns, so no index entry
// another program wrote is ever written back stale; only deletes under a lock
// the caller holds leave the index entries after them to be moved up once, at
// the release. With Full durability what links a lock's changes in waits for
// its outermost release, which writes and syncs it in order (squish_commit).
// The repair rebuilds a base from every frame its data file holds
// (squish_repair), setting aside what it changes. A reader whose index fails
// walks the frame chain instead, and says it met damage.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "../../support/files/dos_file.h"
#include "../../support/text.h"
#include "../message_base.h"
#include "squish_frames.h"
#include "squish_records.h"

namespace zeltrak {

// Status codes of this base's own making (beside DOS and I/O codes and the
// ones every format shares).
namespace squish_status {
inline constexpr MsgBaseStatus kNotLocked = msgbase_status::kNotLocked;  // save: no lock
inline constexpr MsgBaseStatus kNoIndexFile = 1200;    // open: the .SQI file did not open
inline constexpr MsgBaseStatus kDataFileOpen = 1201;   // create on an open base
inline constexpr MsgBaseStatus kIndexSeek = 1202;      // index not positioned or truncated
inline constexpr MsgBaseStatus kNoIndexTable = 1203;   // the index table could not be had
inline constexpr MsgBaseStatus kHeaderTooLong = 1204;  // stored header length above 356
inline constexpr MsgBaseStatus kShortRead = 1205;      // a header read ran past end of file
inline constexpr MsgBaseStatus kDamagedFrame = msgbase_status::kDamaged;  // a link leads nowhere
}  // namespace squish_status

class SquishMessageBase : public MessageBase {
 public:
  static constexpr std::size_t kTextBufferSize = 34000;
  static constexpr std::size_t kFreeListSize = 500;
  static constexpr std::size_t kIndexSpare = 100;  // room left for new entries at each load

  SquishMessageBase();
  ~SquishMessageBase() override;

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
  Text readTextLine(std::uint16_t maxLen) override;
  Text getFromName() override;
  Text getToName() override;
  Text getSubject() override;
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
  std::int32_t getMsgOrdinal() override;
  std::int32_t getTextPosition() override;
  void setTextPosition(std::int32_t pos) override;

  // --- The contract's own operations ---
  [[nodiscard]] MsgBaseStatus openReadOnly() override;
  // The save ends a text with a NUL, which must fit in the buffer too.
  std::size_t textLimit() const override { return kTextBufferSize - 1; }
  MsgBaseStatus checkStructure(std::vector<std::string>& problems) override;
  MsgBaseStatus repairStructure(std::vector<std::string>& mends,
                                std::vector<std::string>& left) override;
  std::int64_t storedLocation() override;

  // --- This format's own table, after the interface's, in its own order ---
  // The frame and header transfers return false when they failed (the code is
  // in status too), so that a change can stop before it writes links computed
  // from a header that was never read.
  virtual MsgBaseStatus openDataFile();                                                   // 90
  virtual MsgBaseStatus openIndexFile();                                                  // 91
  virtual MsgBaseStatus closeDataFile();                                                  // 92
  virtual MsgBaseStatus closeIndexFile();                                                 // 93
  virtual void readBaseHeader();                                                          // 94
  virtual void writeBaseHeader();                                                         // 95
  virtual std::int32_t getFirstFrame();                                                   // 96
  virtual std::int32_t getHighWater();                                                    // 97
  virtual bool readFrameHeader(std::int32_t offset);                                      // 98
  virtual bool readFrameHeaderAt(SquishFrameHeader& header, std::int32_t offset);         // 99
  virtual bool writeFrameHeader(std::int32_t offset);                                     // 100
  virtual bool writeFrameHeaderAt(const SquishFrameHeader& header, std::int32_t offset);  // 101
  virtual bool unlinkFrame(const SquishFrameHeader& header);                              // 102
  virtual bool linkFrameAfter(SquishFrameHeader& header, std::int32_t offset,
                              std::int32_t nextOffset);                  // 103
  virtual bool takeFreeFrame(std::int32_t& size, std::int32_t& offset);  // 104
  virtual std::int32_t getNextFrame();                                   // 105
  virtual bool readMsgHeader(std::int32_t frameOffset);                  // 106
  virtual bool writeMsgHeader(std::int32_t frameOffset);                 // 107
  virtual bool writeMsgText(std::int32_t frameOffset);                   // 108
  virtual std::uint32_t hashName(const Text& name);                      // 109
  virtual void readMsgText(std::int32_t frameOffset);                    // 110
  virtual void resetTextPosition();                                      // 111
  virtual void loadIndex();                                              // 112
  virtual void saveIndex();                                              // 113
  virtual std::int32_t getCurrentFrameOffset();                          // 114
  virtual std::uint32_t getCurrentHash();                                // 115
  virtual void setAttributeBits(bool on, std::uint32_t mask);            // 116
  virtual void buildFreeList();                                          // 117
  virtual std::int32_t getHighestMsgId();                                // 118

  // --- Maintenance without a slot ---
  void deleteByMsgId(std::int32_t msgId);
  void enforceMessageLimit();

  // --- Read-only views, for the tools and the tests ---
  const Text& areaPath() const { return areaPath_; }
  Text dataFileName() const;
  Text indexFileName() const;
  Text lastReadFileName() const;
  const SquishBaseHeader& baseHeader() const { return base_; }
  // The table is read when first needed; asking for its size reads it.
  std::uint32_t indexCapacity() {
    (void)tableSize();
    return indexCapacity_;
  }
  bool hasIndexTable() const { return indexCapacity_ > 0; }
  bool isLocked() const { return lockCount_ > 0; }
  bool isReadOnly() const { return readOnly_; }
  std::uint16_t baseHeaderLength() const { return baseHeaderLength_; }
  std::uint16_t frameHeaderSize() const { return frameHeaderSize_; }
  const SquishFrameHeader& frameHeader() const { return frameHeader_; }
  const SquishMessageHeader& msgHeader() const { return msgHeader_; }
  std::uint32_t currentIndex() const { return currentIndex_; }
  // Entry k, 1-based, of the table as loaded; empty when k is outside 1..in use.
  SquishIndexEntry indexEntry(std::uint32_t k);
  std::uint32_t indexEntriesInUse() { return tableSize(); }

 protected:
  void writeBytes(std::string_view bytes) override;
  std::string_view textAhead() override;
  void skipText(std::size_t n) override;

 private:
  // Every failed step goes through here: the operation's status keeps the
  // first, and the count lets a step tell that something under it failed.
  void fail(MsgBaseStatus code) {
    noteStatus(code);
    ++failures_;
  }
  MsgBaseStatus openFiles(OpenKind kind);
  // The outermost lock and unlock, under the public ones and the operations'
  // own, which keep the status the operation began.
  // recover: mend what an interrupted writer left (a repair does it itself).
  bool takeLock(bool recover = true);
  bool releaseLock();
  // A change refused on a read-only open: the status says so, nothing is touched.
  bool refuseReadOnly();
  std::uint32_t entriesInUse() const { return static_cast<std::uint32_t>(index_.size()); }
  bool currentInRange() { return currentIndex_ >= 1 && currentIndex_ <= tableSize(); }
  // A frame offset that may hold a frame: past the base header, inside 32 bits.
  bool plausibleOffset(std::int32_t offset) const;
  // A short read fails unless allowShort; the missing bytes read as 0 either way.
  bool readData(std::int64_t pos, std::uint8_t* buf, std::size_t n, bool allowShort = false,
                std::size_t* got = nullptr);
  bool writeData(std::int64_t pos, const std::uint8_t* buf, std::size_t n);
  bool cutDataFile(std::int64_t size);

  // --- The index table: loaded when navigation or a change needs it ---
  std::uint32_t tableSize();  // entries in use, the table loaded first when it is stale
  void ensureIndexUnderLock();
  void stampIndex();  // the table now mirrors the disk as base_ describes it
  bool stampMatches() const;
  bool readIndexRecords(std::vector<SquishIndexEntry>& out, std::int64_t& records,
                        bool& ragged);
  // The entries of a chain's message frames, in its order: the numbers and
  // hashes the index gives them where they are kept (numberSquishChain), the
  // others numbered anew and hashed from their message headers, read at the
  // frame header size given. The repair and a reader whose index fails both
  // number so.
  SquishChainNumbers numberChain(const std::vector<std::int32_t>& frames,
                                 const std::vector<SquishIndexEntry>& index,
                                 std::int32_t nextMsgId, std::int64_t frameHeaderSize,
                                 std::vector<SquishIndexEntry>& entries);
  bool writeIndexEntries(std::int64_t at, const SquishIndexEntry* e, std::size_t n);
  // Moves up the entries that deletes under a held lock left in place; the
  // first writes them, settleIndex also cuts the file after them.
  bool writeOwedEntries();
  bool settleIndex();
  bool cutIndexFile(std::int64_t records);

  // --- Frames ---
  // Records the freed frame in the FreeFrameList, if there is room.
  void rememberFreeFrame(std::int32_t offset, std::int32_t length);
  bool freeLinksAgree(const SquishFrameHeader& f, std::int32_t offset);
  // A free frame taken for reuse: read and checked, not yet unlinked.
  struct Reuse {
    std::int32_t offset = 0;  // 0: a new frame at endOfData
    SquishFrameHeader frame, prev, next;
  };
  bool chooseFrame(std::int32_t needed, Reuse& out);
  bool writeUnlinkFree(const Reuse& r);
  void undoUnlinkFree(const Reuse& r);

  // --- Full durability: what a lock's changes leave for its outermost unlock ---
  // Under Full durability the changes made under one lock write at once only
  // what nothing committed points at yet: index entries past the count on
  // the disk, new frames past its endOfData (their links among themselves
  // too), the bodies of free frames taken for reuse. The frame headers that link them in, the index entries below
  // that count and the base header wait for the unlock, which writes them in
  // three steps with a sync after each (commitGroup): what they point at is
  // on the disk before they are, and the base header, which stores the
  // changes, last. A sync that fails takes the lock's changes back.
  bool full() const { return durability() == Durability::kFull; }
  // The changes under one lock share the durability in force when it was
  // taken: a setting changed under it applies from the next lock on.
  bool lockFull_ = false;
  bool deferring() const { return lockFull_ && lockCount_ > 0 && !direct_; }
  bool groupPending() const;
  bool commitGroup();
  void rollBackGroup(int stage);
  bool syncWritten();
  void beginGroup();
  SquishBaseHeader committed_;  // the base header on the disk, as the lock found or left it
  std::int64_t committedRecords_ = 0;  // index entries the disk's base header counts
  std::map<std::int32_t, SquishFrameHeader> pendingFrames_;  // for the unlock to write
  std::map<std::int32_t, SquishFrameHeader> frameOriginals_;  // as they were on the disk
  std::set<std::int32_t> freedInGroup_;  // not free on the disk yet: never reused before the unlock
  bool dataWritten_ = false;   // written since the last sync
  bool indexWritten_ = false;
  bool direct_ = false;  // the repair and the lock's recovery write at once, with their own syncs
  bool groupFailed_ = false;  // changes under this lock were taken back
  // Bytes the lock's changes wrote over in place (a header rewrite), as they
  // were: a rollback puts them back.
  struct Overwritten {
    std::int64_t pos;                 // in the data file, bytes; -1: an index entry
    std::vector<std::uint8_t> bytes;  // data
    std::int64_t record = 0;          // index
    SquishIndexEntry entry;
  };
  std::vector<Overwritten> overwritten_;

  // --- Changes ---
  // Frame headers as they were before a change wrote over them, so that a
  // change that fails part way can put back what it changed.
  using UndoLog = std::vector<std::pair<std::int32_t, SquishFrameHeader>>;
  bool writeFrameLogged(UndoLog& undo, std::int32_t offset, const SquishFrameHeader& before,
                        const SquishFrameHeader& after);
  void rollBack(const UndoLog& undo);
  MsgBaseStatus storeMessage();
  void removeById(std::int32_t msgId);
  void applyMessageLimit();
  void deleteLocked(std::int32_t msgId);
  void rewriteLocked();
  bool commitBaseHeader();

  // --- Recovery and the structure walk ---
  struct Survey;
  class Surveyor;  // the survey's steps
  class Repairer;  // repairAll's steps
  // A frame header read for looking only: no status, false when it is none.
  bool peekFrame(std::int32_t offset, std::int64_t dataSize, SquishFrameHeader& h);
  void survey(Survey& s, std::vector<std::string>* problems);
  // Under the lock: true when the tail is what a finished writer leaves.
  bool tailLooksSound();
  // Under the lock: whether the next frame may go at endOfData in a data file of data bytes.
  bool endHeld(std::int64_t data) const;
  // Rebuilds what the chains, the index and the base header say of each other
  // from every frame the data file holds, losing no message; false when it
  // cannot. A salvage (the sysop's repair) sets aside all it changes first.
  bool repairAll(std::vector<std::string>* mends, std::vector<std::string>* left, bool salvage);
  // What an interrupted writer left: the signs a change cut short leaves.
  bool looksInterrupted();
  MsgBaseStatus openForRepair(std::vector<std::string>& mends);
  void recoverUnderLock();
  // Under Full durability, what was written to the file is on the disk when
  // it returns true; a failed commit is a failed step.
  bool barrier(DosFile& file);

  // The index as a reader starts from: reloaded, except under our own lock.
  void refreshIndex();
  // A reader's table (no lock of ours) whose counted entries fail what can be
  // told without reading a frame (an offset outside the data file, a number
  // repeated, fewer records than counted) is damage met: the messages are
  // then those the message chain reaches (or the sound entries, where they
  // are more), numbered as the repair numbers them.
  bool entriesLookSound(std::int64_t dataSize);
  void tableFromChain();
  bool fromChain_ = false;  // index_ is what tableFromChain made
  void loadHeader();
  void loadCurrent();  // the current entry's headers, as the index names them
  void findAddressed();

  Text areaPath_;
  std::uint32_t failures_ = 0;  // counts fail() calls, so a step can tell it failed
  DosFile dataFile_;
  DosFile indexFile_;
  bool dataOpen_ = false;
  bool indexOpen_ = false;
  bool readOnly_ = false;

  std::array<std::uint8_t, kSquishBaseHeaderMax> baseRaw_{};
  SquishBaseHeader base_;
  std::uint16_t baseHeaderLength_ = kSquishBaseHeaderSize;
  std::uint16_t frameHeaderSize_ = kSquishFrameHeaderSize;

  std::vector<SquishIndexEntry> index_;  // the counted entries, in chain order
  std::uint32_t indexCapacity_ = 0;
  std::int64_t indexRecords_ = 0;  // records the index file held at the last load
  bool indexValid_ = false;        // index_ mirrors the disk as of indexStamp_
  bool indexReadUnderLock_ = false;
  // Deletes under a lock the caller holds leave the entries after them in place
  // until the release; from this entry on, the file is behind index_ (-1: not).
  std::int64_t indexOwedFrom_ = -1;
  SquishBaseHeader indexStamp_;
  SquishFrameHeader lastFrame_;  // the last message frame as the lock found it
  bool lastFrameKnown_ = false;
  // The index as this object last read it whole or left it: its count and
  // last entry (-1: not known). While the disk shows the same, no other
  // writer has been, and the lock need not read it all again to know that
  // its numbers rise.
  std::int64_t knownRecords_ = -1;
  SquishIndexEntry knownLast_;
  bool numbersRise(const SquishIndexEntry& last);
  std::uint32_t lockCount_ = 0;  // nested locks; the byte is held while above 0
  std::uint16_t releaseCode_ = 0;  // what the last release of the byte reported
  bool freshUnderLock_ = false;  // the lock found a sound base: changes may go ahead
  std::vector<std::string> recoveryMends_;  // what the last lock mended of a cut-short change

  std::array<SquishFreeEntry, kFreeListSize> freeList_{};
  bool freeListBuilt_ = false;
  std::uint32_t freeCount_ = 0;

  SquishFrameHeader frameHeader_;
  SquishMessageHeader msgHeader_;
  // The message being composed and the one being read are kept apart: a
  // reading position can never change how much of the new text is saved.
  std::array<std::uint8_t, kTextBufferSize> composeBuf_{};
  std::uint32_t composeLen_ = 0;
  std::vector<std::uint8_t> readBuf_;  // the text area of the message read last
  std::vector<std::uint8_t> rawText_;  // a text area too long for aheadBuf_, as stored
  // The header read also takes the start of the text area, so that a walk
  // reads most messages in one call. Any write of ours or a new lock drops it.
  static constexpr std::size_t kAheadSize = 4096;
  std::array<std::uint8_t, kAheadSize> aheadBuf_{};
  std::size_t aheadLen_ = 0;
  std::int64_t aheadAt_ = -1;  // the frame offset aheadBuf_ was read at; -1: none
  std::uint32_t readPos_ = 0;   // 1-based position of the next character; 0 reads nothing
  std::uint32_t readStop_ = 0;  // characters before the first NUL or the end
  bool textEnd_ = false;
  bool headerLoaded_ = false;  // readHeader found the current message's frame
  std::uint32_t currentIndex_ = 0;
  TextField<8> dateText_;
  TextField<8> timeText_;
  std::int32_t currentFrameOffset_ = 0;
  std::int32_t currentMsgId_ = 0;
  TextField<35> searchName_;
  TextField<35> searchAlias_;
  std::uint32_t searchNameHash_ = 0;
  std::uint32_t searchAliasHash_ = 0;
};

}  // namespace zeltrak
