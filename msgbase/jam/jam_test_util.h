// Shared by the JAM tests: a base in a fresh directory (also the current
// directory, where the overflow file goes) and readers of the stored bytes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "jam.h"
#include "support/le.h"
#include "testing/temp_dir.h"

namespace zeltrak::jamtest {

// The shared temp directory and file helpers.
using testing::Bytes;
using testing::openDescriptors;
using testing::readBytes;
using testing::TempDir;
using testing::writeBytes;

struct StoredSubfield {
  std::uint16_t loId = 0;
  std::string value;
  friend bool operator==(const StoredSubfield&, const StoredSubfield&) = default;
};

struct StoredMessage {
  JamMessageHeader header;
  std::vector<StoredSubfield> subfields;
};

inline StoredMessage storedMessageAt(const Bytes& jhr, std::size_t offset) {
  StoredMessage m;
  if (offset + kJamMessageHeaderSize > jhr.size()) {
    ADD_FAILURE() << "no header at " << offset;
    return m;
  }
  m.header = decodeJamMessageHeader(jhr.data() + offset);
  std::size_t p = offset + kJamMessageHeaderSize;
  const std::size_t end = p + m.header.subfieldLen;
  while (p + kJamSubfieldHeaderSize <= end && end <= jhr.size()) {
    const JamSubfieldHeader s = decodeJamSubfieldHeader(jhr.data() + p);
    p += kJamSubfieldHeaderSize;
    m.subfields.push_back({s.loId, std::string(reinterpret_cast<const char*>(jhr.data() + p), s.datLen)});
    p += s.datLen;
  }
  return m;
}

inline std::vector<JamIndexRecord> indexRecords(const Bytes& jdx) {
  std::vector<JamIndexRecord> out;
  for (std::size_t p = 0; p + kJamIndexRecordSize <= jdx.size(); p += kJamIndexRecordSize) {
    out.push_back(decodeJamIndexRecord(jdx.data() + p));
  }
  return out;
}

class JamBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldCwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override { std::filesystem::current_path(oldCwd_); }

  std::string area() const { return dir_ / "area"; }
  std::string file(const std::string& ext) const { return area() + ext; }
  Bytes bytes(const std::string& ext) const { return readBytes(file(ext)); }
  JamBaseHeader baseHeader() const {
    const Bytes b = bytes(".jhr");
    EXPECT_GE(b.size(), kJamBaseHeaderSize);
    if (b.size() < kJamBaseHeaderSize) return {};
    return decodeJamBaseHeader(b.data());
  }
  std::vector<JamIndexRecord> index() const { return indexRecords(bytes(".jdx")); }
  StoredMessage stored(std::size_t offset) const { return storedMessageAt(bytes(".jhr"), offset); }

  // Names in the current directory other than the base's own four files.
  std::vector<std::string> strayFiles() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      const std::string n = e.path().filename().string();
      if (n.rfind("area", 0) != 0) out.push_back(n);
    }
    return out;
  }

  void makeBase() {
    JamMessageBase b;
    b.setAreaPath(Text(area()));
    ASSERT_EQ(b.create(0, 0), 0);
  }
  void openBase(JamMessageBase& b) {
    b.setAreaPath(Text(area()));
    ASSERT_EQ(b.open(), 0);
  }

  // One message with fixed dates, so its stored bytes are known.
  static MsgBaseStatus save(JamMessageBase& b, const std::string& to, const std::string& text,
                            const std::string& from = "Sysop", const std::string& subject = "Hi") {
    b.startNewMessage();
    b.setToName(Text(to));
    b.setFromName(Text(from));
    b.setSubject(Text(subject));
    b.setDateText("07-05-96");
    b.setTimeText("09:04");
    for (char c : text) b.writeChar(c);
    return b.saveMessage();
  }

  TempDir dir_;
  std::filesystem::path oldCwd_;
};

inline std::string readAllText(JamMessageBase& b) {
  std::string out;
  b.rewindText();
  while (!b.endOfText()) out.push_back(b.readChar());
  return out;
}

inline std::vector<std::string> readAllLines(JamMessageBase& b, std::uint16_t maxLen = 79) {
  std::vector<std::string> out;
  b.rewindText();
  while (!b.endOfText()) out.push_back(b.readLine(maxLen).str());
  return out;
}

// Lines of numbered text, n bytes in all.
inline std::string patternText(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; s.size() < n; ++i) {
    s += "line " + std::to_string(i) + " of the text";
    s.push_back(13);
  }
  s.resize(n);
  return s;
}

// A base made and opened for each test.
class JamWriteTest : public JamBaseTest {
 protected:
  void SetUp() override {
    JamBaseTest::SetUp();
    makeBase();
    openBase(b_);
  }
  JamMessageBase b_;
};

}  // namespace zeltrak::jamtest
