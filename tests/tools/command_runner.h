// Runs the built cartree command in a fresh temporary directory of its own and
// collects its exit status and output.
#ifndef CARTREE_TESTS_TOOLS_COMMAND_RUNNER_H
#define CARTREE_TESTS_TOOLS_COMMAND_RUNNER_H

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace cartree_cli {

struct CommandResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

class CommandDir {
 public:
  CommandDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cartree-cli-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (made != nullptr) fPath = made;
  }
  ~CommandDir() {
    std::error_code ignored;
    if (!fPath.empty()) std::filesystem::remove_all(fPath, ignored);
  }
  CommandDir(const CommandDir&) = delete;
  CommandDir& operator=(const CommandDir&) = delete;

  const std::filesystem::path& Path() const { return fPath; }

  std::string Write(const std::string& name, const std::string& text) const {
    std::filesystem::path file = fPath / name;
    std::ofstream(file, std::ios::binary) << text;
    return file.string();
  }

  static std::string Read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Files left in the directory other than the named ones.
  std::vector<std::string> Leftovers(const std::vector<std::string>& expected) const {
    std::vector<std::string> extra;
    for (const auto& entry : std::filesystem::directory_iterator(fPath)) {
      std::string name = entry.path().filename().string();
      bool known = false;
      for (const std::string& e : expected) known = known || e == name;
      if (!known) extra.push_back(name);
    }
    return extra;
  }

  // Starts the command with the directory as its working directory, standard
  // output into "stdout.txt" and standard error into a pipe, returned in
  // *errFd; the caller waits for the process.
  pid_t Start(const std::vector<std::string>& args, int* errFd) const {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string out = (fPath / "stdout.txt").string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    std::string cwd = fPath.string();
    // Working directory through a shell-free wrapper: the child changes into
    // it before running the command.
    std::vector<std::string> full = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", cwd,
                                     CARTREE_CLI_PATH};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : full) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    *errFd = pipeFds[0];
    return pid;
  }

  static int Wait(pid_t pid) {
    int raw = 0;
    if (::waitpid(pid, &raw, 0) != pid) return -1;
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
  }

  static std::string Drain(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
  }

  CommandResult Run(const std::vector<std::string>& args) const {
    CommandResult result;
    int errFd = -1;
    pid_t pid = Start(args, &errFd);
    if (pid < 0) return result;
    result.err = Drain(errFd);
    result.status = Wait(pid);
    result.out = Read(fPath / "stdout.txt");
    return result;
  }

 private:
  std::filesystem::path fPath;
};

}  // namespace cartree_cli

#endif
