// The bounded string builder and its formatter: decimal, character and string
// conversions against the C library's snprintf, hexadecimal and octal against
// their documented zero-filled form, and the bounds and failures.
#include <gtest/gtest.h>
#include <stdio.h>

#include <functional>
#include <string>

#include "engine/api/string_builder.h"

// Several formats below are deliberately outside what C accepts.
#pragma GCC diagnostic ignored "-Wformat"
// GCC's own check of what a format writes; clang has none of that name.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wformat-overflow"
#endif

namespace {

constexpr uint32_t kOk = 0, kBadArgument = 0x80000001u, kNoRoom = 0x80000010u;

std::string text(const kel_vc_StringBuilder& b) { return std::string(b.start, (size_t)(b.end - b.start)); }

}  // namespace

// Where the formatter agrees with C, the C library is the oracle.
TEST(StringBuilder, DecimalCharacterAndStringMatchTheCLibrary) {
  char buffer[256];
  kel_vc_StringBuilder b;
  char expected[256];
#define CHECK_LIKE_C(fmt, ...)                                             \
  do {                                                                     \
    kel_vc_StringBuilder_init(&b, buffer, sizeof buffer);                  \
    ASSERT_EQ(kOk, kel_vc_StringBuilder_appendFormat(&b, fmt, __VA_ARGS__)) << fmt; \
    snprintf(expected, sizeof expected, fmt, __VA_ARGS__);                 \
    EXPECT_EQ(std::string(expected), text(b)) << fmt;                      \
    EXPECT_EQ(0, *b.end);                                                  \
  } while (0)
  CHECK_LIKE_C("%5d", -42);
  CHECK_LIKE_C("%-5d|", -42);
  CHECK_LIKE_C("%05d", -42);
  CHECK_LIKE_C("%+d %+d % d", 7, -7, 7);
  CHECK_LIKE_C("%+ d", 7);  // the space is dropped next to +
  CHECK_LIKE_C("%-05d|", 3);  // 0 is dropped next to -
  CHECK_LIKE_C("%i %d", 0, -2147483647 - 1);
  CHECK_LIKE_C("%lld %lld", -5LL, -9223372036854775807LL - 1);
  CHECK_LIKE_C("%u %lu %llu", 4294967295u, 4294967295ul, 18446744073709551615ull);
  CHECK_LIKE_C("%hd %hhd %hu %hhu", 70000, 300, 70000, 300);
  CHECK_LIKE_C("%08u|%-8u|%8u", 12u, 12u, 12u);
  CHECK_LIKE_C("[%c][%3c][%-3c]", 'a', 'b', 'c');
  CHECK_LIKE_C("[%s][%8s][%-8s][%hhs]", "x", "abc", "abc", "hh");
  CHECK_LIKE_C("100%% %s", "done");
#undef CHECK_LIKE_C
}

// Where the formatter has its own rules: hexadecimal and octal fill the width
// with zeros after the prefix, and %#x of 0 keeps its prefix.
TEST(StringBuilder, HexadecimalAndOctalForms) {
  struct Case {
    const char* format;
    unsigned value;
    const char* expected;
  };
  const Case cases[] = {
      {"%8x", 31, "0000001f"},   {"%08x", 31, "0000001f"}, {"%-8x", 31, "0000001f"},
      {"%X", 0xBEEF, "BEEF"},    {"%#x", 0, "0x0"},        {"%#X", 255, "0XFF"},
      {"%#8x", 31, "0x00001f"},  {"%o", 8, "10"},          {"%#o", 8, "010"},
      {"%#o", 0, "0"},           {"%5o", 8, "00010"},      {"%hx", 0x12345, "2345"},
      {"%hhx", 0x1ff, "ff"},     {"%x", 0, "0"},
  };
  char buffer[64];
  kel_vc_StringBuilder b;
  for (const Case& c : cases) {
    kel_vc_StringBuilder_init(&b, buffer, sizeof buffer);
    EXPECT_EQ(kOk, kel_vc_StringBuilder_appendFormat(&b, c.format, c.value)) << c.format;
    EXPECT_EQ(std::string(c.expected), text(b)) << c.format;
  }
  kel_vc_StringBuilder_init(&b, buffer, sizeof buffer);
  EXPECT_EQ(kOk, kel_vc_StringBuilder_appendFormat(&b, "%p", (void*)0x1234));
  EXPECT_EQ("0x1234", text(b));
  // A precision is read and has no effect.
  kel_vc_StringBuilder_init(&b, buffer, sizeof buffer);
  EXPECT_EQ(kOk, kel_vc_StringBuilder_appendFormat(&b, "%.3d|%6.2x", 5, 31u));
  EXPECT_EQ("5|00001f", text(b));
}

