// Conversion of a file or directory name from UTF-8 to the process's code page
// (the character set of the current LC_CTYPE locale). A UTF-8 locale, or a
// name of plain ASCII, needs no conversion. A name that the code page cannot
// represent is kept in UTF-8: on this platform names are byte strings, and a
// UTF-8 name still reaches the same directory the host meant.
#ifndef CARTREE_FOUNDATION_EXT_NAME_STR_H
#define CARTREE_FOUNDATION_EXT_NAME_STR_H

#include <string>

namespace VxXML_931 {

class ExtNameStr {
 public:
  ExtNameStr() = default;
  ~ExtNameStr() = default;
  ExtNameStr(const ExtNameStr&) = delete;
  ExtNameStr& operator=(const ExtNameStr&) = delete;

  void SetU8(const std::string& utf8);
  // The name set last, in the code page; valid until the converter is
  // destroyed or given another name.
  const std::string& GetCP() const { return fCodePage; }

 private:
  std::string fCodePage;
};

// The converter's core, with the target character set named: the converted
// text, or the UTF-8 text itself when conversion is not possible.
std::string ConvertUtf8To(const std::string& utf8, const char* codeSet);

}  // namespace VxXML_931

#endif
