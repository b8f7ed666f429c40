// The data rows of a CSV file parsed in blocks on several threads. The text
// after the header is cut into blocks of about a megabyte, each ending with a
// line feed; each block is parsed on its own as if a record began where it
// begins, which holds unless a quoted field holds the line feed before it.
// The blocks' results are taken in file order; a block whose parse ended
// inside a quoted field is parsed again together with the next block, whose
// own parse, made from a wrong start, is dropped. So every row is parsed as
// the serial reader parses it, and the caller merges the results in file
// order. At most a few blocks per thread are held at once, so that memory
// does not grow with the file; a pipe is read as a file is.
#ifndef CARTREE_TOOLS_BLOCK_READER_H
#define CARTREE_TOOLS_BLOCK_READER_H

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

namespace cartree_cli {

// The bytes of a block: as much as the reader asks for, then up to the last
// line feed (more when a line is longer). A megabyte: blocks of four held
// three times the memory on 15 threads (two blocks per thread are in
// flight, with their results) and shared the work out less evenly.
constexpr std::size_t kDefaultBlockBytes = std::size_t{1} << 20;

// The block size: CARTREE_CSV_BLOCK_BYTES when set (tests make it tiny, so
// that small files cross many blocks), else the default.
std::size_t CsvBlockBytes();

// Threads of the parse: `threads` (at most twice the cores, or 8), or every
// core for 0.
int ParseThreads(int threads);

// A text held in memory as a stream buffer, read in place.
class TextBuffer : public std::streambuf {
 public:
  explicit TextBuffer(const std::string& text) {
    char* begin = const_cast<char*>(text.data());
    setg(begin, begin, begin + text.size());
  }
};

// A text followed by the rest of a stream: a line longer than a block is
// read from here one record at a time, as the serial reader reads it, so
// that a runaway field is refused before it costs more than the reader's
// limit.
class PrefixedBuffer : public std::streambuf {
 public:
  PrefixedBuffer(std::string prefix, std::streambuf* rest);
  // Whether every byte of the prefix has been read.
  bool PrefixRead() const { return !fInPrefix || gptr() == egptr(); }
  // The bytes read from the stream and not yet taken.
  std::string Unread() const { return std::string(gptr(), egptr()); }

 protected:
  int_type underflow() override;

 private:
  std::string fPrefix;
  std::streambuf* fRest;
  std::vector<char> fChunk;
  bool fInPrefix = true;
};

// Cuts a stream into blocks that end with a line feed, or at the stream's
// end.
class BlockSource {
 public:
  BlockSource(std::istream& in, std::size_t blockBytes);
  // The next block into `text`; `last` set when it ends the stream. False
  // when nothing is left. `incomplete` set when a block's worth of bytes
  // holds no line feed: the rest of its line is still in the stream, read
  // from there (Stream()), and what is read beyond it handed back with
  // PutBack().
  bool Next(std::string& text, bool& last, bool& incomplete);
  std::streambuf* Stream() const { return fBuffer; }
  void PutBack(std::string rest);

