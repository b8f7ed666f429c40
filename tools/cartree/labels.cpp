#include "labels.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace cartree_cli {

namespace {

// ParseNumber of a trimmed text with a decimal point; the byte after `t` in
// memory is a blank or a NUL, where strtod stops.
bool ParsePointNumber(std::string_view t, double& value) {
  if (t.empty()) return false;
  // strtod also takes "nan", "inf" and hexadecimal forms, which are labels
  // here, not numbers: only digits, signs, a point and an exponent pass.
  bool digit = false;
  for (char c : t) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E') {
      return false;
    }
  }
  if (!digit) return false;
  // from_chars rounds as strtod does (correctly, to nearest) and is several
  // times faster; what it does not take whole (a leading '+', a value beyond
  // the range of a double, one too small for it) goes to strtod, whose
  // answer is the rule.
  const char* begin = t.data();
  double fast = 0.0;
  const std::from_chars_result parsed = std::from_chars(begin, begin + t.size(), fast);
  if (parsed.ec == std::errc() && parsed.ptr == begin + t.size()) {
    if (!std::isfinite(fast)) return false;
    value = fast;
    return true;
  }
  // strtod reads in place: what follows the trimmed text is a blank or the
  // string's end, where it stops.
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(begin, &end);
  if (end != begin + t.size() || !std::isfinite(v)) return false;
  if (errno == ERANGE && std::fabs(v) > 1.0) return false;
  value = v;
  return true;
}

}  // namespace

bool ParseNumber(const std::string& text, double& value, char decimal) {
  const std::string_view t = TrimmedView(text);
  if (decimal == '.') return ParsePointNumber(t, value);
  // The text with its comma made a point, parsed as such: a decimal comma
  // gives the double its point form gives, bit for bit. A point is refused,
  // so that "1.234,5" is no number rather than a guess at a thousands
  // separator.
  if (t.find('.') != std::string_view::npos) return false;
  char small[64];
  std::string large;
  char* copy = small;
  if (t.size() >= sizeof small) {
    large.resize(t.size() + 1);
    copy = &large[0];
  }
  for (std::size_t i = 0; i < t.size(); ++i) copy[i] = t[i] == decimal ? '.' : t[i];
  copy[t.size()] = '\0';
  return ParsePointNumber(std::string_view(copy, t.size()), value);
}

bool IsDecimalCommaNumber(const std::string& text) {
  double ignored = 0.0;
  return text.find(',') != std::string::npos && ParseNumber(text, ignored, ',');
}

std::string DecimalCommaHint(const std::string& text, char decimal) {
  if (decimal != '.' || !IsDecimalCommaNumber(text)) return std::string();
  return " (a number with a decimal comma? give --decimal ',' for such a file)";
}

std::string Trim(const std::string& text) {
  return std::string(TrimmedView(text));
}

std::string_view TrimmedView(const std::string& text) {
  std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string_view();
  std::size_t end = text.find_last_not_of(" \t");
  return std::string_view(text).substr(begin, end - begin + 1);
}

void TrimInPlace(std::string& text) {
  std::size_t end = text.find_last_not_of(" \t");
  if (end == std::string::npos) {
    text.clear();
    return;
  }
  text.erase(end + 1);
  text.erase(0, text.find_first_not_of(" \t"));
}

namespace {

// The escaped text of at most `limit` bytes; `cut` set when it is shorter
// than `text`.
std::string Escaped(const std::string& text, std::size_t limit, bool& cut) {
  std::string out;
  // With limit 60 and a two-byte character at bytes 59 and 60, `shown` falls from 60 to 59 and the
  // character is left out whole. The limit counts input bytes; escapes can make the output longer.
  std::size_t shown = std::min(text.size(), limit);
  // Not inside a UTF-8 sequence.
  while (shown > 0 && shown < text.size() &&
         (static_cast<unsigned char>(text[shown]) & 0xC0) == 0x80) {
    --shown;
  }
  for (std::size_t i = 0; i < shown; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\'' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  cut = shown < text.size();
  return out;
}

}  // namespace

std::string Quote(const std::string& text, std::size_t limit) {
  bool cut = false;
  std::string out = "'" + Escaped(text, limit, cut) + "'";
  if (cut) out += "... (" + std::to_string(text.size()) + " bytes)";
  return out;
}

std::string Escape(const std::string& text, std::size_t limit) {
  bool cut = false;
  std::string out = Escaped(text, limit, cut);
  if (cut) out += "...";
  return out;
}

int LabelCoder::Intern(const std::string& label) {
  auto found = fIds.find(label);
  if (found != fIds.end()) return found->second;
  int id = static_cast<int>(fTexts.size());
  fTexts.push_back(label);
  fIds.emplace(fTexts.back(), id);
  return id;
}

void LabelCoder::Finish(char decimal) {
  struct Key {
    bool numeric;
    double value;
    int id;
  };
  std::vector<Key> keys;
  keys.reserve(fTexts.size());
  for (std::size_t i = 0; i < fTexts.size(); ++i) {
    Key k{false, 0.0, static_cast<int>(i)};
    k.numeric = ParseNumber(fTexts[i], k.value, decimal);
    keys.push_back(k);
  }
  // Ids grow in order of first sight, so among equal numbers the first seen
  // comes first and names the category.
  std::sort(keys.begin(), keys.end(), [this](const Key& a, const Key& b) {
    if (a.numeric != b.numeric) return a.numeric;
    if (a.numeric && a.value != b.value) return a.value < b.value;
    if (!a.numeric && fTexts[a.id] != fTexts[b.id]) return fTexts[a.id] < fTexts[b.id];
    return a.id < b.id;
  });
  fCodes.assign(fTexts.size(), -1);
  fLabels.clear();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    bool same =
        i > 0 && keys[i].numeric && keys[i - 1].numeric && keys[i].value == keys[i - 1].value;
    if (!same) fLabels.push_back(std::move(fTexts[static_cast<std::size_t>(keys[i].id)]));
    fCodes[static_cast<std::size_t>(keys[i].id)] = static_cast<int>(fLabels.size()) - 1;
  }
  fIds.clear();
  fTexts.clear();
}

}  // namespace cartree_cli
