// A fresh temporary directory per test, removed with everything in it when the
// test ends, so tests running in parallel processes never share files.
#ifndef CARTREE_TESTS_SCRATCH_DIR_H
#define CARTREE_TESTS_SCRATCH_DIR_H

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace cartree_test {

class ScratchDir {
 public:
  ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/cartree_test_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    fPath = buf.data();
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(fPath, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& Path() const { return fPath; }
  std::string Join(const std::string& name) const { return fPath + "/" + name; }

  // Names of the entries directly inside the directory (or inside sub).
  std::vector<std::string> Entries(const std::string& sub = "") const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(sub.empty() ? fPath : Join(sub))) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

  void WriteFile(const std::string& name, const std::string& content) const {
    std::ofstream out(Join(name), std::ios::binary);
    out << content;
  }

 private:
  std::string fPath;
};

// Changes the current directory for the life of the object; tests run one per
// process, so this touches no other test.
class CurrentDirectory {
 public:
  explicit CurrentDirectory(const std::string& dir) : fOld(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~CurrentDirectory() {
    std::error_code ec;
    std::filesystem::current_path(fOld, ec);
  }
  CurrentDirectory(const CurrentDirectory&) = delete;
  CurrentDirectory& operator=(const CurrentDirectory&) = delete;

 private:
  std::filesystem::path fOld;
};

// A fresh temporary directory that is also the current directory for the
// life of the object, for code that reads or writes files relative to it; the
// old current directory comes back before the directory is removed.
class CurrentScratchDir : public ScratchDir {
 public:
  CurrentScratchDir() : fHere(Path()) {}

 private:
  CurrentDirectory fHere;
};

}  // namespace cartree_test

#endif
