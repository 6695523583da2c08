// A message that keeps only the text written to it: lets a dry run compose the
// report exactly as a posted one without touching a message base.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../msgbase/message_base.h"

namespace zeltrak {

class TextCollector : public MessageBase {
 public:
  const std::string& text() const { return text_; }

  void setAreaPath(const Text&) override {}
  MsgBaseStatus open() override { return msgbase_status::kNotSupported; }
  MsgBaseStatus close() override { return msgbase_status::kOk; }
  MsgBaseStatus create(std::uint16_t, std::uint16_t) override {
    return msgbase_status::kNotSupported;
  }
  bool exists() override { return false; }
  bool lock() override { return false; }
  bool unlock() override { return false; }
  void setDestAddr(const FidoAddress&) override {}
  void setOrigAddr(const FidoAddress&) override {}
  void setFromName(const Text&) override {}
  void setToName(const Text&) override {}
  void setSubject(const Text&) override {}
  void setReplyTo(std::int32_t) override {}
  void setSeeAlso(std::int32_t) override {}
  void setDateText(const Text&) override {}
  void setTimeText(const Text&) override {}
  void setLocal(bool) override {}
  void setReceived(bool) override {}
  void setPrivate(bool) override {}
  void setCrash(bool) override {}
  void setKillSent(bool) override {}
  void setSent(bool) override {}
  void setFileAttach(bool) override {}
  void setReceiptRequest(bool) override {}
  void setAuditRequest(bool) override {}
  void setReturnReceipt(bool) override {}
  void setFileRequest(bool) override {}
  void writeChar(char ch) override { text_.push_back(ch); }
  MsgBaseStatus saveMessage() override { return msgbase_status::kNotSupported; }
  char readChar() override { return '\0'; }
  bool endOfText() override { return true; }
  Text getFromName() override { return Text(); }
  Text getToName() override { return Text(); }
  Text getSubject() override { return Text(); }
  Text getDateText() override { return Text(); }
  Text getTimeText() override { return Text(); }
  std::int32_t getReplyTo() override { return 0; }
  std::int32_t getSeeAlso() override { return 0; }
  std::int32_t getMsgNum() override { return 0; }
  void getOrigAddr(FidoAddress&) override {}
  void getDestAddr(FidoAddress&) override {}
  bool isLocal() override { return false; }
  bool isCrash() override { return false; }
  bool isKillSent() override { return false; }
  bool isSent() override { return false; }
  bool isFileAttach() override { return false; }
  bool isReceiptRequest() override { return false; }
  bool isAuditRequest() override { return false; }
  bool isReturnReceipt() override { return false; }
  bool isFileRequest() override { return false; }
  bool isReceived() override { return false; }
  bool isPrivate() override { return false; }
  bool isDeleted() override { return false; }
  bool isExportPending() override { return false; }
  std::int32_t getCurrentMsgNum() override { return 0; }
  void setCurrentMsgNum(std::int32_t) override {}
  void readHeader() override {}
  void rewindText() override {}
  void startNewMessage() override { text_.clear(); }
  void seekFirst(std::int32_t) override {}
  void seekNext() override {}
  void seekPrior() override {}
  bool seekFound() override { return false; }
  void seekAddressedFirst(const Text&, const Text&) override {}
  void seekAddressedNext() override {}
  bool addressedFound() override { return false; }
  std::int32_t getHighMsgNum() override { return 0; }
  void setMailType(MsgKind) override {}
  std::uint16_t getSubArea() override { return 0; }
  void rewriteHeader() override {}
  void deleteMessage() override {}
  std::int32_t countActive() override { return 0; }
  std::int32_t getLastRead(std::int32_t) override { return 0; }
  void setLastRead(std::int32_t, std::int32_t) override {}
  std::int32_t getTextPosition() override { return static_cast<std::int32_t>(text_.size()); }
  void setTextPosition(std::int32_t) override {}
  MsgBaseStatus openReadOnly() override { return msgbase_status::kNotSupported; }
  MsgBaseStatus checkStructure(std::vector<std::string>&) override {
    return msgbase_status::kNotSupported;
  }
  MsgBaseStatus repairStructure(std::vector<std::string>&, std::vector<std::string>&) override {
    return msgbase_status::kNotSupported;
  }

 protected:
  void writeBytes(std::string_view bytes) override { text_.append(bytes); }

 private:
  std::string text_;
};

}  // namespace zeltrak
