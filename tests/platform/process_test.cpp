// Process start with an argument vector: no shell, exit codes, redirection, input through a
// pipe, time-outs, reaping, and no descriptor leaking into the child; SIGTERM taken by the
// watcher thread, which ends a program that does not act on it.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/system/end_signals.h"
#include "platform/system/process.h"

namespace {

std::string temp_path(const char* name) {
  return std::string(testing::TempDir()) + name + "-" + std::to_string(getpid());
}

std::string read_file(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(StartProcess, ExitCodesComeBack) {
  struct Case {
    std::vector<const char*> argv;
    int code;
  } cases[] = {
      {{"true", nullptr}, 0},
      {{"false", nullptr}, 1},
      {{"sh", "-c", "exit 3", nullptr}, 3},
      {{"sh", "-c", "kill -9 $$", nullptr}, 128 + 9},
  };
  for (auto& c : cases) {
    int pid = start_process(c.argv.data());
    ASSERT_GT(pid, 0) << c.argv[0];
    int code = -1;
    EXPECT_EQ(wait_process(pid, 5000, &code), 0);
    EXPECT_EQ(code, c.code) << c.argv[0];
    EXPECT_EQ(wait_process(pid, 0, &code), -1) << "reaped twice";
  }
}

TEST(StartProcess, ArgumentsReachTheChildVerbatimAndStderrGoesToItsOwnFile) {
  // A shell would split at the space and run the part after ';'.
  std::string out = temp_path("out"), err = temp_path("err");
  const char* argv[] = {
      "sh",          "-c",   "printf '%s|' \"$@\"; echo to-err >&2", "sh", "a b;touch /tmp/never",
      "\"q\" $HOME", nullptr};
  int pid = start_process(argv, out.c_str(), err.c_str());
  ASSERT_GT(pid, 0);
  EXPECT_EQ(wait_process(pid, 5000, nullptr), 0);
  EXPECT_EQ(read_file(out), "a b;touch /tmp/never|\"q\" $HOME|");
  EXPECT_EQ(read_file(err), "to-err\n");
  unlink(out.c_str());
  unlink(err.c_str());
}

TEST(StartProcess, InputReachesTheChildThroughAPipeAndEnds) {
  std::string out = temp_path("in-out");
  const char* argv[] = {"cat", nullptr};
  const std::string big(PROCESS_INPUT_MAX, 'x');
  for (const std::string& input : {std::string("s3cret pw\n\0tail", 15), std::string(), big}) {
    int pid = start_process_with_input(argv, input.data(), unsigned(input.size()), out.c_str());
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_process(pid, 5000, nullptr), 0) << "the input ends";
    EXPECT_EQ(read_file(out), input);
  }
  EXPECT_EQ(start_process_with_input(argv, (big + "x").data(), PROCESS_INPUT_MAX + 1), -1);
  unlink(out.c_str());
}

TEST(StartProcess, FailuresAreReportedNotHidden) {
  const char* missing[] = {"no-such-program-vigilo", nullptr};
  EXPECT_EQ(start_process(missing), -1);
  const char* argv[] = {"true", nullptr};
  std::string file = temp_path("plain-file");
  { std::ofstream(file) << "x"; }
  std::string below_file = file + "/out.txt";  // cannot exist: its parent is a file
  EXPECT_EQ(start_process(argv, below_file.c_str()), -1);
  EXPECT_EQ(start_process(argv, nullptr, below_file.c_str()), -1);
  unlink(file.c_str());
  EXPECT_EQ(start_process(nullptr), -1);
  EXPECT_EQ(wait_process(1, 0, nullptr), -1) << "not a child of ours";
}

// Conversions and mails run side by side: whatever other calls reap meanwhile (a start's
// sweep, a running test), each waiter gets its own child's exit code, never -1.
TEST(StartProcess, EveryWaiterGetsItsOwnChildsCodeWhileOthersStartAndEnd) {
  {
    const char* argv[] = {"sh", "-c", "exit 7", nullptr};
    int pid = start_process(argv);
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 1000 && process_running(pid); ++i) usleep(5000);
    ASSERT_EQ(process_running(pid), 0);
    int code = -1;
    EXPECT_EQ(wait_process(pid, 0, &code), 0) << "the status of a child reaped by a check";
    EXPECT_EQ(code, 7);
    EXPECT_EQ(wait_process(pid, 0, &code), -1) << "taken once";
  }
  constexpr int kThreads = 8, kRounds = 20;
  std::vector<std::string> failures[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &failures] {
      for (int r = 0; r < kRounds; ++r) {
        const int want = 1 + (t * kRounds + r) % 200;
        const std::string script = "exit " + std::to_string(want);
        const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
        int pid = start_process(argv);
        int code = -1;
        const int w = pid > 0 ? wait_process(pid, 20000, &code) : -2;
        if (w != 0 || code != want)
          failures[t].push_back("wanted " + std::to_string(want) + ", wait " + std::to_string(w) +
                                " code " + std::to_string(code));
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_TRUE(failures[t].empty())
        << "thread " << t << ": " << failures[t].size() << " lost, first: " << failures[t].front();
}

// The restart command's waiter is detached: it may still be inside a wait while exit() runs
// the program's destructors, and must find the module's records whole.
TEST(StartProcess, AWaiterStillWaitingAtExitFindsItsRecordsWhole) {
  const pid_t program = fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    // Ended children kept for waiters that never come, and waiters that look them over
    // without a pause while exit() runs.
    for (int i = 0; i < 64; ++i) {
      const char* done[] = {"true", nullptr};
      const int ended = start_process(done);
      while (ended > 0 && process_running(ended)) usleep(1000);
    }
    const char* argv[] = {"sleep", "1", nullptr};
    const int pid = start_process(argv);
    for (int t = 0; t < 8; ++t)
      std::thread([pid] {
        int code = 0;
        while (wait_process(pid, 0, &code) == 1) {}
      }).detach();
    usleep(20000);
    exit(0);
  }
  // A waiter that met freed records made the sanitizer's report, and with it the exit, hang.
  int status = 0;
  pid_t r = 0;
  for (int i = 0; i < 3000 && (r = waitpid(program, &status, WNOHANG)) == 0; ++i) usleep(10000);
  if (r == 0) {
    kill(program, SIGKILL);
    waitpid(program, &status, 0);
    FAIL() << "the program did not end within 30 s of its exit";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(StartProcess, TimeOutLeavesTheChildToBeReapedLater) {
  const char* argv[] = {"sleep", "30", nullptr};
  int pid = start_process(argv);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(wait_process(pid, 50, nullptr), 1);
  EXPECT_EQ(process_running(pid), 1);
  kill(pid, SIGKILL);
  for (int i = 0; i < 500 && process_running(pid); ++i) usleep(10000);
  EXPECT_EQ(process_running(pid), 0);
  // Reaped: no zombie of that id is left behind.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
}

TEST(StartProcess, TerminateReachesOnlyRunningChildrenOfOurs) {
  // Started from a thread that blocks every signal, as SDL's threads do: the child must not
  // inherit that.
  int pid = -1;
  std::thread starter([&] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    const char* argv[] = {"sleep", "30", nullptr};
    pid = start_process(argv);
  });
  starter.join();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(terminate_process(pid), 0);
  int code = -1;
  EXPECT_EQ(wait_process(pid, 5000, &code), 0);
  EXPECT_EQ(code, 128 + SIGTERM);
  // Reaped: its pid may belong to anyone now.
  EXPECT_EQ(terminate_process(pid), -1);
  EXPECT_EQ(terminate_process(getppid()), -1) << "not a child of ours";
  EXPECT_EQ(terminate_process(0), -1);
}

TEST(StartProcess, ChildInheritsNoDescriptorsOfTheClient) {
  int fd = open("/dev/null", O_RDONLY);  // no O_CLOEXEC, like a socket of the client
  ASSERT_GE(fd, 0);
  int high = dup2(fd, 57);
  ASSERT_EQ(high, 57);
  const char* argv[] = {"sh", "-c", "test -e /proc/self/fd/57 && exit 1; exit 0", nullptr};
  int pid = start_process(argv);
  ASSERT_GT(pid, 0);
  int code = -1;
  EXPECT_EQ(wait_process(pid, 5000, &code), 0);
  EXPECT_EQ(code, 0);
  close(high);
  close(fd);
}

// A child whose every thread ignores the request (a step stuck in a read): it blocks the
// signals and starts the watcher with `last_step`, then waits for ever. What the hook and the
// last step do goes to `marks`, its stderr to `err` and its stdout to `out` (-1: the test's).
// The signals are blocked before the fork, so one sent at once never meets the default action.
int g_marks = -1;
pid_t start_stuck_child(int marks[2], int err[2], int out, void (*last_step)(), int grace_ms,
                        int last_step_ms) {
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  const pid_t child = fork();
  if (child != 0) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    close(marks[1]);
    close(err[1]);
    return child;
  }
  close(marks[0]);
  close(err[0]);
  dup2(err[1], 2);
  if (out >= 0) dup2(out, 1);
  g_marks = marks[1];
  block_end_signals();
  watch_end_signals([](int s) { dprintf(g_marks, "asked %d,", s); }, last_step, grace_ms,
                    last_step_ms, 7);
  for (;;) pause();  // stuck: nothing here looks at the request
}

// What the child wrote to `fd` until it holds `want` (null: until its end) or `ms` passed.
std::string read_marks(int fd, const char* want, int ms) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while ((!want || got.find(want) == std::string::npos) &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) == 0) continue;
    char buf[64];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  return got;
}

