#include "platform/system/end_signals.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/sync/thread_name.h"

namespace {

std::atomic<int> g_requested{0};

sigset_t end_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// The next SIGTERM or SIGINT: the signal, or 0 once `ms` passed without one (ms < 0: no
// bound).
int wait_end_signal(const sigset_t& set, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int sig = 0;
    if (ms < 0) {
      if (sigwait(&set, &sig) != 0) continue;
    } else {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::nanoseconds(0)) return 0;
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      const timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
      sig = sigtimedwait(&set, nullptr, &ts);
    }
    if (sig == SIGTERM || sig == SIGINT) return sig;
  }
}

// The watcher's lines are written by threads of their own: a write that blocks (stdout on
// the disk that holds the end, or its lock held by a stuck step) must not hold the watcher.
// Nothing waits for a line but the end itself, which gives them kSayMs at most.
constexpr int kSayMs = 200;
std::atomic<int> g_lines_pending{0};

void say(FILE* stream, std::string text) {
  g_lines_pending.fetch_add(1);
  try {
    std::thread([stream, text = std::move(text)] {
      std::fputs(text.c_str(), stream);
      std::fflush(stream);
      g_lines_pending.fetch_sub(1);
    }).detach();
  } catch (...) { g_lines_pending.fetch_sub(1); }
}

// Ends the process with `code` once the lines said are out, or kSayMs passed.
[[noreturn]] void end_now(int code) {
  for (int waited = 0; waited < kSayMs && g_lines_pending.load() > 0; waited += 2)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  _exit(code);
}

// The end was cut short (a second signal, or a last step past its deadline): what a shell
// reports for a process the signal ended, and why on stderr, for whoever supervises us.
[[noreturn]] void end_cut_short(int sig, const std::string& why) {
  const int code = 128 + sig;
  say(stderr, why + ": the end was cut short, exit code " + std::to_string(code) + ".\n");
  end_now(code);
}

}  // namespace

void block_end_signals() {
  const sigset_t set = end_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int watch_end_signals(void (*on_request)(int), void (*last_step)(), int grace_ms, int last_step_ms,
                      int exit_code) {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return 0;
  try {
    std::thread([=] {
      set_current_thread_name("signals");
      const sigset_t set = end_set();
      const int sig = wait_end_signal(set, -1);
      g_requested.store(sig);
      say(stdout, "Signal " + std::to_string(sig) + ": ending the program.\n");
      if (on_request) on_request(sig);
      if (const int again = wait_end_signal(set, grace_ms))
        end_cut_short(again, "A second signal (" + std::to_string(again) + ")");
      // Still here: a step of the normal end is stuck. The last step starts first; its line
      // follows.
      try {
        std::thread([=] {
          set_current_thread_name("last step");
          if (last_step) last_step();
          std::fflush(stdout);
          end_now(exit_code);
        }).detach();
      } catch (...) {
        if (last_step) last_step();
        std::fflush(stdout);
        end_now(exit_code);
      }
      say(stdout, "The program did not end within " + std::to_string(grace_ms) +
                      " ms of the signal: ending it now.\n");
      if (const int again = wait_end_signal(set, last_step_ms))
        end_cut_short(again, "A second signal (" + std::to_string(again) + ")");
      end_cut_short(sig, "The program's last step did not finish within " +
                             std::to_string(last_step_ms) + " ms");
    }).detach();
  } catch (...) {
    // Nobody would take them: the signals end the process as they would without us.
    const sigset_t set = end_set();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    started.store(false);
    return -1;
  }
  return 0;
}

int end_requested() { return g_requested.load(); }
