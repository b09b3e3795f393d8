/*
 * Runs the server binary as a child process, with its standard output on a pipe and its standard
 * error in a file inside a fresh temporary directory. A long-lived server is first read up to its
 * line with the URL, from which the port is taken; a short run is read to end of output and then
 * reaped. Both ways share the same spawning and bounded waiting helpers. Once a child has been
 * reaped its pid must not be signalled or waited for again, so the exit is recorded in the object
 * and later calls answer from that.
 */
#include "server_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace orvanel_server_test {
namespace {

using Clock = std::chrono::steady_clock;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Waits for the child to exit until the deadline; true when it did.
bool wait_exit(pid_t pid, Clock::time_point deadline, int* status) {
  for (;;) {
    int st = 0;
    const pid_t r = waitpid(pid, &st, WNOHANG);
    // A death by signal is reported as 128 plus the signal number, so SIGKILL (9) gives 137.
    if (r == pid) {
      *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return true;
    }
    // A failed waitpid counts as an exit with status -1, since waiting longer could not yield a
    // status.
    if (r < 0) {
      *status = -1;
      return true;
    }
    // Tested after waitpid, so a deadline of "now" still makes one check and returns without
    // sleeping.
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Spawns the server with stdout on a pipe and stderr into a file.
pid_t spawn(const std::vector<std::string>& args, int* stdout_read, const std::string& err_path,
            const std::vector<std::string>& wrapper) {
  int out_pipe[2];
  // Close-on-exec keeps both pipe ends out of other children; a stray write end there would hold
  // back end of file. The copy on descriptor 1 loses the flag and survives the exec.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> all = wrapper;
  all.push_back(ORVANEL_SERVER_BIN);
  all.insert(all.end(), args.begin(), args.end());
  // These pointers refer into the strings of `all`, which must stay unchanged until the spawn.
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, all.front().c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // With the parent's write end closed, the reader sees end of file once the child's side is
  // closed.
  close(out_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    return -1;
  }
  *stdout_read = out_pipe[0];
  return pid;
}

}  // namespace

std::string make_temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "orvanel-server-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) return {};
  return tmpl;
}

std::unique_ptr<ServerProcess> ServerProcess::start(std::vector<std::string> args, std::string* error,
                                                    const std::vector<std::string>& wrapper) {
  // Returning null destroys `p`, which stops the child and deletes its directory, so messages that
  // quote the log must be built before that.
  auto fail = [&](std::string why) -> std::unique_ptr<ServerProcess> {
    if (error) *error = std::move(why);
    return nullptr;
  };
  bool has_port = false;
  for (const auto& a : args) has_port = has_port || a == "--port" || a.rfind("--port=", 0) == 0;
  if (!has_port) {
    args.push_back("--port");
    args.push_back("0");
  }
  std::unique_ptr<ServerProcess> p(new ServerProcess());
  const std::string dir = make_temp_dir();
  if (dir.empty()) return fail("no temporary directory");
  p->log_path_ = dir + "/stderr.log";
  p->pid_ = spawn(args, &p->stdout_fd_, p->log_path_, wrapper);
  if (p->pid_ < 0) return fail("spawn failed");

  // Read stdout until the URL line, within 10 s.
  std::string out;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  const std::string marker = "listening on ";
  while (out.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return fail("no URL line within 10 s; log: " + p->log());
    pollfd pfd{p->stdout_fd_, POLLIN, 0};
    // A timeout and an interrupted poll both go back to the time check, which ends the loop.
    if (poll(&pfd, 1, static_cast<int>(left)) <= 0) continue;
    char buf[512];
    const ssize_t n = read(p->stdout_fd_, buf, sizeof buf);
    if (n <= 0) return fail("server exited early; log: " + p->log());
    out.append(buf, static_cast<std::size_t>(n));
  }
  const auto at = out.find(marker);
  if (at == std::string::npos) return fail("unexpected first line: " + out);
  p->url_ = out.substr(at + marker.size(), out.find('\n') - at - marker.size());
  const auto colon = p->url_.rfind(':');
  const auto slash = p->url_.find('/', colon);
  p->port_ = static_cast<std::uint16_t>(std::stoi(p->url_.substr(colon + 1, slash - colon - 1)));
  return p;
}

// The child goes first, then the directory that holds its log.
ServerProcess::~ServerProcess() {
  stop(SIGTERM);
  if (stdout_fd_ >= 0) close(stdout_fd_);
  std::error_code ec;
  if (!log_path_.empty()) std::filesystem::remove_all(std::filesystem::path(log_path_).parent_path(), ec);
}

bool ServerProcess::running() {
  if (exited_) return false;
  int st = 0;
  if (wait_exit(pid_, Clock::now(), &st)) {
    exited_ = true;
    status_ = st;
    return false;
  }
  return true;
}

int ServerProcess::stop(int signal_number, std::chrono::milliseconds wait) {
  if (exited_ || pid_ < 0) return status_;
  kill(pid_, signal_number);
  int st = -1;
  if (!wait_exit(pid_, Clock::now() + wait, &st)) {
    kill(pid_, SIGKILL);
    wait_exit(pid_, Clock::now() + std::chrono::seconds(5), &st);
    // Overwrites the 137 of the forced kill, so callers can tell it from an exit of the server's
    // own.
    st = -1;
  }
  exited_ = true;
  status_ = st;
  return status_;
}

std::string ServerProcess::log() const { return read_file(log_path_); }

ExitResult run_to_exit(const std::vector<std::string>& args, std::chrono::milliseconds wait) {
  ExitResult r;
  const std::string dir = make_temp_dir();
  const std::string err_path = dir + "/stderr.log";
  int out_fd = -1;
  const pid_t pid = spawn(args, &out_fd, err_path, {});
  if (pid < 0) return r;
  const auto deadline = Clock::now() + wait;
  // Output is drained before the wait for the exit, because a child blocked on a full pipe would
  // never finish. Both steps share one deadline.
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd pfd{out_fd, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(out_fd, buf, sizeof buf);
    if (n <= 0) break;
    r.out.append(buf, static_cast<std::size_t>(n));
  }
  close(out_fd);
  int st = -1;
  if (!wait_exit(pid, deadline, &st)) {
    kill(pid, SIGKILL);
    wait_exit(pid, Clock::now() + std::chrono::seconds(5), &st);
    st = -1;
  }
  r.status = st;
  r.err = read_file(err_path);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return r;
}

}  // namespace orvanel_server_test
