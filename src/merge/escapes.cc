// SPDX-License-Identifier: Apache-2.0
#include "merge/escapes.h"

#include <cstdint>
#include <cstring>

#include "common/render.h"

namespace uritally {
namespace {

// The length of the well-formed UTF-8 sequence of two to four bytes at the
// start of [p, end), whose first byte is at least 0x80; 0 when it is not.
size_t Utf8Length(const unsigned char* p, const unsigned char* end) {
  const unsigned char lead = p[0];
  // Each branch tests this signed distance before it looks at p[1] and beyond, so a sequence cut
  // short by the end of the text gives 0 and no byte past `end` is read.
  const ptrdiff_t available = end - p;
  const auto tail = [](unsigned char c) { return (c & 0xc0) == 0x80; };
  // C0 and C1 could only begin overlong forms and 80 to BF only continue a sequence, so none of
  // them is taken as a lead: "\xc0\xaf" gives 0 at both of its bytes.
  if (lead >= 0xc2 && lead <= 0xdf) return available >= 2 && tail(p[1]) ? 2 : 0;
  if (lead >= 0xe0 && lead <= 0xef) {
    // No overlong form after E0, no surrogate after ED.
    const unsigned char low = lead == 0xe0 ? 0xa0 : 0x80;
    const unsigned char high = lead == 0xed ? 0x9f : 0xbf;
    return available >= 3 && p[1] >= low && p[1] <= high && tail(p[2]) ? 3 : 0;
  }
  if (lead >= 0xf0 && lead <= 0xf4) {
    // No overlong form after F0, nothing above U+10FFFF after F4.
    const unsigned char low = lead == 0xf0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xf4 ? 0x8f : 0xbf;
    return available >= 4 && p[1] >= low && p[1] <= high && tail(p[2]) && tail(p[3]) ? 4 : 0;
  }
  return 0;
}

bool IsRaw(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

std::string_view Clean(std::string_view uri, std::string* scratch) {
  // Plain ASCII excludes '"' and '\\', so a URI that holds one goes on to the loop below, which
  // finds nothing raw in it and returns it unchanged.
  if (IsPlainAscii(uri)) return uri;
  const auto* p = reinterpret_cast<const unsigned char*>(uri.data());
  const auto* const end = p + uri.size();
  bool clean = true;
  // At a malformed byte n is 0 and q stays where it is; it is `clean` turning false that ends the
  // loop.
  for (const unsigned char* q = p; q != end && clean;) {
    if (*q < 0x80) {
      clean = !IsRaw(*q);
      ++q;
    } else {
      const size_t n = Utf8Length(q, end);
      clean = n != 0;
      q += n;
    }
  }
  // The result still views the caller's bytes and *scratch is untouched, so the result lives only
  // as long as `uri` does.
  if (clean) return uri;
  // As uritally's renderer writes them: the escapes of the control
  // characters, DEL and the bytes that do not begin a well-formed sequence.
  scratch->clear();
  // Here n is the number of bytes to copy as they are, and 0 means that one byte is to be escaped.
  // The scan then resumes at the very next byte, so that nothing valid is swallowed: E4 B8
  // followed by a space becomes \xe4\xb8 and the space is kept.
  for (const unsigned char* q = p; q != end;) {
    const size_t n = *q < 0x80 ? (IsRaw(*q) ? 0 : 1) : Utf8Length(q, end);
    if (n != 0) {
      scratch->append(reinterpret_cast<const char*>(q), n);
      q += n;
      continue;
    }
    AppendEscaped(std::string_view(reinterpret_cast<const char*>(q), 1), scratch);
    ++q;
  }
  return *scratch;
}

bool IsPlainCsv(std::string_view text) {
  const char* const p = text.data();
  const size_t n = text.size();
#if defined(__SSE2__)
  // Blocks of 16, the last one ending where the text ends, as IsPlainAscii
  // reads them.
  if (n >= 16) {
    const __m128i comma = _mm_set1_epi8(',');
    const auto dirty = [&](const char* at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      return NonPlain16(at) | static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, comma)));
    };
    // For 20 bytes the loop checks 0 to 15 and the return below checks 4 to 19. The overlap does
    // no harm, and no load passes the end of the text.
    for (size_t i = 0; i + 16 <= n; i += 16) {
      if (dirty(p + i) != 0) return false;
    }
    return dirty(p + n - 16) == 0;
  }
#endif
  return IsPlainAscii(text) && std::memchr(p, ',', n) == nullptr;
}

char* PutJsonString(char* p, std::string_view text) {
  *p++ = '"';
  if (IsPlainAscii(text)) {
    std::memcpy(p, text.data(), text.size());
    p += text.size();
  } else {
    // Looking at single bytes is enough: in well-formed UTF-8 each byte of a longer sequence is at
    // least 0x80, so none can be mistaken for a quote or a backslash.
    for (const char c : text) {
      if (c == '"' || c == '\\') *p++ = '\\';
      *p++ = c;
    }
  }
  *p++ = '"';
  return p;
}

// Needs room for 2 * size + 2 bytes, the case of a text made of quotes alone. As an example, a,"b
// is written as "a,""b".
char* PutCsvField(char* p, std::string_view text) {
  const bool quoted = std::memchr(text.data(), ',', text.size()) != nullptr ||
                      std::memchr(text.data(), '"', text.size()) != nullptr;
  if (!quoted) {
    std::memcpy(p, text.data(), text.size());
    return p + text.size();
  }
  *p++ = '"';
  for (const char c : text) {
    if (c == '"') *p++ = '"';
    *p++ = c;
  }
  *p++ = '"';
  return p;
}

char* PutHtmlText(char* p, std::string_view text) {
  for (const char c : text) {
    std::string_view reference;
    switch (c) {
      case '&':
        reference = "&amp;";
        break;
      case '<':
        reference = "&lt;";
        break;
      case '>':
        reference = "&gt;";
        break;
      case '"':
        reference = "&quot;";
        break;
      case '\'':
        reference = "&#39;";
        break;
      default:
        *p++ = c;
        continue;
    }
    std::memcpy(p, reference.data(), reference.size());
    p += reference.size();
  }
  return p;
}

// The digits come out lowest first and are then copied backwards. The loop runs once even for 0,
// which is therefore written as "0" and not as nothing.
char* PutDecimal(char* p, WideCount value) {
  char digits[kWideDigits];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  while (n > 0) *p++ = digits[--n];
  return p;
}

namespace {

// Grows the string by `room`, lets `put` write there and return its end, then cuts the string to
// that end. `room` must cover the longest result, since `put` checks no bound. The pointer is
// taken after the resize, which may move the buffer; for the same reason the text being written
// must not be a view into *out.
template <typename Put>
void AppendWith(size_t room, std::string* out, Put put) {
  const size_t size = out->size();
  out->resize(size + room);
  char* const begin = out->data();
  out->resize(static_cast<size_t>(put(begin + size) - begin));
}

}  // namespace

void AppendJsonString(std::string_view text, std::string* out) {
  AppendWith(2 * text.size() + 2, out, [&](char* p) { return PutJsonString(p, text); });
}

void AppendHtmlText(std::string_view text, std::string* out) {
  // Six is the length of "&quot;", the longest reference that PutHtmlText writes for one byte.
  AppendWith(6 * text.size(), out, [&](char* p) { return PutHtmlText(p, text); });
}

void AppendDecimal(WideCount value, std::string* out) {
  AppendWith(kWideDigits, out, [&](char* p) { return PutDecimal(p, value); });
}

}  // namespace uritally
