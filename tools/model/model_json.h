// The JSON side of the model file, shared by its parts: readers of one value
// each that say where a value is wrong, the texts that need not be UTF-8,
// the nesting limit and the screen that applies it before a document is
// built.
#ifndef CARTREE_TOOLS_MODEL_JSON_H
#define CARTREE_TOOLS_MODEL_JSON_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "model_file.h"

namespace cartree_model {
namespace detail {

// Ordered, so that the settings keep their order through a round trip.
using Json = nlohmann::ordered_json;
using OJson = nlohmann::ordered_json;

const char* LevelName(int level);

// Throws ModelError: "WHERE WHAT", or "the document WHAT" at the top.
[[noreturn]] void Fail(const std::string& where, const std::string& what);

// The readers of one JSON value each: `where` is its path in the document.
const Json& Member(const Json& object, const char* key, const std::string& where);
std::string Path(const std::string& where, const char* key);
std::string Path(const std::string& where, std::size_t index);
double ReadNumber(const Json& value, const std::string& where);
int ReadInt(const Json& value, const std::string& where);
const Json& ReadArray(const Json& value, const std::string& where);
std::string ReadString(const Json& value, const std::string& where);
std::vector<double> ReadNumbers(const Json& value, const std::string& where);
std::vector<int> ReadInts(const Json& value, const std::string& where);
std::vector<std::string> ReadStrings(const Json& value, const std::string& where);

// How deep arrays and objects may nest. A model nests six levels (a rule's
// cuts) and its settings are flat, so this leaves room to spare; without a
// limit a document nested tens of thousands deep overflows the stack in
// every recursive walk of it (a copy, dump()).
constexpr int kMaxNesting = 64;
// Whether arrays and objects nest more than `limit` levels deep in `value`
// (the value itself is level 1), found without recursion.
bool NestsDeeperThan(const Json& value, int limit);
// What follows "nest" in the message about a document that nests too deep.
std::string TooDeep(int limit);

// Texts are the data's bytes, which need not be UTF-8 (a Latin-1 file). JSON
// holds UTF-8 only, so such a text is written as "TEXT" with its bad bytes
// shown as U+FFFD, for people, and again, exactly, in hexadecimal under
// "KEY_hex", which the reader takes instead.
bool IsUtf8(const std::string& text);
std::string Hex(const std::string& text);
std::string FromHex(const std::string& hex, const std::string& where);
void WriteTexts(OJson& j, const char* key, const std::vector<std::string>& texts);
std::vector<std::string> ReadTexts(const Json& object, const char* key, const std::string& where);

// The parser's message without its "[json.exception.parse_error.101] "
// prefix, cut short: the parser quotes what it read last, which may be a
// whole huge token.
std::string WithoutPrefix(std::string what);

// Empty when `text` is a JSON document that nests no deeper than
// kMaxNesting; else why not (a number out of range said with its place).
// Reads the document's events without building it.
std::string ScreenDocument(const std::string& text);

}  // namespace detail
}  // namespace cartree_model

#endif
