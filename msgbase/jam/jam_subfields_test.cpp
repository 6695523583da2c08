/*
 * Checks the subfield functions on bytes in memory, with no message base behind them. The walk is
 * run over a well-formed area and over damaged copies of it, and appending is checked against the
 * same bytes, so reader and writer are held to one layout. The kludge tables then cover both
 * directions: a control line to its subfield, and a subfield to the line and place it shows at.
 */
#include "jam_subfields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jam_records.h"

namespace zeltrak {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Owns its bytes, unlike JamSubfield, so results can be compared without regard to the area's
// lifetime. hiId is left out, so these tests do not check it.
struct Seen {
  std::uint16_t loId;
  std::string data;
  friend bool operator==(const Seen&, const Seen&) = default;
};

// Collects subfields until the walk ends. A normal end and an end at a damaged length look the
// same here; the number of entries tells them apart.
std::vector<Seen> walk(const Bytes& area, std::uint64_t declared) {
  std::vector<Seen> out;
  JamSubfieldWalk w(area.data(), area.size(), declared);
  JamSubfield s;
  while (w.next(s)) out.push_back({s.loId, std::string(s.data)});
  return out;
}

// Two subfields: receiver "Al" (3) and an unknown kind 2999 with hiId set.
const Bytes kTwo = {
    0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 'A', 'l',             // 10 bytes
    0xB7, 0x0B, 0x07, 0x00, 0x03, 0x00, 0x00, 0x00, 'x', 'y', 'z',        // 11 bytes
};

TEST(JamSubfieldWalk, GivesOnlySubfieldsWhollyInsideWhatWasReadAndDeclared) {
  struct Case {
    const char* what;
    Bytes area;
    std::uint64_t declared;
    std::vector<Seen> want;
  };
  Bytes overrun = kTwo;
  // Byte 14 is the low byte of the second datLen: the record starts at 10 and the length lies 4
  // bytes in. Its data starts at 18, so 3 bytes remain of 21 and a length of 4 is too long, even
  // with 22 declared.
  overrun[14] = 0x04;  // the second's datLen runs one past the area
  Bytes huge = kTwo;
  huge[4] = 0xFF, huge[5] = 0xFF, huge[6] = 0xFF, huge[7] = 0xFF;  // datLen 0FFFFFFFFh
  // The walk ends at the smaller of the declared and the read size. With 20 declared, the second
  // subfield has 2 bytes left for its 3 and is dropped whole, not shortened. With 15 bytes read,
  // its 8-byte header would end at 18, so it is not decoded at all.
  const Case cases[] = {
      {"both", kTwo, 21, {{3, "Al"}, {2999, "xyz"}}},
      {"subfieldLen stops before the second", kTwo, 20, {{3, "Al"}}},
      {"subfieldLen claims more than was read", kTwo, 4000, {{3, "Al"}, {2999, "xyz"}}},
      {"a datLen running past the area ends the walk", overrun, 22, {{3, "Al"}}},
      {"a datLen that would wrap around", huge, 21, {}},
      {"a subfield header cut short", Bytes(kTwo.begin(), kTwo.begin() + 15), 21, {{3, "Al"}}},
      {"nothing declared", kTwo, 0, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(walk(c.area, c.declared), c.want) << c.what;
  }
}

TEST(JamSubfieldWalk, AppendWritesTheRecordAndStopsShortOfCapacity) {
  Bytes area(30, 0xEE);
  std::uint32_t used = 0;
  ASSERT_TRUE(appendJamSubfield(area.data(), area.size(), used, 3, "Al"));
  EXPECT_EQ(used, 10u);
  EXPECT_EQ(Bytes(area.begin(), area.begin() + 10), Bytes(kTwo.begin(), kTwo.begin() + 10));
  // 10 + 8 + 12 = 30 is not below the capacity of 30: dropped, nothing written.
  EXPECT_FALSE(appendJamSubfield(area.data(), area.size(), used, 6, "twelve bytes"));
  EXPECT_EQ(used, 10u);
  // The filler byte 0xEE is still in place, so the refused append did not write even its header.
  EXPECT_EQ(area[10], 0xEE);
  EXPECT_TRUE(appendJamSubfield(area.data(), area.size(), used, 6, "eleven byte"));
  // 10 + 8 + 11 = 29, the largest total that an area of 30 takes.
  EXPECT_EQ(used, 29u);
}

TEST(JamKludges, EachControlLineBecomesItsSubfield) {
  struct Case {
    const char* line;
    bool stored;
    std::uint16_t loId;
    const char* value;
  };
  // The expected loId also fixes the two flags: the loop wants isMsgId for 4 and isReply for 5,
  // and neither for other kinds. Where nothing is stored, the last two columns are not looked at.
  const Case cases[] = {
      {"\x01MSGID: 2:5020/1 12345678", true, 4, "2:5020/1 12345678"},
      {"\x01MSGID:2:5020/1 12345678", true, 4, "2:5020/1 12345678"},
      {"\x01REPLY: 2:5020/1 12345678", true, 5, "2:5020/1 12345678"},
      {"\x01REPLY:2:5020/1 12345678", true, 5, "2:5020/1 12345678"},  // keeps its zone
      {"\x01REPLY::  2:5020/1 x  ", true, 5, "2:5020/1 x"},
      {"\x01PID: Zeltrak 1.0 ", true, 7, "Zeltrak 1.0"},
      {"\x01PATH: 5020/1 5020/2", true, 2002, "5020/1 5020/2"},
      {"\x01INTL 2:5020/2 2:5020/1", false, 0, ""},
      {"\x01TOPT 3", false, 0, ""},
      {"\x01" "FMPT 1", false, 0, ""},
      {"\x01" "CHRS: CP866 2 ", true, 2000, "CHRS: CP866 2"},
      {"  no mark ", true, 2000, "no mark"},
      {"\x01pid: x", true, 2000, "pid: x"},  // keywords are case-sensitive
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto k = jamSubfieldOfKludge(Text(c.line));
    ASSERT_EQ(k.has_value(), c.stored);
    if (!k) continue;
    EXPECT_EQ(k->loId, c.loId);
    EXPECT_EQ(k->value, c.value);
    EXPECT_EQ(k->isMsgId, c.loId == 4);
    EXPECT_EQ(k->isReply, c.loId == 5);
  }
  // The PID value is cut to 40 characters, MSGID and REPLY to 100.
  EXPECT_EQ(jamSubfieldOfKludge(Text("\x01PID: " + std::string(60, 'p')))->value.size(), 40u);
  // 200 characters go in without the keyword, so the cut is seen to count the value alone.
  EXPECT_EQ(jamSubfieldOfKludge(Text("\x01MSGID: " + std::string(200, 'm')))->value.size(), 100u);
}

TEST(JamKludges, EachSubfieldKindShowsAsAReaderShowsIt) {
  struct Case {
    std::uint16_t loId;
    const char* data;
    JamLinePlace place;
    const char* line;
  };
  const Case cases[] = {
      {4, "2:5020/1 1", JamLinePlace::kHead, "\x01MSGID: 2:5020/1 1"},
      {5, "2:5020/2 2", JamLinePlace::kHead, "\x01REPLY: 2:5020/2 2"},
      {7, "Zeltrak", JamLinePlace::kHead, "\x01PID: Zeltrak"},
      {8, "2:5020/1 @20260101", JamLinePlace::kHead, "\x01Via 2:5020/1 @20260101"},
      {2000, "CHRS: CP866 2", JamLinePlace::kHead, "\x01" "CHRS: CP866 2"},
      {2001, "5020/1 2", JamLinePlace::kTail, "SEEN-BY: 5020/1 2"},
      {2002, "5020/1", JamLinePlace::kTail, "\x01PATH: 5020/1"},
      {2003, "DIR", JamLinePlace::kHead, "\x01" "FLAGS: DIR"},
      {2004, "0300", JamLinePlace::kHead, "\x01TZUTC: 0300"},
      {1000, "a\rb\x02", JamLinePlace::kHead, "\x01" "1000: a b."},  // no name: number, bytes
      {13, "files", JamLinePlace::kHead, "\x01" "13: files"},
      {2000, "two\rlines", JamLinePlace::kHead, "\x01two lines"},
      {3, "All", JamLinePlace::kNone, nullptr},
      {0, "2:5020/1", JamLinePlace::kNone, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loId);
    EXPECT_EQ(jamLinePlace(c.loId), c.place);
    // Kinds shown as header fields have no line in the table, so for them the place alone is
    // checked.
    if (c.line) {
      EXPECT_EQ(jamSubfieldLine({c.loId, 0, c.data}), c.line);
    }
  }
}

}  // namespace
}  // namespace zeltrak
