// Bounded text builder and its formatter.
#include "engine/api/string_builder.h"

#include <stdarg.h>
#include <string.h>

namespace {

enum Length { kNone, kLong, kLongLong, kShort, kChar };

struct Conversion {
  bool space, alt, plus, left, zero;
  int width;
};

// Writes the pieces of one converted value (leading spaces, sign, prefix,
// zeros, digits, trailing spaces), or fails when they and the zero byte behind
// them do not fit.
bool emit(kel_vc_StringBuilder* b, int leadSpaces, char sign, int zeros, const char* prefix, const char* digits,
          int digitCount, int trailSpaces) {
  size_t prefixLength = strlen(prefix);
  size_t total = (size_t)leadSpaces + (sign ? 1 : 0) + (size_t)zeros + prefixLength + (size_t)digitCount +
                 (size_t)trailSpaces;
  if ((size_t)(b->limit - b->end) < total + 1) return false;
  char* p = b->end;
  memset(p, ' ', (size_t)leadSpaces);
  p += leadSpaces;
  if (sign) *p++ = sign;
  memcpy(p, prefix, prefixLength);
  p += prefixLength;
  memset(p, '0', (size_t)zeros);
  p += zeros;
  memcpy(p, digits, (size_t)digitCount);
  p += digitCount;
  memset(p, ' ', (size_t)trailSpaces);
  p += trailSpaces;
  b->end = p;
  *p = 0;
  return true;
}

// Digits of value in the base, most significant first; returns their count.
int toDigits(uint64_t value, unsigned base, bool upper, char* out) {
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char reversed[24];
  int n = 0;
  do {
    reversed[n++] = set[value % base];
    value /= base;
  } while (value != 0);
  for (int i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
  return n;
}

int gapOf(int width, int used) { return width > used ? width - used : 0; }

}  // namespace

extern "C" {

void kel_vc_StringBuilder_init(kel_vc_StringBuilder* builder, char* buffer, int32_t size) {
  builder->start = buffer;
  builder->end = buffer;
  builder->limit = buffer + size;
  buffer[0] = 0;
}

void kel_vc_StringBuilder_reset(kel_vc_StringBuilder* builder) {
  builder->end = builder->start;
  builder->start[0] = 0;
}

kel_vc_StringBuilder* kel_vc_StringBuilder_destroy(kel_vc_StringBuilder* builder) { return builder; }

kel_com_Status kel_vc_StringBuilder_appendFormat(kel_vc_StringBuilder* b, const char* format, ...) {
  if (b == nullptr || b->start == nullptr || format == nullptr) return KEL_COM_ERROR_BAD_ARGUMENT;
  char* const saved = b->end;
  kel_com_Status status = KEL_COM_OK;
  va_list args;
  va_start(args, format);
  const char* f = format;
  while (*f != 0 && status == KEL_COM_OK) {
    if (*f != '%' || f[1] == '%') {
      if (b->end + 1 >= b->limit) {
        status = KEL_COM_ERROR_UNSUPPORTED;
        break;
      }
      *b->end++ = *f;
      f += (*f == '%') ? 2 : 1;
      continue;
    }
    ++f;
    Conversion s = {false, false, false, false, false, 0};
    for (;; ++f) {
      if (*f == ' ') s.space = true;
      else if (*f == '#') s.alt = true;
      else if (*f == '+') s.plus = true;
      else if (*f == '-') s.left = true;
      else if (*f == '0') s.zero = true;
      else break;
    }
    if (s.zero && s.left) s.zero = false;
    if (s.space && s.plus) s.space = false;
    while (*f >= '0' && *f <= '9') {
      if (s.width < 100000) s.width = s.width * 10 + (*f - '0');
      ++f;
    }
    if (*f == '.') {
      ++f;
      while (*f >= '0' && *f <= '9') ++f;
    }
    Length length = kNone;
    if (f[0] == 'l' && f[1] == 'l') {
      length = kLongLong;
      f += 2;
    } else if (f[0] == 'l') {
      length = kLong;
      f += 1;
    } else if (f[0] == 'h' && f[1] == 'h') {
      length = kChar;
      f += 2;
    } else if (f[0] == 'h') {
      length = kShort;
      f += 1;
    }
    const char conversion = *f;
    if (conversion != 0) ++f;
    char digits[24];
    switch (conversion) {
      case 'd':
      case 'i': {
        int64_t v;
        switch (length) {
          case kLongLong: v = va_arg(args, long long); break;
          case kLong: v = (int32_t)va_arg(args, long); break;  // 32 bits, as on the phone
          case kShort: v = (int16_t)va_arg(args, int); break;
          case kChar: v = (int8_t)va_arg(args, int); break;
          default: v = va_arg(args, int); break;
        }
        uint64_t magnitude = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
        char sign = v < 0 ? '-' : s.plus ? '+' : s.space ? ' ' : 0;
        int n = toDigits(magnitude, 10, false, digits);
        int gap = gapOf(s.width, n + (sign ? 1 : 0));
        bool ok = s.zero   ? emit(b, 0, sign, gap, "", digits, n, 0)
                  : s.left ? emit(b, 0, sign, 0, "", digits, n, gap)
                           : emit(b, gap, sign, 0, "", digits, n, 0);
        if (!ok) status = KEL_COM_ERROR_UNSUPPORTED;
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X':
      case 'p': {
        uint64_t v;
        if (conversion == 'p') {
          if (length != kNone && length != kLong) {
            status = KEL_COM_ERROR_BAD_ARGUMENT;
            break;
          }
          v = (uint64_t)(uintptr_t)va_arg(args, void*);
        } else {
          switch (length) {
            case kLongLong: v = va_arg(args, unsigned long long); break;
            case kLong: v = (uint32_t)va_arg(args, unsigned long); break;
            case kShort: v = (uint16_t)va_arg(args, unsigned); break;
            case kChar: v = (uint8_t)va_arg(args, unsigned); break;
            default: v = va_arg(args, unsigned); break;
          }
        }
        bool ok;
        if (conversion == 'u') {
          int n = toDigits(v, 10, false, digits);
          int gap = gapOf(s.width, n);
          ok = s.zero   ? emit(b, 0, 0, gap, "", digits, n, 0)
               : s.left ? emit(b, 0, 0, 0, "", digits, n, gap)
                        : emit(b, gap, 0, 0, "", digits, n, 0);
        } else if (conversion == 'o') {
          int n = toDigits(v, 8, false, digits);
          const char* prefix = (s.alt && v != 0) ? "0" : "";
          ok = emit(b, 0, 0, gapOf(s.width, n + (int)strlen(prefix)), prefix, digits, n, 0);
        } else {
          bool upper = conversion == 'X';
          bool alt = s.alt || conversion == 'p';
          int n = toDigits(v, 16, upper, digits);
          const char* prefix = alt ? (upper ? "0X" : "0x") : "";
          ok = emit(b, 0, 0, gapOf(s.width, n + (int)strlen(prefix)), prefix, digits, n, 0);
        }
        if (!ok) status = KEL_COM_ERROR_UNSUPPORTED;
        break;
      }
      case 's':
      case 'c': {
        if (length != kNone && length != kChar) {
          status = KEL_COM_ERROR_BAD_ARGUMENT;
          break;
        }
        const char* text;
        char one[1];
        int n;
        if (conversion == 's') {
          text = va_arg(args, const char*);
          if (text == nullptr) {
            status = KEL_COM_ERROR_BAD_ARGUMENT;
            break;
          }
          size_t full = strlen(text);
          if (full > (size_t)(b->limit - b->end)) {  // cannot fit: avoid an int overflow below
            status = KEL_COM_ERROR_UNSUPPORTED;
            break;
          }
          n = (int)full;
        } else {
          one[0] = (char)va_arg(args, int);
          if (one[0] == 0) {
            status = KEL_COM_ERROR_BAD_ARGUMENT;
            break;
          }
          text = one;
          n = 1;
        }
        int gap = gapOf(s.width, n);
        bool ok = s.left ? emit(b, 0, 0, 0, "", text, n, gap) : emit(b, gap, 0, 0, "", text, n, 0);
        if (!ok) status = KEL_COM_ERROR_UNSUPPORTED;
        break;
      }
      default:
        status = KEL_COM_ERROR_BAD_ARGUMENT;
        break;
    }
  }
  va_end(args);
  if (status != KEL_COM_OK) b->end = saved;
  *b->end = 0;
  return status;
}

void kel_vc_String_erase(char** string, int32_t first, int32_t end) {
  if (string == nullptr || *string == nullptr) return;
  char* s = *string;
  int32_t length = (int32_t)strlen(s);
  if (first < 0) first = 0;
  if (end > length) end = length;
  if (first >= end) return;
  memmove(s + first, s + end, (size_t)(length - end) + 1);
}

int32_t kel_vc_String_length(char** string) {
  if (string == nullptr || *string == nullptr) return 0;
  return (int32_t)strlen(*string);
}

int32_t kel_vc_String_countLines(const kel_vc_StringBuilder* text) {
  if (text == nullptr || text->end <= text->start) return 1;
  int32_t lines = 1;
  for (const char* p = text->start; p < text->end; ++p) lines += (*p == '\n');
  return lines;
}

int32_t kel_vc_String_lineOffset(char** string, int32_t n) {
  if (n <= 0 || string == nullptr || *string == nullptr || (*string)[0] == 0) return n == 0 ? 0 : -1;
  const char* s = *string;
  for (int32_t i = 0; s[i] != 0; ++i) {
    if (s[i] == '\n' && --n == 0) return i + 1;
  }
  return -1;
}

}  // extern "C"
