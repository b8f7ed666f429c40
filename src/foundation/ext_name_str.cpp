/*
 * Converts a UTF-8 name to the locale's character set through iconv and stores the result in the
 * converter object. SetU8 asks the C library for the current character set on each call, so a
 * later locale change affects only names set afterwards. Failures are not reported: the input text
 * comes back instead.
 */
#include "foundation/ext_name_str.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace VxXML_931 {

namespace {

bool IsAscii(const std::string& s) {
  // Read as unsigned: where char is signed, bytes from 0x80 up would compare as negative.
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

bool IsUtf8CodeSet(const char* codeSet) {
  return codeSet != nullptr &&
         (strcasecmp(codeSet, "UTF-8") == 0 || strcasecmp(codeSet, "UTF8") == 0);
}

}  // namespace

std::string ConvertUtf8To(const std::string& utf8, const char* codeSet) {
  if (IsAscii(utf8) || codeSet == nullptr || *codeSet == '\0' || IsUtf8CodeSet(codeSet)) {
    return utf8;
  }
  iconv_t cd = ::iconv_open(codeSet, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return utf8;

  // No single-byte or multi-byte code page needs more than 4 bytes per input
  // byte, plus room for a closing shift sequence.
  std::vector<char> out(utf8.size() * 4 + 16);
  std::vector<char> in(utf8.begin(), utf8.end());
  char* inPtr = in.data();
  std::size_t inLeft = in.size();
  char* outPtr = out.data();
  std::size_t outLeft = out.size();
  std::size_t rc = ::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  // The call without input writes the closing shift sequence of a stateful encoding.
  bool ok = rc != static_cast<std::size_t>(-1) &&
            ::iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<std::size_t>(-1);
  ::iconv_close(cd);
  if (!ok) return utf8;
  return std::string(out.data(), static_cast<std::size_t>(outPtr - out.data()));
}

void ExtNameStr::SetU8(const std::string& utf8) {
  fCodePage = ConvertUtf8To(utf8, ::nl_langinfo(CODESET));
}

}  // namespace VxXML_931
