/*
 * Cuts a CSV stream into blocks that end at a line feed, and settles the block size and the number
 * of parsing threads. Next() keeps what follows a block's last line feed as the start of the next
 * block; PutBack() sets that same carry after a long line was read through a PrefixedBuffer.
 */
#include "block_reader.h"

#include <cstdlib>

namespace cartree_cli {

std::size_t CsvBlockBytes() {
  const char* set = std::getenv("CARTREE_CSV_BLOCK_BYTES");
  if (set != nullptr) {
    char* end = nullptr;
    const unsigned long long bytes = std::strtoull(set, &end, 10);
    // The whole value must be a number above zero: "64k" falls back to the default.
    if (end != set && *end == '\0' && bytes > 0) return static_cast<std::size_t>(bytes);
  }
  return kDefaultBlockBytes;
}

int ParseThreads(int threads) {
  // hardware_concurrency() may return 0 when the count is unknown.
  const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  if (threads <= 0) return cores;
  // More threads than cores parse no faster, and each holds blocks in
  // memory: a count far beyond the cores costs memory and threads for
  // nothing.
  return std::min(threads, std::max(8, 2 * cores));
}

BlockSource::BlockSource(std::istream& in, std::size_t blockBytes)
    : fBuffer(in.rdbuf()), fBlockBytes(std::max<std::size_t>(blockBytes, 1)) {}

PrefixedBuffer::PrefixedBuffer(std::string prefix, std::streambuf* rest)
    : fPrefix(std::move(prefix)), fRest(rest) {
  // The pointers must go into fPrefix, the buffer's own copy, which outlives the constructor's
  // argument.
  setg(fPrefix.data(), fPrefix.data(), fPrefix.data() + fPrefix.size());
}

PrefixedBuffer::int_type PrefixedBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  fInPrefix = false;
  fChunk.resize(std::size_t{64} << 10);
  const std::streamsize got =
      fRest->sgetn(fChunk.data(), static_cast<std::streamsize>(fChunk.size()));
  if (got <= 0) return traits_type::eof();
  setg(fChunk.data(), fChunk.data(), fChunk.data() + got);
  return traits_type::to_int_type(*gptr());
}

void BlockSource::PutBack(std::string rest) {
  fCarry = std::move(rest);
}

bool BlockSource::Next(std::string& text, bool& last, bool& incomplete) {
  incomplete = false;
  text.clear();
  text.swap(fCarry);
  for (;;) {
    // A carry already as long as a block is cut as it is, with no read.
    while (!fEnd && text.size() < fBlockBytes) {
      const std::size_t had = text.size();
      text.resize(fBlockBytes);
      const std::streamsize got =
          fBuffer->sgetn(&text[had], static_cast<std::streamsize>(text.size() - had));
      text.resize(had + static_cast<std::size_t>(std::max<std::streamsize>(got, 0)));
      if (text.size() == had) fEnd = true;
    }
    // Peeks so that a block filled exactly at the stream's end is marked last now.
    if (!fEnd && fBuffer->sgetc() == std::char_traits<char>::eof()) fEnd = true;
    if (fEnd) break;
    const std::size_t feed = text.find_last_of('\n');
    if (feed != std::string::npos) {
      // With blocks of 8 bytes, "ab\ncd\nef" gives "ab\ncd\n" and carries "ef".
      fCarry.assign(text, feed + 1, std::string::npos);
      text.resize(feed + 1);
      break;
    }
    // A line longer than a block is read on from the stream.
    incomplete = true;
    break;
  }
  last = fEnd && fCarry.empty();
  return !text.empty();
}

}  // namespace cartree_cli
