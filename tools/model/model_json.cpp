#include "model_json.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace cartree_model {
namespace detail {

namespace {

// Reads a document's events without building it: stops at a nesting deeper
// than kMaxNesting and at the first error, and says which.
class Screen : public Json::json_sax_t {
 public:
  explicit Screen(const std::string& text) : fText(text) {}

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool key(string_t&) override { return true; }
  bool start_object(std::size_t) override { return Open(); }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::json::exception& e) override {
    // 406: a number beyond the largest double; `position` is just past it.
    if (e.id == 406) {
      const std::size_t start = position - std::min(position, token.size());
      fProblem = "the document holds a number out of range (" +
                 (token.size() > 40 ? token.substr(0, 40) + "..." : token) + " " + At(start) + ")";
    } else {
      fProblem = "the file is no JSON document (" + WithoutPrefix(e.what()) + ")";
    }
    return false;
  }

  const std::string& Problem() const { return fProblem; }

 private:
  bool Open() {
    if (++fDepth <= kMaxNesting) return true;
    fProblem = "the document nests" + TooDeep(kMaxNesting);
    return false;
  }
  bool Close() {
    --fDepth;
    return true;
  }
  // "at line L, column C" of the byte at `offset` (both from 1).
  std::string At(std::size_t offset) const {
    offset = std::min(offset, fText.size());
    std::size_t line = 1;
    std::size_t start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
      if (fText[i] == '\n') {
        ++line;
        start = i + 1;
      }
    }
    return "at line " + std::to_string(line) + ", column " + std::to_string(offset - start + 1);
  }

  const std::string& fText;
  int fDepth = 0;
  std::string fProblem = "the file is no JSON document";
};

}  // namespace

const char* LevelName(int level) {
  switch (level) {
    case kNominal:
      return "nominal";
    case kOrdinal:
      return "ordinal";
    default:
      return "continuous";
  }
}

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  throw ModelError((where.empty() ? std::string("the document") : where) + " " + what);
}

// The readers of one JSON value each: `where` is its path in the document.
const Json& Member(const Json& object, const char* key, const std::string& where) {
  if (!object.is_object()) Fail(where, "is not an object");
  auto found = object.find(key);
  if (found == object.end()) Fail(where, std::string("lacks \"") + key + "\"");
  return *found;
}

std::string Path(const std::string& where, const char* key) {
  return where.empty() ? std::string(key) : where + "." + key;
}

std::string Path(const std::string& where, std::size_t index) {
  return where + "[" + std::to_string(index) + "]";
}

// Whether arrays and objects nest more than `limit` levels deep in `value`
// (the value itself is level 1), found without recursion.
bool NestsDeeperThan(const Json& value, int limit) {
  std::vector<std::pair<const Json*, int>> open{{&value, 1}};
  while (!open.empty()) {
    const Json* at = open.back().first;
    const int level = open.back().second;
    open.pop_back();
    if (!at->is_structured()) continue;
    if (level > limit) return true;
    for (const Json& inner : *at) open.emplace_back(&inner, level + 1);
  }
  return false;
}

// What follows "nest" in the message about a document that nests too deep.
std::string TooDeep(int limit) {
  return " arrays and objects more than " + std::to_string(limit) +
         " levels deep, which no model does";
}

double ReadNumber(const Json& value, const std::string& where) {
  if (!value.is_number()) Fail(where, "is not a number");
  double number = value.get<double>();
  if (!std::isfinite(number)) Fail(where, "is not a finite number");
  return number;
}

int ReadInt(const Json& value, const std::string& where) {
  if (!value.is_number_integer()) Fail(where, "is not a whole number");
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
      Fail(where, "is out of range");
    }
    return static_cast<int>(value.get<std::uint64_t>());
  }
  std::int64_t number = value.get<std::int64_t>();
  if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) {
    Fail(where, "is out of range");
  }
  return static_cast<int>(number);
}

const Json& ReadArray(const Json& value, const std::string& where) {
  if (!value.is_array()) Fail(where, "is not an array");
  return value;
}

std::string ReadString(const Json& value, const std::string& where) {
  if (!value.is_string()) Fail(where, "is not a string");
  return value.get<std::string>();
}

std::vector<double> ReadNumbers(const Json& value, const std::string& where) {
  std::vector<double> out;
  for (std::size_t i = 0; i < ReadArray(value, where).size(); ++i) {
    out.push_back(ReadNumber(value[i], Path(where, i)));
  }
  return out;
}

std::vector<int> ReadInts(const Json& value, const std::string& where) {
  std::vector<int> out;
  for (std::size_t i = 0; i < ReadArray(value, where).size(); ++i) {
    out.push_back(ReadInt(value[i], Path(where, i)));
  }
  return out;
}

std::vector<std::string> ReadStrings(const Json& value, const std::string& where) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < ReadArray(value, where).size(); ++i) {
    out.push_back(ReadString(value[i], Path(where, i)));
  }
  return out;
}

// Texts are the data's bytes, which need not be UTF-8 (a Latin-1 file). JSON
// holds UTF-8 only, so such a text is written as "TEXT" with its bad bytes
// shown as U+FFFD, for people, and again, exactly, in hexadecimal under
// "KEY_hex", which the reader takes instead.
bool IsUtf8(const std::string& text) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    // The second byte's range, narrower after some leads (no overlong forms,
    // no surrogates, nothing above U+10FFFF).
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c < 0x80) {
      extra = 0;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (n - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if (k == 1 ? (next < low || next > high) : (next & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

std::string Hex(const std::string& text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string FromHex(const std::string& hex, const std::string& where) {
  auto digit = [&](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    Fail(where, "is not hexadecimal");
  };
  if (hex.size() % 2 != 0) Fail(where, "is not hexadecimal");
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    out += static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1]));
  }
  return out;
}

void WriteTexts(OJson& j, const char* key, const std::vector<std::string>& texts) {
  j[key] = texts;
  if (std::all_of(texts.begin(), texts.end(), IsUtf8)) return;
  OJson hex = OJson::array();
  for (const std::string& text : texts) hex.push_back(Hex(text));
  j[std::string(key) + "_hex"] = hex;
}

std::vector<std::string> ReadTexts(const Json& object, const char* key, const std::string& where) {
  const std::string hexKey = std::string(key) + "_hex";
  if (!object.contains(hexKey)) return ReadStrings(Member(object, key, where), Path(where, key));
  std::vector<std::string> texts = ReadStrings(object[hexKey], Path(where, hexKey.c_str()));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    texts[i] = FromHex(texts[i], Path(Path(where, hexKey.c_str()), i));
  }
  return texts;
}

// The library's message without its "[json.exception.parse_error.101] "
// prefix, cut short: the parser quotes what it read last, which may be a
// whole huge token.
std::string WithoutPrefix(std::string what) {
  std::size_t end = what.find("] ");
  if (end != std::string::npos) what = what.substr(end + 2);
  if (what.size() > 300) what = what.substr(0, 300) + "...";
  return what;
}

std::string ScreenDocument(const std::string& text) {
  Screen screen(text);
  if (Json::sax_parse(text, &screen)) return std::string();
  return screen.Problem();
}

}  // namespace detail
}  // namespace cartree_model
