// Real binkd, run as a black box: one binkd serves on a free loopback port
// with its own configuration, log and spool under a temp directory; two other
// nodes poll it, one of them several times within seconds. The built zeltrak
// then reads the server's log as a sysop would run it.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "binkd_line.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kBinkd = "/usr/sbin/binkd";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int freeLoopbackPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

// Starts argv in dir, its output into outFile.
pid_t start(const fs::path& dir, std::vector<std::string> argv, const fs::path& outFile) {
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    if (!freopen(outFile.c_str(), "w", stdout) || !freopen("/dev/null", "w", stderr)) ::_exit(126);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// The exit code, or -1 when the process had to be killed after the wait.
int waitFor(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(20ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Node {
  fs::path dir;
  std::string address;
};

void writeConfig(const Node& n, const std::string& ports, const std::string& extra) {
  for (const char* d : {"in", "tin", "out"}) fs::create_directories(n.dir / d);
  std::ofstream(n.dir / "binkd.cfg")
      << "domain fidonet " << (n.dir / "out").string() << " 2\n"
      << "address " << n.address << "@fidonet\n"
      << "sysname \"Test node\"\nlocation \"Test\"\nsysop \"Sysop\"\n"
      << "nodeinfo 115200,TCP,BINKP\n"
      << ports << "\n"
      << "log " << (n.dir / "binkd.log").string() << "\nloglevel 4\nconlog 0\n"
      << "pid-file " << (n.dir / "binkd.pid").string() << "\n"
      << "inbound " << (n.dir / "in").string() << "\n"
      << "inbound-nonsecure " << (n.dir / "in").string() << "\n"
      << "temp-inbound " << (n.dir / "tin").string() << "\n"
      << extra;
}

class BinkdProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kBinkd, X_OK) != 0) GTEST_SKIP() << "binkd is not installed";
    std::random_device rd;
    do {
      dir_ = fs::temp_directory_path() /
             ("zeltrak-binkd-" + std::to_string(rd()) + std::to_string(rd()));
    } while (!fs::create_directory(dir_));
  }
  void TearDown() override {
    if (server_ > 0) {
      ::kill(server_, SIGKILL);
      ::waitpid(server_, nullptr, 0);
    }
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  // Runs zeltrak in a node directory of its own on the given log.
  std::string zeltrakOn(const fs::path& log, const std::string& name, int& exitCode) {
    const fs::path node = dir_ / name;
    fs::create_directories(node / "hmb");
    std::ofstream(node / "ZELTRAK.CTL")
        << "ORIGIN Test Station\nVEXNODETIME 300\nANALYZELOG " << log.string()
        << "\nLOGFORMAT binkd\nAREA HMB 1 2:5020/9999\nHMBPATH ./hmb\n";
    const pid_t pid = start(node, {ZELTRAK_BINARY}, node / "console.txt");
    exitCode = waitFor(pid, 30s);
    return slurp(node / "console.txt");
  }
  std::string dumpReport(const std::string& name) {
    const fs::path node = dir_ / name;
    const pid_t pid = start(node, {ZELTRAK_DUMP_BINARY, "--all", "H001./hmb/"}, node / "dump.txt");
    EXPECT_EQ(waitFor(pid, 30s), 0);
    return slurp(node / "dump.txt");
  }

  fs::path dir_;
  pid_t server_ = -1;
};

int count(const std::string& s, const std::string& what) {
  int n = 0;
  for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

TEST_F(BinkdProgramTest, NodePollingTooOftenIsAVexnode) {
  const int port = freeLoopbackPort();
  ASSERT_GT(port, 0);
  const std::string hostPort = "127.0.0.1:" + std::to_string(port);
  const Node server{dir_ / "server", "2:5020/9999"};
  const Node eager{dir_ / "eager", "2:5020/1042"};
  const Node calm{dir_ / "calm", "2:463/68"};
  writeConfig(server, "iport " + std::to_string(port), "");
  for (const Node* n : {&eager, &calm})
    writeConfig(*n, "oport " + std::to_string(port),
                "node 2:5020/9999@fidonet " + hostPort + " -\n");

  server_ = start(server.dir, {kBinkd, "-s", "binkd.cfg"}, server.dir / "stdout.txt");
  const fs::path serverLog = server.dir / "binkd.log";
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (slurp(serverLog).find("listen on") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "binkd did not start listening";
    ASSERT_EQ(::waitpid(server_, nullptr, WNOHANG), 0) << "binkd ended at start";
    std::this_thread::sleep_for(50ms);
  }

  // Three polls a little more than a second apart, so that their ends differ.
  const auto poll = [&](const Node& n) {
    const pid_t pid = start(n.dir, {kBinkd, "-p", "-P", "2:5020/9999", "binkd.cfg"},
                            n.dir / "stdout.txt");
    ASSERT_EQ(waitFor(pid, 20s), 0) << "the poll of " << n.address << " did not end";
  };
  for (int i = 0; i < 3; ++i) {
    if (i > 0) std::this_thread::sleep_for(1100ms);
    poll(eager);
  }
  poll(calm);
  // The server's log is complete once it has logged the last session's end.
  const auto logged = std::chrono::steady_clock::now() + 10s;
  while (count(slurp(serverLog), "done (from") < 4) {
    ASSERT_LT(std::chrono::steady_clock::now(), logged) << slurp(serverLog);
    std::this_thread::sleep_for(50ms);
  }
  ::kill(server_, SIGTERM);
  EXPECT_NE(waitFor(server_, 10s), -1);
  server_ = -1;

  // What binkd wrote has the shape the scanner relies on: every line but the
  // empty one at start-up; each session's lines under one number.
  const std::string log = slurp(serverLog);
  std::map<std::uint64_t, std::vector<std::string>> sessions;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    zeltrak::BinkdLine l;
    ASSERT_TRUE(zeltrak::parseBinkdLine(line, l)) << line;
    sessions[l.id].push_back(std::string(l.message));
  }
  int incoming = 0;
  for (const auto& [id, messages] : sessions) {
    if (messages.front().rfind("incoming session with ", 0) != 0) continue;
    ++incoming;
    int addr = 0, done = 0;
    for (const std::string& m : messages) {
      addr += m.rfind("addr: ", 0) == 0;
      done += m.rfind("done (from ", 0) == 0;
    }
    EXPECT_GE(addr, 1);
    EXPECT_EQ(done, 1);
  }
  EXPECT_EQ(incoming, 4);

  int code = -1;
  const std::string console = zeltrakOn(serverLog, "tracker", code);
  EXPECT_EQ(code, 0) << console;
  // Three calls within the limit: pairs 1-2, 1-3 and 2-3.
  EXPECT_NE(console.find("All done, 3 vexnodes tracked"), std::string::npos) << console;
  const std::string report = dumpReport("tracker");
  EXPECT_EQ(count(report, " 2:5020/1042\n"), 3) << report;
  EXPECT_EQ(count(report, "2:463/68"), 0) << report;

  // The eager node's own log holds its three outgoing sessions: no calls.
  const std::string own = zeltrakOn(eager.dir / "binkd.log", "own", code);
  EXPECT_EQ(code, 0) << own;
  EXPECT_NE(own.find("All done, 0 vexnodes tracked"), std::string::npos) << own;
  EXPECT_EQ(count(slurp(eager.dir / "binkd.log"), "done (to 2:5020/9999@fidonet"), 3);
}

}  // namespace
