#include "support/fido_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zeltrak {
namespace {

TEST(FidoAddress, Format) {
  EXPECT_EQ(formatAddress({2, 345, 6, 0}), "2:345/6");
  EXPECT_EQ(formatAddress({2, 345, 6, 7}), "2:345/6.7");
  EXPECT_EQ(formatAddress({}), "0:0/0");
  EXPECT_EQ(formatAddress({65535, 65535, 65535, 65535}), "65535:65535/65535.65535");
}

TEST(FidoAddress, Parse) {
  const FidoAddress defaults{2, 999, 1, 5};
  struct Case {
    const char* text;
    FidoAddress want;
    bool ok;
  } cases[] = {
      {"2:345/6.7@fidonet", {2, 345, 6, 7}, true},
      {"2:345/6@fidonet.org", {2, 345, 6, 0}, true},
      {"345/6", {2, 345, 6, 0}, true},
      {"6", {2, 999, 6, 0}, true},
      {"", {2, 999, 1, 0}, true},
      {"   ", {2, 999, 1, 0}, true},
      {".7", {2, 999, 1, 7}, true},
      {"2 : 345 / 6", {2, 345, 6, 0}, true},
      {"  2:345/6.7  ", {2, 345, 6, 7}, true},
      {"2:34x/6", {2, 0, 6, 0}, false},
      {"2:345/6.x", {2, 345, 6, 0}, true},
      {":345/6", {0, 345, 6, 0}, false},
      {"2:345/", {2, 345, 1, 0}, true},
      {"2:345/70000", {2, 345, 4464, 0}, true},
      {"2:345/-1", {2, 345, 65535, 0}, true},
      {"x:345/6", {0, 345, 6, 0}, false},
      {"2:345/6x", {2, 345, 0, 0}, false},
      {"$2:$159/$A", {2, 345, 10, 0}, true},
      {"2:5020/1.2.3", {2, 5020, 1, 0}, true},  // the first "." splits: "2.3" is no number
      {"1:2:3/4", {1, 0, 4, 0}, false},         // "2:3" is no net
      {"@domain", {2, 999, 1, 0}, true},
      {"2:345/-$1", {2, 345, 65535, 0}, true},  // sign before the hex mark
      {"+2:345/+6", {2, 345, 6, 0}, true},
      {"2:345/6 7", {2, 345, 0, 0}, false},  // the whole text must be a number
      {"2:345/$", {2, 345, 0, 0}, false},
      {"2:-/6", {2, 0, 6, 0}, false},
      {"2:4294967296/6", {2, 0, 6, 0}, false},     // beyond 32 bits
      {"2:2147483647/6", {2, 65535, 6, 0}, true},  // low 16 bits of 7FFFFFFFh
      {"2:-2147483648/6", {2, 0, 6, 0}, true},
      {"2:345/6. 7 ", {2, 345, 6, 7}, true},
      {"2:345/6.", {2, 345, 6, 0}, true},  // an empty point is 0, no failure
      {"2:345/.7", {2, 345, 1, 7}, true},
      {"2:345/6.7@a:b/c", {2, 345, 6, 7}, true},  // separators after "@" are dropped
      {"2:345/$ff", {2, 345, 255, 0}, true},
  };
  for (const Case& c : cases) {
    FidoAddress got{9, 9, 9, 9};
    EXPECT_EQ(parseAddress(c.text, defaults, got), c.ok) << c.text;
    EXPECT_EQ(got, c.want) << c.text << " -> " << formatAddress(got).str();
  }
  // The value form ignores the flag but still fills in the address.
  EXPECT_EQ(parseAddress("2:34x/6", defaults), (FidoAddress{2, 0, 6, 0}));
}

TEST(FidoAddress, RoundTripWithAnyDefaults) {
  const FidoAddress addresses[] = {{2, 345, 6, 0}, {2, 345, 6, 7}, {1, 0, 0, 0}, {65535, 1, 2, 3}};
  const FidoAddress defaults[] = {{}, {2, 999, 1, 5}, {7, 7, 7, 7}};
  for (const FidoAddress& a : addresses) {
    for (const FidoAddress& d : defaults) {
      FidoAddress back;
      EXPECT_TRUE(parseAddress(formatAddress(a), d, back));
      EXPECT_EQ(back, a) << formatAddress(a).str();
    }
  }
}

TEST(FidoAddress, OutputMayBeTheDefaults) {
  FidoAddress a{2, 999, 1, 5};
  EXPECT_TRUE(parseAddress("6", a, a));
  EXPECT_EQ(a, (FidoAddress{2, 999, 6, 0}));
}

// A call's address as the mailer logged it: all of it a plain address.
TEST(FidoAddress, CallAddress) {
  struct Case {
    const char* text;
    bool ok;
    FidoAddress want;
  } cases[] = {
      {"2:5020/1042", true, {2, 5020, 1042, 0}},
      {"2:5020/1042.7", true, {2, 5020, 1042, 7}},
      {"2:5020/1042@fidonet", true, {2, 5020, 1042, 0}},
      {"2:5020/1042.0", true, {2, 5020, 1042, 0}},
      {"0:0/0", true, {0, 0, 0, 0}},
      {"65535:65535/65535.65535", true, {65535, 65535, 65535, 65535}},
      {"2:5020/65536", false, {}},
      {"2:5020/000001", false, {}},  // six digits
      {"5020/1042", false, {}},
      {"2:5020", false, {}},
      {"2:5020/", false, {}},
      {"2:5020/1042.", false, {}},
      {"2:5020/1042x", false, {}},
      {" 2:5020/1042", false, {}},
      {"2:5020/-1", false, {}},
      {"2:5020/1.2.3", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    FidoAddress got{9, 9, 9, 9};
    EXPECT_EQ(parseCallAddress(c.text, got), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(got, c.want) << c.text;
    }
  }
}

// IGNORE's masks against the addresses of calls: "*" is one whole number, and
// a mask without a point names the node alone.
TEST(AddressMask, MasksAgainstAddresses) {
  struct Case {
    const char* mask;
    const char* address;
    bool matches;
  } cases[] = {
      {"2:5020/1042", "2:5020/1042", true},
      {"2:5020/1042", "2:5020/1042.0", true},
      {"2:5020/1042", "2:5020/1042.1", false},  // a point is not its node
      {"2:5020/1042", "2:5020/1043", false},
      {"2:5020/1042", "1:5020/1042", false},
      {"2:5020/1042.3", "2:5020/1042.3", true},
      {"2:5020/1042.3", "2:5020/1042", false},
      {"2:5020/1042.0", "2:5020/1042", true},
      {"2:5020/1042.*", "2:5020/1042", true},
      {"2:5020/1042.*", "2:5020/1042.77", true},
      {"2:5020/1042.*", "2:5020/1043.1", false},
      {"2:5020/*", "2:5020/1", true},
      {"2:5020/*", "2:5020/65535", true},
      {"2:5020/*", "2:5020/1.5", false},  // nodes, not their points
      {"2:5020/*", "2:5021/1", false},
      {"2:5020/*.*", "2:5020/1.5", true},
      {"2:5020/*.*", "2:5020/1", true},
      {"2:*/*", "2:463/1", true},
      {"*:*/*.*", "7:1/2.3", true},
      {"*:5020/1", "1:5020/1", true},
      {"*:5020/1", "1:5021/1", false},
      {"2:*/1", "2:100/1", true},
      {"2:*/1", "2:100/2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mask) + " " + c.address);
    AddressMask m;
    ASSERT_TRUE(parseAddressMask(c.mask, m));
    FidoAddress a;
    ASSERT_TRUE(parseCallAddress(c.address, a));
    EXPECT_EQ(maskMatches(m, a), c.matches);
  }
}

TEST(AddressMask, WhatIsNoMask) {
  for (const char* bad : {"", "*", "2:5020", "2:5020/", "5020/1", "2:5020/1.", "2:5020/**",
                          "2:5020/1*", "2:5020/1.2.3", "2:5020/70000", "2:5020/1@fidonet",
                          "2:5020/-1", "2 :5020/1", "x:5020/1", "2:5020/1,"}) {
    AddressMask m;
    EXPECT_FALSE(parseAddressMask(bad, m)) << bad;
  }
  std::vector<AddressMask> masks;
  std::string bad;
  EXPECT_TRUE(parseAddressMasks("  2:5020/1\t2:5020/*.*  ", masks, bad));
  ASSERT_EQ(masks.size(), 2u);
  EXPECT_EQ(masks[0], (AddressMask{2, 5020, 1, 0}));
  EXPECT_EQ(masks[1], (AddressMask{2, 5020, AddressMask::kAny, AddressMask::kAny}));
  EXPECT_TRUE(parseAddressMasks("", masks, bad));
  EXPECT_FALSE(parseAddressMasks("2:5020/1 2:5020/x 2:5020/2", masks, bad));
  EXPECT_EQ(bad, "2:5020/x");
  EXPECT_EQ(masks.size(), 3u);  // what came before the bad word
}

}  // namespace
}  // namespace zeltrak