// The child's exit status within `ms` (a signal's end as a shell reports it), or -1 (then it
// is killed).
int wait_child(pid_t child, int ms) {
  int status = 0;
  for (int i = 0; i < ms / 10 && waitpid(child, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (waitpid(child, &status, WNOHANG) == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Last steps: one that ends, and ones that hang (files closed on a dying disk), the last
// holding stdout while it does.
void records() { dprintf(g_marks, "last step,%d", end_requested()); }
void stuck() {
  dprintf(g_marks, "last step,");
  for (;;) pause();
}
[[maybe_unused]] void holds_stdout() {
  flockfile(stdout);
  stuck();
}

// The write end of a pipe that takes nothing more: a stdout nobody reads.
int full_pipe(int fds[2]) {
  if (pipe2(fds, O_NONBLOCK) != 0) return -1;
  char block[4096] = {};
  while (write(fds[1], block, sizeof block) > 0) {}
  fcntl(fds[1], F_SETFL, 0);
  return fds[1];
}

// A stuck program is ended by the watcher at its grace's end, after its hook and its last
// step, with the code it gave. The end is hurried: a second signal ends the process at once,
// in the grace or while the last step hangs, and without one the last step's own deadline
// ends it. An end cut short is told on stderr and ends as the signal would have: 128 + the
// second signal, or the first at the deadline. A stdout that takes nothing holds neither the
// hook nor the end.
TEST(EndSignals, AStuckEndIsEndedAtTheGraceByASecondSignalOrAtTheLastStepsDeadline) {
  const std::string cut = ": the end was cut short, exit code ";
  const struct Case {
    const char* what;
    int first;
    void (*last_step)();
    int grace_ms, last_step_ms;
    int second;          // the second signal, 0: none
    const char* before;  // what the child wrote when the second signal goes
    const char* marks;   // all it wrote
    int min_ms;          // from the last signal to its end
    int code;
    std::string err;  // its stderr
    bool stdout_full;
  } cases[] = {
      {"SIGTERM", SIGTERM, records, 300, 60000, 0, nullptr, "asked 15,last step,15", 300, 7, ""},
      {"SIGINT", SIGINT, records, 300, 60000, 0, nullptr, "asked 2,last step,2", 300, 7, ""},
      {"Ctrl-C in the grace", SIGTERM, stuck, 60000, 60000, SIGINT, "asked 15,", "asked 15,", 0,
       130, "A second signal (2)" + cut + "130.\n"},
      {"SIGTERM while the last step hangs", SIGTERM, stuck, 100, 60000, SIGTERM,
       "asked 15,last step,", "asked 15,last step,", 0, 143,
       "A second signal (15)" + cut + "143.\n"},
      {"the last step's deadline", SIGTERM, stuck, 100, 300, 0, nullptr, "asked 15,last step,",
       400, 143, "The program's last step did not finish within 300 ms" + cut + "143.\n"},
#ifndef __SANITIZE_THREAD__  // ThreadSanitizer's own _exit flushes stdout and would wait
      {"a second signal with stdout full", SIGINT, stuck, 60000, 60000, SIGTERM, "asked 2,",
       "asked 2,", 0, 143, "A second signal (15)" + cut + "143.\n", true},
      {"the deadline of a last step holding stdout", SIGTERM, holds_stdout, 100, 300, 0, nullptr,
       "asked 15,last step,", 400, 143,
       "The program's last step did not finish within 300 ms" + cut + "143.\n"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int marks[2], err[2], out[2] = {-1, -1};
    ASSERT_EQ(pipe(marks), 0);
    ASSERT_EQ(pipe(err), 0);
    if (c.stdout_full) ASSERT_GE(full_pipe(out), 0);
    const pid_t child =
        start_stuck_child(marks, err, out[1], c.last_step, c.grace_ms, c.last_step_ms);
    ASSERT_GE(child, 0);
    auto t0 = std::chrono::steady_clock::now();
    kill(child, c.first);
    std::string got;
    if (c.second) {
      got = read_marks(marks[0], c.before, 10000);
      EXPECT_EQ(got, c.before);
      // The hook runs at once, not after the line of the signal is out.
      if (c.stdout_full)
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
      t0 = std::chrono::steady_clock::now();
      kill(child, c.second);
    }
    // With a minute of grace or of last step, only the second signal or the deadline ends
    // it this soon.
    EXPECT_EQ(wait_child(child, 10000), c.code);
    const auto ms = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(got + read_marks(marks[0], nullptr, 1000), c.marks);
    EXPECT_EQ(read_marks(err[0], nullptr, 1000), c.err);
    for (int fd : {marks[0], err[0], out[0], out[1]})
      if (fd >= 0) close(fd);
    EXPECT_GE(ms, std::chrono::milliseconds(c.min_ms));
  }
}

}  // namespace