// A failed append, for lack of room or an unsupported conversion, leaves the
// text exactly as it was.
TEST(StringBuilder, FailedAppendsLeaveTheTextUnchanged) {
  char buffer[16];
  kel_vc_StringBuilder b;
  kel_vc_StringBuilder_init(&b, buffer, sizeof buffer);
  EXPECT_EQ(kOk, kel_vc_StringBuilder_appendFormat(&b, "%s", "0123456789abcde"));  // 15 characters fit
  EXPECT_EQ(kNoRoom, kel_vc_StringBuilder_appendFormat(&b, "f"));
  EXPECT_EQ("0123456789abcde", text(b));

  kel_vc_StringBuilder_init(&b, buffer, sizeof buffer);
  EXPECT_EQ(kOk, kel_vc_StringBuilder_appendFormat(&b, "abc"));
  struct Case {
    const char* name;
    uint32_t status;
    std::function<uint32_t()> append;
  };
  const Case cases[] = {
      {"float", kBadArgument, [&] { return kel_vc_StringBuilder_appendFormat(&b, "x%.3f", 1.5); }},
      {"zero character", kBadArgument, [&] { return kel_vc_StringBuilder_appendFormat(&b, "x%c", 0); }},
      {"null string", kBadArgument, [&] { return kel_vc_StringBuilder_appendFormat(&b, "x%s", (const char*)nullptr); }},
      {"long string", kBadArgument, [&] { return kel_vc_StringBuilder_appendFormat(&b, "x%ls", L"w"); }},
      {"long long pointer", kBadArgument, [&] { return kel_vc_StringBuilder_appendFormat(&b, "x%llp", (void*)&b); }},
      {"number that does not fit", kNoRoom, [&] { return kel_vc_StringBuilder_appendFormat(&b, "%13d", 1); }},
      {"text that does not fit", kNoRoom, [&] { return kel_vc_StringBuilder_appendFormat(&b, "0123456789ab%d", 1); }},
      {"string that does not fit", kNoRoom,
       [&] { return kel_vc_StringBuilder_appendFormat(&b, "%s", "a string far longer than the buffer"); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.status, c.append()) << c.name;
    EXPECT_EQ("abc", text(b)) << c.name;
    EXPECT_EQ(0, buffer[3]) << c.name;
  }
  // Exactly filling the buffer still works.
  EXPECT_EQ(kOk, kel_vc_StringBuilder_appendFormat(&b, "%12d", 1));
  EXPECT_EQ(15, (int)(b.end - b.start));
  kel_vc_StringBuilder_reset(&b);
  EXPECT_EQ("", text(b));
  EXPECT_EQ(&b, kel_vc_StringBuilder_destroy(&b));
}

TEST(StringBuilder, TextHelpers) {
  char storage[] = "line one\nline two\n\nend";
  char* s = storage;
  EXPECT_EQ(22, kel_vc_String_length(&s));
  EXPECT_EQ(0, kel_vc_String_lineOffset(&s, 0));
  EXPECT_EQ(9, kel_vc_String_lineOffset(&s, 1));
  EXPECT_EQ(19, kel_vc_String_lineOffset(&s, 3));
  EXPECT_EQ(-1, kel_vc_String_lineOffset(&s, 4));
  EXPECT_EQ(-1, kel_vc_String_lineOffset(&s, -1));
  kel_vc_StringBuilder b = {storage, storage + 22, storage + 23};
  EXPECT_EQ(4, kel_vc_String_countLines(&b));
  b.end = b.start;
  EXPECT_EQ(1, kel_vc_String_countLines(&b));

  kel_vc_String_erase(&s, 4, 9);  // " one\n"
  EXPECT_STREQ("lineline two\n\nend", storage);
  kel_vc_String_erase(&s, -3, 4);
  EXPECT_STREQ("line two\n\nend", storage);
  kel_vc_String_erase(&s, 10, 100);
  EXPECT_STREQ("line two\n\n", storage);
  kel_vc_String_erase(&s, 5, 5);
  EXPECT_STREQ("line two\n\n", storage);
}