 private:
  std::streambuf* fBuffer;
  std::size_t fBlockBytes;
  std::string fCarry;
  bool fEnd = false;
};

// Parses every block of `source` with `parse(text, last)` on `threads`
// threads and hands the results, in file order, to `merge(result, text,
// last)` on the calling thread. `Result` tells by `openAtEnd` that its parse
// ended inside a quoted field at the end of a block that is not the last.
// `parse` must be safe to call on several threads at once; an exception it
// throws is thrown here when its block's turn comes, and a block's turn
// comes only once the blocks before it are merged. A block of a line
// longer than a block is read on by `serial(in, prefixRead)` on the calling
// thread, from its beginning on through the stream, until `prefixRead()`
// once a row is read.
template <class Result>
void ParseInBlocks(BlockSource& source, int threads,
                   const std::function<Result(const std::string&, bool)>& parse,
                   const std::function<Result(std::istream&, const std::function<bool()>&)>& serial,
                   const std::function<void(Result&, const std::string&, bool)>& merge) {
  struct Job {
    std::string text;
    bool last = false;
    bool incomplete = false;
    std::optional<Result> result;
    std::exception_ptr error;
    bool done = false;
  };
  std::mutex mutex;
  std::condition_variable ready;  // a job is queued, or the workers are to end
  std::condition_variable done;   // a job is done
  std::deque<std::shared_ptr<Job>> queue;
  bool ending = false;
  auto work = [&]() {
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock<std::mutex> lock(mutex);
        ready.wait(lock, [&] { return ending || !queue.empty(); });
        if (ending) return;
        job = queue.front();
        queue.pop_front();
      }
      std::optional<Result> result;
      std::exception_ptr error;
      try {
        result.emplace(parse(job->text, job->last));
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard<std::mutex> lock(mutex);
      job->result = std::move(result);
      job->error = error;
      job->done = true;
      done.notify_all();
    }
  };
  const int workers = std::max(1, threads);
  std::vector<std::thread> pool;
  // The workers end however the merging ends, an exception included.
  struct Joiner {
    std::mutex& mutex;
    std::condition_variable& ready;
    bool& ending;
    std::vector<std::thread>& pool;
    ~Joiner() {
      {
        std::lock_guard<std::mutex> lock(mutex);
        ending = true;
      }
      ready.notify_all();
      for (std::thread& t : pool) t.join();
    }
  } joiner{mutex, ready, ending, pool};
  if (workers > 1) {
    for (int i = 0; i < workers; ++i) pool.emplace_back(work);
  }
  const std::size_t inFlight = static_cast<std::size_t>(2 * workers);
  std::deque<std::shared_ptr<Job>> pending;  // in file order
  bool sourceDone = false;
  auto fill = [&]() {
    while (!sourceDone && pending.size() < inFlight) {
      if (!pending.empty() && pending.back()->incomplete) break;
      auto job = std::make_shared<Job>();
      if (!source.Next(job->text, job->last, job->incomplete)) {
        sourceDone = true;
        break;
      }
      sourceDone = job->last;
      pending.push_back(job);
      if (job->incomplete) {
        job->done = true;
        break;
      }
      if (workers > 1) {
        std::lock_guard<std::mutex> lock(mutex);
        queue.push_back(job);
        ready.notify_one();
      }
    }
  };
  for (;;) {
    fill();
    if (pending.empty()) return;
    std::shared_ptr<Job> job = pending.front();
    pending.pop_front();
    if (workers > 1) {
      std::unique_lock<std::mutex> lock(mutex);
      // A job not yet taken by a worker is parsed here rather than waited
      // for.
      auto queued = std::find(queue.begin(), queue.end(), job);
      if (queued != queue.end()) {
        queue.erase(queued);
      } else {
        done.wait(lock, [&] { return job->done; });
      }
    }
    if (!job->done) {
      job->result.emplace(parse(job->text, job->last));
      job->done = true;
    }
    if (job->error) std::rethrow_exception(job->error);
    std::string text;
    bool last = job->last;
    std::optional<Result> joined;
    // A long line is read on from the stream, with the blocks before it
    // that end inside a quoted field.
    auto readOn = [&](std::string prefix) {
      PrefixedBuffer buffer(std::move(prefix), source.Stream());
      std::istream in(&buffer);
      joined.reset();
      joined.emplace(serial(in, [&buffer] { return buffer.PrefixRead(); }));
      source.PutBack(buffer.Unread());
      text.clear();
      last = false;
    };
    if (job->incomplete) {
      readOn(std::move(job->text));
      merge(*joined, text, last);
      continue;
    }
    Result* result = &*job->result;
    if (result->openAtEnd && !last) {
      // The next block's parse began inside a quoted field: this block and
      // the next are parsed again as one, until no quoted field is open at
      // the end.
      text = job->text;
      while (!last) {
        fill();
        std::shared_ptr<Job> next = pending.front();
        pending.pop_front();
        if (workers > 1) {
          std::lock_guard<std::mutex> lock(mutex);
          auto queued = std::find(queue.begin(), queue.end(), next);
          if (queued != queue.end()) queue.erase(queued);
        }
        text += next->text;
        last = next->last;
        if (next->incomplete) {
          readOn(std::move(text));
          break;
        }
        joined.reset();
        joined.emplace(parse(text, last));
        if (!joined->openAtEnd) break;
      }
      result = &*joined;
    } else {
      text.swap(job->text);
    }
    merge(*result, text, last);
  }
}

}  // namespace cartree_cli

#endif
