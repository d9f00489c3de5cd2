/*
 * Finds whitespace in UTF-8 text by comparing bytes, and trims it from both ends. space_at gives a
 * length in bytes, so that callers can step over characters of one to three bytes, and strip uses
 * it in both directions.
 */
#include "packaging/text.hpp"

namespace dorvy::packaging::detail {

size_t space_at(std::string_view s, size_t pos) {
  if (pos >= s.size()) return 0;
  auto c = static_cast<unsigned char>(s[pos]);
  if (c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f)) return 1;
  // The bounds tests come before each further byte is read, so a character cut off by the end of
  // the text is no whitespace.
  if (c < 0x80 || pos + 1 >= s.size()) return 0;
  auto c1 = static_cast<unsigned char>(s[pos + 1]);
  if (c == 0xc2) return (c1 == 0x85 || c1 == 0xa0) ? 2 : 0;
  if (pos + 2 >= s.size()) return 0;
  auto c2 = static_cast<unsigned char>(s[pos + 2]);
  if (c == 0xe1 && c1 == 0x9a && c2 == 0x80) return 3;  // U+1680
  if (c == 0xe2 && c1 == 0x80 &&
      (c2 <= 0x8a || c2 == 0xa8 || c2 == 0xa9 || c2 == 0xaf))  // U+2000..200A, 2028, 2029, 202F
    return 3;
  if (c == 0xe2 && c1 == 0x81 && c2 == 0x9f) return 3;  // U+205F
  if (c == 0xe3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
  return 0;
}

std::string_view strip(std::string_view s) {
  size_t begin = 0;
  while (size_t n = space_at(s, begin)) begin += n;
  size_t end = s.size();
  while (end > begin) {
    // Step back over one character and test it.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80) --start;
    size_t n = space_at(s, start);
    // The whitespace must fill the whole stretch up to `end`. A blank followed by a stray
    // continuation byte gives 1 for a stretch of 2 and is kept.
    if (n == 0 || start + n != end) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace dorvy::packaging::detail
