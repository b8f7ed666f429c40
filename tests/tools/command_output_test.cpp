// The built command's outputs and temporary files: an output is replaced only
// by a whole one, never at the cost of a file it was not asked to write (the
// input, a device, a symbolic link's target planted where a temporary file
// would go); an output or a temporary directory it cannot use is found before
// the data are read; a full disk is said to be one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../foundation/file_size_limit.h"
#include "command_runner.h"
#include "grow_command.h"
#include "output_file.h"

namespace cartree_cli {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kSmallTree = {"--min-parent", "2", "--min-child", "1", "-q"};

std::vector<std::string> Args(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

const char* kTraining =
    "x,colour,y\n1,red,a\n2,red,a\n3,red,a\n4,red,a\n5,blue,b\n6,blue,b\n7,blue,b\n8,blue,b\n";
const char* kPredictions = "node,predicted_y,prob_a,prob_b\n1,a,1,0\n2,b,0,1\n";

struct stat Stat(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

mode_t Umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// A directory with the training data, a model grown from it and data to score.
class Scoring : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("d.csv", kTraining);
    CommandResult grow = dir.Run(
        Args({"grow", "d.csv", "--target", "y", "--save", "m.json", "-o", "t.txt"}, kSmallTree));
    ASSERT_EQ(grow.status, 0) << grow.err;
    dir.Write("new.csv", "x,colour\n2,red\n7,blue\n");
  }
  std::vector<std::string> Leftovers(std::vector<std::string> also) const {
    also.insert(also.end(), {"d.csv", "m.json", "t.txt", "new.csv", "stdout.txt"});
    return dir.Leftovers(also);
  }

  CommandDir dir;
};

TEST_F(Scoring, AFailedRunLeavesTheFileItWouldReplaceAsItWas) {
  dir.Write("out.csv", "precious\n");
  ::chmod((dir.Path() / "out.csv").c_str(), 0640);
  dir.Write("bad.csv", "x,colour\n1,red\nmany,red\n");
  CommandResult r = dir.Run({"predict", "m.json", "bad.csv", "-o", "out.csv", "-q"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "cartree: bad.csv:3:1: non-numeric value 'many' in the continuous column 'x'\n");
  EXPECT_EQ(CommandDir::Read(dir.Path() / "out.csv"), "precious\n");
  EXPECT_EQ(Leftovers({"out.csv", "bad.csv"}), std::vector<std::string>{});

  // A run that succeeds replaces it and keeps its permissions.
  r = dir.Run({"predict", "m.json", "new.csv", "-o", "out.csv", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(CommandDir::Read(dir.Path() / "out.csv"), kPredictions);
  EXPECT_EQ(Stat(dir.Path() / "out.csv").st_mode & 07777, 0640u);
  // A new file gets what a plain open gives it.
  r = dir.Run({"predict", "m.json", "new.csv", "-o", "fresh.csv", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Stat(dir.Path() / "fresh.csv").st_mode & 07777, 0666u & ~Umask());
  EXPECT_EQ(Leftovers({"out.csv", "bad.csv", "fresh.csv"}), std::vector<std::string>{});
}

TEST_F(Scoring, RefusesToWriteOverItsInputByAnyName) {
  const std::string data = CommandDir::Read(dir.Path() / "new.csv");
  fs::create_hard_link(dir.Path() / "new.csv", dir.Path() / "hard.csv");
  fs::create_symlink("new.csv", dir.Path() / "soft.csv");
  struct Case {
    std::string output;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"new.csv",
       "cartree: --output: new.csv is the data file; write the output to another file\n"},
      {"hard.csv",
       "cartree: --output: hard.csv is the data file new.csv; write the output to another file\n"},
      {"soft.csv",
       "cartree: --output: soft.csv is the data file new.csv; write the output to another file\n"},
      {"m.json", "cartree: --output: m.json is the model file; write the output to another file\n"},
  };
  for (const Case& c : cases) {
    CommandResult r = dir.Run({"predict", "m.json", "new.csv", "-o", c.output, "-q"});
    EXPECT_EQ(r.status, 2) << c.output;
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(CommandDir::Read(dir.Path() / "new.csv"), data);
  }
  EXPECT_TRUE(fs::is_symlink(dir.Path() / "soft.csv"));
  EXPECT_EQ(Leftovers({"hard.csv", "soft.csv"}), std::vector<std::string>{});
}

TEST_F(Scoring, WritesIntoDevicesAndPipesInPlace) {
  CommandResult r = dir.Run({"predict", "m.json", "new.csv", "-o", "/dev/null", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(S_ISCHR(Stat("/dev/null").st_mode));

  // A FIFO is written as it stands, read while the command writes.
  const fs::path fifo = dir.Path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string read;
  std::thread reader([&] { read = CommandDir::Read(fifo); });
  r = dir.Run({"predict", "m.json", "new.csv", "-o", "pipe", "-q"});
  reader.join();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read, kPredictions);
  EXPECT_TRUE(S_ISFIFO(Stat(fifo).st_mode));

  // The command's own standard output by name: the file the caller opened,
  // not one put in its place.
  const ino_t before = Stat(dir.Path() / "stdout.txt").st_ino;
  r = dir.Run({"predict", "m.json", "new.csv", "-o", "/dev/stdout", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kPredictions);
  EXPECT_EQ(Stat(dir.Path() / "stdout.txt").st_ino, before);
  EXPECT_EQ(Leftovers({"pipe"}), std::vector<std::string>{});
}

// A symbolic link as the output: the file it leads to is replaced, the link
// stays.
TEST_F(Scoring, ReplacesTheFileASymbolicLinkLeadsTo) {
  fs::create_directory(dir.Path() / "sub");
  dir.Write("sub/target.csv", "old\n");
  fs::create_symlink("sub/target.csv", dir.Path() / "link.csv");
  CommandResult r = dir.Run({"predict", "m.json", "new.csv", "-o", "link.csv", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(dir.Path() / "link.csv"));
  EXPECT_EQ(CommandDir::Read(dir.Path() / "sub/target.csv"), kPredictions);
  EXPECT_EQ(fs::directory_iterator(dir.Path() / "sub")->path().filename(), "target.csv");
  EXPECT_EQ(Leftovers({"sub", "link.csv"}), std::vector<std::string>{});
}

// Someone who can write into the directory plants symbolic links where a
// writer with a predictable temporary name would write: none is followed.
TEST_F(Scoring, NoPlantedLinkIsFollowed) {
  dir.Write("victim.txt", "keep me\n");
  for (const char* name : {"out.csv.part", ".out.csv.part", "model.json.part", "tree.txt.part"}) {
    fs::create_symlink(dir.Path() / "victim.txt", dir.Path() / name);
  }
  CommandResult p = dir.Run({"predict", "m.json", "new.csv", "-o", "out.csv", "-q"});
  ASSERT_EQ(p.status, 0) << p.err;
  CommandResult g = dir.Run(Args(
      {"grow", "d.csv", "--target", "y", "--save", "model.json", "-o", "tree.txt"}, kSmallTree));
  ASSERT_EQ(g.status, 0) << g.err;
  EXPECT_EQ(CommandDir::Read(dir.Path() / "victim.txt"), "keep me\n");
  EXPECT_EQ(CommandDir::Read(dir.Path() / "out.csv"), kPredictions);
  EXPECT_EQ(CommandDir::Read(dir.Path() / "model.json"), CommandDir::Read(dir.Path() / "m.json"));
  EXPECT_EQ(CommandDir::Read(dir.Path() / "tree.txt"), CommandDir::Read(dir.Path() / "t.txt"));
}

// SIGTERM while the rows are scored: the data come through a FIFO, so the
// signal is sure to arrive after the output was opened and before the data
// end. The file it would have replaced stays as it was.
TEST_F(Scoring, ASignalStopsTheScoringAndReplacesNothing) {
  dir.Write("out.csv", "precious\n");
  const fs::path fifo = dir.Path() / "rows.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &before);
  int errFd = -1;
  pid_t pid = dir.Start({"predict", "m.json", "rows.csv", "-o", "out.csv", "-q"}, &errFd);
  ASSERT_GT(pid, 0);
  // Opens once the command has opened its output and reads the data.
  const int rows = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(rows, 0);
  auto feed = [rows](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += std::to_string(i % 9) + ",red\n";
    return ::write(rows, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  };
  ASSERT_EQ(::write(rows, "x,colour\n", 9), 9);
  feed(100);
  ::kill(pid, SIGTERM);
  // Enough rows for the command to look at the signal again, unless the
  // read already ended.
  feed(10000);
  ::close(rows);
  const std::string err = CommandDir::Drain(errFd);
  EXPECT_EQ(CommandDir::Wait(pid), 143) << err;
  ::sigaction(SIGPIPE, &before, nullptr);
  EXPECT_EQ(err, "cartree: interrupted by SIGTERM; nothing written\n");
  EXPECT_EQ(CommandDir::Read(dir.Path() / "out.csv"), "precious\n");
  EXPECT_EQ(Leftovers({"out.csv", "rows.csv"}), std::vector<std::string>{});
}

// The kept column is found by its name with the header's blanks trimmed.
TEST_F(Scoring, KeepsAColumnWhoseHeaderHasABlankBeforeItsName) {
  dir.Write("ids.csv", "x,colour, id\n2,red,A\n7,blue,B\n");
  CommandResult r = dir.Run({"predict", "m.json", "ids.csv", "--keep", "id", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "id,node,predicted_y,prob_a,prob_b\nA,1,a,1,0\nB,2,b,0,1\n");
}

// Every output is checked before the data are read: the data file here is
// bad, and the output's fault is what the command reports. Nothing is left.
TEST(CommandOutput, AnOutputItCannotWriteIsFoundBeforeTheData) {
  CommandDir dir;
  dir.Write("bad.csv", "x,y\n1,a\n2,b\n3x,a\n");
  dir.Write("kept.json", "an older model\n");
  fs::create_directory(dir.Path() / "models");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  std::vector<Case> cases = {
      {{"-o", "none/tree.txt"},
       1,
       "cartree: --output: none/tree.txt cannot be written: No such file or directory\n"},
      {{"--save", "models"}, 1, "cartree: --save: models is a directory\n"},
      {{"--save", "models/"}, 1, "cartree: --save: models/ is a directory\n"},
      {{"--svg", "none/tree.svg"},
       1,
       "cartree: --svg: none/tree.svg cannot be written: No such file or directory\n"},
      {{"-o", "bad.csv"},
       2,
       "cartree: --output: bad.csv is the data file; write the output to another file\n"},
      {{"-o", "kept.json", "--save", "kept.json"},
       2,
       "cartree: --output and --save name the same file (kept.json); give each its own\n"},
      {{"-o", "new.txt", "--svg", "./new.txt"},
       2,
       "cartree: --output and --svg name the same file (new.txt); give each its own\n"},
  };
  // Root may make files in any directory.
  if (::geteuid() != 0) {
    fs::create_directory(dir.Path() / "locked");
    dir.Write("locked/tree.txt", "older\n");
    ::chmod((dir.Path() / "locked").c_str(), 0555);
    cases.push_back({{"-o", "locked/tree.txt"},
                     1,
                     "cartree: --output: locked/tree.txt cannot be replaced: the new file is made "
                     "beside it, which its directory does not allow (Permission denied)\n"});
  }
  for (const Case& c : cases) {
    CommandResult r = dir.Run(Args({"grow", "bad.csv", "--target", "y", "-q"}, c.args));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(dir.Leftovers({"bad.csv", "kept.json", "models", "locked", "stdout.txt"}),
              std::vector<std::string>{});
    EXPECT_TRUE(fs::is_empty(dir.Path() / "models"));
    EXPECT_EQ(CommandDir::Read(dir.Path() / "kept.json"), "an older model\n");
  }
  if (::geteuid() != 0) ::chmod((dir.Path() / "locked").c_str(), 0755);
}

// A growth that fails late leaves the outputs it would have replaced as
// they were; the devices take theirs in place.
TEST(CommandOutput, AFailedGrowthLeavesTheOldOutputs) {
  CommandDir dir;
  dir.Write("d.csv", kTraining);
  dir.Write("m.json", "older\n");
  dir.Write("t.txt", "older\n");
  // The test sample's target has a label the training data lacks: found
  // after the training data are read.
  dir.Write("test.csv", "x,colour,y\n1,red,c\n");
  CommandResult r = dir.Run(Args({"grow", "d.csv", "--target", "y", "--save", "m.json", "-o",
                                  "t.txt", "--validate", "test:test.csv"},
                                 kSmallTree));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(CommandDir::Read(dir.Path() / "m.json"), "older\n");
  EXPECT_EQ(CommandDir::Read(dir.Path() / "t.txt"), "older\n");
  EXPECT_EQ(dir.Leftovers({"d.csv", "m.json", "t.txt", "test.csv", "stdout.txt"}),
            std::vector<std::string>{});
  r = dir.Run(Args({"grow", "d.csv", "--target", "y", "--save", "/dev/null", "-o", "/dev/null"},
                   kSmallTree));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(S_ISCHR(Stat("/dev/null").st_mode));
}

TEST(CommandOutput, RefusesATestFileAsAnOutput) {
  CommandDir dir;
  dir.Write("d.csv", kTraining);
  dir.Write("test.csv", kTraining);
  CommandResult r = dir.Run(
      Args({"grow", "d.csv", "--target", "y", "--validate", "test:test.csv", "-o", "test.csv"},
           kSmallTree));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "cartree: --output: test.csv is the test file; write the output to another file\n");
  EXPECT_EQ(CommandDir::Read(dir.Path() / "test.csv"), kTraining);
  EXPECT_EQ(dir.Leftovers({"d.csv", "test.csv", "stdout.txt"}), std::vector<std::string>{});
}

// A temporary directory the command cannot make files in is refused by name
// before the data are read, never replaced by the current directory.
TEST(CommandOutput, RefusesATemporaryDirectoryItCannotUse) {
  CommandDir dir;
  dir.Write("d.csv", kTraining);
  // Root may enter any directory; the process file system has none it may
  // make a directory in.
  std::string closed = "/proc/self";
  if (::geteuid() != 0) {
    fs::create_directory(dir.Path() / "closed");
    ::chmod((dir.Path() / "closed").c_str(), 0);
    closed = "closed";
  }
  CommandResult r =
      dir.Run(Args({"grow", "d.csv", "--target", "y", "--temp-dir", closed}, kSmallTree));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind(
                "cartree: --temp-dir: " + closed + " cannot be used for the temporary files: ", 0),
            0u)
      << r.err;
  EXPECT_TRUE(r.out.empty());

  const char* saved = std::getenv("TMPDIR");
  const std::string old = saved != nullptr ? saved : "";
  ::setenv("TMPDIR", (dir.Path() / "d.csv").c_str(), 1);
  r = dir.Run(Args({"grow", "d.csv", "--target", "y"}, kSmallTree));
  ::setenv("TMPDIR", closed.c_str(), 1);
  CommandResult closedTmpdir = dir.Run(Args({"grow", "d.csv", "--target", "y"}, kSmallTree));
  if (saved != nullptr) {
    ::setenv("TMPDIR", old.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "cartree: the temporary directory " + (dir.Path() / "d.csv").string() +
                       " (TMPDIR) is not a directory; set TMPDIR or give --temp-dir\n");
  EXPECT_EQ(closedTmpdir.status, 2);
  EXPECT_EQ(closedTmpdir.err.rfind("cartree: the temporary directory " + closed +
                                       " (TMPDIR) cannot be used for the temporary files: ",
                                   0),
            0u)
      << closedTmpdir.err;
  if (::geteuid() != 0) ::chmod((dir.Path() / "closed").c_str(), 0700);
  EXPECT_EQ(dir.Leftovers({"d.csv", "closed", "stdout.txt"}), std::vector<std::string>{});
}

// Eight numbers per row, a class that follows the first two.
std::string NoisyCsv(int rows) {
  std::string csv = "y,a,b,c,d,e,f,g,h\n";
  std::uint64_t state = 12345;
  auto next = [&state]() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  for (int i = 0; i < rows; ++i) {
    double v[8];
    for (double& x : v) x = std::floor(next() * 100000) / 100;
    csv += v[0] + v[1] > 1000 ? "p" : "q";
    for (double x : v) csv += "," + std::to_string(x);
    csv += "\n";
  }
  return csv;
}

// Files that may not grow past a limit fail as on a full disk: the command
// says so, naming the temporary directory and the system's reason, exits 1
// and leaves nothing.
TEST(CommandOutput, AFullDiskIsReportedAsOne) {
  CommandDir dir;
  dir.Write("big.csv", NoisyCsv(4000));
  fs::create_directory(dir.Path() / "tmp");
  CommandResult r;
  {
    // Inherited by the command, with SIGXFSZ ignored.
    FileSizeLimit limit(64 * 1024);
    r = dir.Run({"grow", "big.csv", "--target", "y", "--temp-dir", "tmp", "--memory-budget", "0",
                 "-o", "tree.txt", "-q"});
  }
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err.rfind("cartree: the temporary files in tmp could not be written or read back: "
                        "File too large",
                        0),
            0u)
      << r.err;
  EXPECT_TRUE(fs::is_empty(dir.Path() / "tmp"));
  EXPECT_EQ(dir.Leftovers({"big.csv", "tmp", "stdout.txt"}), std::vector<std::string>{});
}

// Polls a host's poller without ever asking to stop, and puts a limit on the
// size of files from its `at`-th poll on.
class LimitingPoller : public tree_800::InterruptPoller {
 public:
  LimitingPoller(long at, rlim_t bytes) : fAt(at), fBytes(bytes) {}
  bool ShouldStop() override {
    if (++fPolls == fAt) fLimit.reset(new FileSizeLimit(fBytes));
    return false;
  }
  void Lift() { fLimit.reset(); }
  long Polls() const { return fPolls; }

 private:
  long fAt;
  rlim_t fBytes;
  long fPolls = 0;
  std::unique_ptr<FileSizeLimit> fLimit;
};

// Wherever in the growth the files stop growing (the loading, the sorts, the
// node passes, the folds), the run ends with the tree or with a failure said
// to be the temporary files', never as interrupted: nobody asked it to stop.
TEST(CommandOutput, AFailingDiskIsNeverTakenForAStopRequest) {
  CommandDir dir;
  dir.Write("big.csv", NoisyCsv(3000));
  fs::create_directory(dir.Path() / "tmp");
  GrowCommand command;
  command.dataFile = (dir.Path() / "big.csv").string();
  command.data.target = "y";
  command.grow.tempDir = (dir.Path() / "tmp").string();
  command.grow.maxDepth = 12;
  command.grow.minParent = 2;
  command.grow.minChild = 1;
  command.grow.threads = 1;
  command.grow.sortMemoryKB = 16;
  command.grow.memoryBudget = "0";
  command.evaluation.validate = "cv:3";
  command.quiet = true;
  command.output = (dir.Path() / "tree.txt").string();

  LimitingPoller counter(0, 0);
  command.poller = &counter;
  testing::internal::CaptureStderr();
  ASSERT_EQ(RunGrow(command), kExitOk) << testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStderr();
  const long polls = counter.Polls();
  ASSERT_GT(polls, 10);
  fs::remove(dir.Path() / "tree.txt");

  int failed = 0;
  for (long at = 1; at < polls; at += std::max(1L, polls / 12)) {
    SCOPED_TRACE("limit from poll " + std::to_string(at) + " of " + std::to_string(polls));
    LimitingPoller limiting(at, 2048);
    command.poller = &limiting;
    testing::internal::CaptureStderr();
    const int status = RunGrow(command);
    limiting.Lift();
    const std::string err = testing::internal::GetCapturedStderr();
    if (status == kExitOk) {
      EXPECT_TRUE(fs::exists(dir.Path() / "tree.txt"));
      fs::remove(dir.Path() / "tree.txt");
    } else {
      ++failed;
      EXPECT_EQ(status, kExitFailure) << err;
      // The tree is written last, so it may be the output that fails.
      const bool temporary = err.rfind("cartree: the temporary files in " + command.grow.tempDir +
                                           " could not be written or read back: File too large",
                                       0) == 0;
      const bool output =
          err.rfind("cartree: --output: " + command.output + " cannot be written: File too large",
                    0) == 0;
      EXPECT_TRUE(temporary || output) << err;
      EXPECT_EQ(err.find("interrupted"), std::string::npos) << err;
    }
    EXPECT_TRUE(fs::is_empty(dir.Path() / "tmp"));
    EXPECT_EQ(dir.Leftovers({"big.csv", "tmp"}), std::vector<std::string>{});
  }
  EXPECT_GT(failed, 0);
}

}  // namespace
}  // namespace cartree_cli
