// Running a built program as a sysop does, for the tests of the programs: in a
// directory of its own, its standard output and error kept apart, and when
// asked as an ordinary user (root reads and writes past every permission bit).
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zeltrak::program_test {

namespace fs = std::filesystem;

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

struct User {
  uid_t uid = 0;
  gid_t gid = 0;
};

// "nobody", when the tests run as root and the system has that user.
inline std::optional<User> ordinaryUser() {
  if (::geteuid() != 0) return User{::geteuid(), ::getegid()};
  const passwd* pw = ::getpwnam("nobody");
  if (pw == nullptr) return std::nullopt;
  return User{pw->pw_uid, pw->pw_gid};
}

// prepare runs in the child just before exec (limits, signals).
inline RunResult runProgram(const fs::path& cwd, const std::vector<std::string>& args,
                            std::optional<User> as = std::nullopt,
                            const std::function<void()>& prepare = {}) {
  RunResult run;
  char outName[] = "/tmp/zeltrak-stdout-XXXXXX";
  char errName[] = "/tmp/zeltrak-stderr-XXXXXX";
  const int outFd = ::mkstemp(outName);
  const int errFd = ::mkstemp(errName);
  if (outFd < 0 || errFd < 0) return run;
  ::unlink(outName);
  ::unlink(errName);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    if (as && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(as->gid) != 0 || ::setuid(as->uid) != 0))
      ::_exit(125);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    if (prepare) prepare();
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  char buf[4096];
  for (ssize_t n, at = 0; (n = ::pread(outFd, buf, sizeof buf, at)) > 0; at += n)
    run.out.append(buf, static_cast<std::size_t>(n));
  for (ssize_t n, at = 0; (n = ::pread(errFd, buf, sizeof buf, at)) > 0; at += n)
    run.err.append(buf, static_cast<std::size_t>(n));
  ::close(outFd);
  ::close(errFd);
  return run;
}

inline std::string readWhole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeWhole(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Every file under a directory: its bytes and its modification time.
struct FileState {
  std::string bytes;
  std::int64_t mtimeNs = 0;
  bool operator==(const FileState&) const = default;
};
using Snapshot = std::map<std::string, FileState>;
inline Snapshot snapshot(const fs::path& dir) {
  Snapshot files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    struct stat st {};
    ::stat(e.path().c_str(), &st);
    files[fs::relative(e.path(), dir).string()] = {
        readWhole(e.path()),
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
  }
  return files;
}

// What differs between two snapshots, one line a file; empty when nothing.
inline std::string changes(const Snapshot& before, const Snapshot& after) {
  std::string out;
  for (const auto& [name, state] : before) {
    const auto it = after.find(name);
    if (it == after.end())
      out += name + ": gone\n";
    else if (it->second.bytes != state.bytes)
      out += name + ": bytes changed\n";
    else if (it->second.mtimeNs != state.mtimeNs)
      out += name + ": modification time changed\n";
  }
  for (const auto& [name, state] : after)
    if (!before.contains(name)) out += name + ": made\n";
  return out;
}

// The TZUTC kludge's value for this moment in this process's time zone, as a
// program started from here writes it: "-0500", "0000", "0530".
inline std::string tzutcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  const long east = local.tm_gmtoff / 60;
  const long minutes = east < 0 ? -east : east;
  char text[16];
  std::snprintf(text, sizeof text, "%s%02ld%02ld", east < 0 ? "-" : "", minutes / 60 % 100,
                minutes % 60);
  return text;
}

inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace zeltrak::program_test
