/*
 * Runs the task manager launcher against shell scripts placed in a temporary directory, and judges
 * it by what those scripts write to a marker file. The fixture points PATH and the marker variable
 * at that directory, and the launched scripts inherit both. Because scripts start and children are
 * reaped asynchronously, the helpers poll for up to 5 s instead of checking once. Tests wait for
 * reaping before starting another program, since the launcher refuses to start one while its
 * running flag is set.
 */
#include "orvanel_core/input/spawn.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvanel_core::input::spawn_task_manager;

// A private directory holding stand-ins of the task managers, alone on PATH.
class StandIns : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orvanel-spawn-XXXXXX";
    // mkdtemp fills in the X's in place, which is why the template is a writable array.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    marker_ = dir_ / "started";
    const char* old = std::getenv("PATH");
    old_path_ = old ? old : "";
    setenv("PATH", dir_.c_str(), 1);
    setenv("ORVANEL_TEST_MARKER", marker_.c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    unsetenv("ORVANEL_TEST_MARKER");
    fs::remove_all(dir_);
  }

  // A stand-in that appends "<name> <pid>" to the marker file, then runs `tail` (if any).
  void add(const std::string& name, const std::string& tail = "", fs::perms mode = fs::perms::owner_all) {
    const fs::path p = dir_ / name;
    // `$$` is the shell's own pid, and it stays valid when `tail` uses exec. The temporary stream
    // closes at the end of this statement; a script still open for writing could not be executed.
    std::ofstream(p) << "#!/bin/sh\necho \"" << name << " $$\" >> \"$ORVANEL_TEST_MARKER\"\n" << tail << "\n";
    fs::permissions(p, mode);
  }

  // The marker's lines, once `count` are there (or after 5 s).
  std::vector<std::string> started(std::size_t count) const {
    std::vector<std::string> lines;
    // Rereads the whole file on each pass; a missing file counts as no lines. After a timeout the
    // result may be shorter than `count`, so callers check its size.
    for (int i = 0; i < 500; ++i) {
      lines.clear();
      std::ifstream in(marker_);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(10ms);
    }
    return lines;
  }

  fs::path dir_;
  fs::path marker_;
  std::string old_path_;
};

// Our children that are zombies: exited and not reaped.
std::vector<int> zombie_children() {
  std::vector<int> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only the all-digit entries of /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // The program name sits in parentheses and may itself contain spaces or ')', so parsing starts
    // after the last one. Skipping two characters lands on the state letter, and the parent pid
    // follows it.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == getpid() && state == 'Z') out.push_back(std::stoi(name));
  }
  return out;
}

