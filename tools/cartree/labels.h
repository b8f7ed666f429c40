// Text handling of the data file: strict number parsing, trimming, and the
// coding of category labels to the codes 0 .. K-1 the library works with.
#ifndef CARTREE_TOOLS_LABELS_H
#define CARTREE_TOOLS_LABELS_H

#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace cartree_cli {

// True and the value when the whole text is one finite decimal number
// ("12", "-0.5", "1e3"); "nan", "inf", hexadecimal and trailing text are not.
bool ParseNumber(const std::string& text, double& value);

// The text without leading and trailing blanks and tabs: these are no part of
// a name, a label or a number.
std::string Trim(const std::string& text);
// The same in place, or as a view into `text`, without a copy of a field.
void TrimInPlace(std::string& text);
std::string_view TrimmedView(const std::string& text);

// A value of the input for a message, in single quotes: control bytes and
// quotes escaped (\n, \t, \xNN, \'), and cut after `limit` bytes with the
// full length said, so that a huge or binary field makes a short message.
std::string Quote(const std::string& text, std::size_t limit = 60);
// The same without the quotes, a cut text ending in "...".
std::string Escape(const std::string& text, std::size_t limit = 60);

// Collects the labels of one categorical column as they come, then gives each
// a code: numeric labels first, in numeric order, then the other labels in
// byte order. Labels of equal numeric value ("1", "1.0") are one category,
// shown with the text seen first. Each label is held once.
class LabelCoder {
 public:
  // A provisional id for the label, stable until Finish().
  int Intern(const std::string& label);
  // Fixes the codes; call once, after the last Intern().
  void Finish();
  // The code of a provisional id; only after Finish().
  int CodeOf(int id) const { return fCodes[static_cast<std::size_t>(id)]; }
  // Labels by code; only after Finish().
  const std::vector<std::string>& Labels() const { return fLabels; }
  // The same, handed over: Labels() is empty afterwards.
  std::vector<std::string> TakeLabels() { return std::move(fLabels); }
  int Count() const { return static_cast<int>(fLabels.size()); }
  // The labels by provisional id, before Finish().
  const std::deque<std::string>& Texts() const { return fTexts; }
  // Provisional ids handed out; only after Finish().
  int Ids() const { return static_cast<int>(fCodes.size()); }

 private:
  // The texts by id; a deque, so that the keys of fIds, views into its
  // texts, stay valid as it grows.
  std::deque<std::string> fTexts;
  std::unordered_map<std::string_view, int> fIds;
  std::vector<int> fCodes;
  std::vector<std::string> fLabels;
};

}  // namespace cartree_cli

#endif