// Waits up to 5 s for every exited child to be reaped.
bool no_zombies_left() {
  for (int i = 0; i < 500; ++i) {
    // The reaper thread clears the running flag only after waitpid returns. An empty zombie list
    // alone could therefore come too early, and the next start would be ignored.
    if (zombie_children().empty() && !orvanel_core::input::task_manager_running()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The rows give the order of preference: each one expects the earliest candidate present, wherever
// the gaps are.
TEST_F(StandIns, FirstProgramThatStartsWins) {
  struct Case {
    std::vector<std::string> present;
    std::string want;
  };
  const Case cases[] = {
      {{"xfce4-taskmanager"}, "xfce4-taskmanager"},
      {{"ksysguard", "xfce4-taskmanager"}, "ksysguard"},
      {{"gnome-system-monitor", "ksysguard", "xfce4-taskmanager"}, "gnome-system-monitor"},
      {{"gnome-system-monitor", "xfce4-taskmanager"}, "gnome-system-monitor"},
  };
  for (const auto& c : cases) {
    for (const auto& name : c.present) add(name);
    spawn_task_manager();
    const auto lines = started(1);
    ASSERT_EQ(lines.size(), 1U) << c.want;
    // A marker line reads "ksysguard 4321", so the part before the space is the program's name.
    EXPECT_EQ(lines[0].substr(0, lines[0].find(' ')), c.want);
    EXPECT_TRUE(no_zombies_left());
    // Each case starts from an empty directory; a leftover program could win the next case, and a
    // leftover marker would satisfy the wait at once.
    for (const auto& name : c.present) fs::remove(dir_ / name);
    fs::remove(marker_);
  }
}

TEST_F(StandIns, ProgramWithoutExecuteRightIsSkipped) {
  // The file exists but cannot be executed, so its spawn fails and the launcher moves on to the
  // next name.
  add("gnome-system-monitor", "", fs::perms::owner_read | fs::perms::owner_write);
  add("xfce4-taskmanager");
  spawn_task_manager();
  const auto lines = started(1);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0].substr(0, lines[0].find(' ')), "xfce4-taskmanager");
  EXPECT_TRUE(no_zombies_left());
}

TEST_F(StandIns, NoneAvailableDoesNothing) {
  spawn_task_manager();
  // No waiting is needed, because every attempt has already failed when the launcher returns.
  EXPECT_FALSE(fs::exists(marker_));
  EXPECT_TRUE(zombie_children().empty());
}

// Hotkeys while a task manager runs start nothing more; once it exits, the next one starts.
TEST_F(StandIns, OneTaskManagerAtATime) {
  // With exec, sleep takes over the shell's pid, so a signal to the recorded pid ends the
  // long-running program itself.
  add("gnome-system-monitor", "exec /bin/sleep 30");
  spawn_task_manager();
  const auto lines = started(1);
  ASSERT_EQ(lines.size(), 1U);
  for (int i = 0; i < 50; ++i) spawn_task_manager();
  const int pid = std::stoi(lines[0].substr(lines[0].find(' ') + 1));
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  // The flag has to be clear before the next launch below, or that launch would do nothing.
  ASSERT_TRUE(no_zombies_left());
  std::ifstream in(marker_);
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) ++count;
  EXPECT_EQ(count, 1U) << "hotkeys while one ran started more";
  spawn_task_manager();
  // The marker still holds the first launch's line, so the second launch shows as two lines and
  // its pid is in the last.
  ASSERT_EQ(started(2).size(), 2U);
  const auto again = started(2);
  ASSERT_EQ(kill(std::stoi(again[1].substr(again[1].find(' ') + 1)), SIGTERM), 0);
  EXPECT_TRUE(no_zombies_left());
}

// A started program sees the standard streams and nothing else of ours, even a descriptor
// that was left inheritable.
TEST_F(StandIns, ChildSeesOnlyTheStandardStreams) {
  int leaky[2];
  ASSERT_EQ(::pipe(leaky), 0);  // deliberately without close-on-exec
  // The tools are named by absolute path because PATH holds only the temporary directory. tr joins
  // the sorted descriptor numbers into one line, such as "0 1 2 3 ".
  add("gnome-system-monitor", "/bin/ls /proc/self/fd | /usr/bin/sort -n | /usr/bin/tr '\\n' ' ' >> \"$ORVANEL_TEST_MARKER\"");
  spawn_task_manager();
  std::string fds;
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(marker_);
    std::ostringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    const auto nl = text.find('\n');
    // The numbers follow the first line, and tr ends its output with a space, so a trailing space
    // marks a listing that has arrived in full.
    if (nl != std::string::npos && text.size() > nl + 1 && text.back() == ' ') {
      fds = text.substr(nl + 1);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  ::close(leaky[0]);
  ::close(leaky[1]);
  // `ls` itself holds one descriptor (the listing it reads) above the standard streams.
  std::istringstream in(fds);
  // Three standard streams and the listing's own descriptor make four; the two inherited pipe ends
  // would make it six.
  std::vector<int> seen;
  for (int fd; in >> fd;) seen.push_back(fd);
  ASSERT_GE(seen.size(), 3U) << fds;
  EXPECT_EQ(seen[0], 0);
  EXPECT_EQ(seen[1], 1);
  EXPECT_EQ(seen[2], 2);
  EXPECT_LE(seen.size(), 4U) << "descriptors seen by the child: " << fds;
  EXPECT_TRUE(no_zombies_left());
}

TEST_F(StandIns, ReturnsWhileTheProgramRunsAndReapsItLater) {
  add("gnome-system-monitor", "exec /bin/sleep 30");
  spawn_task_manager();
  const auto lines = started(1);
  ASSERT_EQ(lines.size(), 1U);
  const int pid = std::stoi(lines[0].substr(lines[0].find(' ') + 1));
  // Still running after the call returned: it was not waited for.
  EXPECT_EQ(kill(pid, 0), 0);
  // Ends the program early, so the test need not sit through the sleep.
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    // A zombie keeps its /proc entry, so the entry disappearing shows that the child was reaped
    // and not merely that it exited.
    gone = !fs::exists("/proc/" + std::to_string(pid));
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "the exited child was not reaped";
}

}  // namespace
