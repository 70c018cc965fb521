#include "platform/system/end_signals.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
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

// Writes `text` to stdout on a thread of its own and waits for it at most kSayMs: a write
// that blocks (stdout on the disk that holds the end, or its lock held by a stuck step) must
// not hold the watcher.
constexpr int kSayMs = 200;
void say(std::string text) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread([text = std::move(text), done] {
      std::fputs(text.c_str(), stdout);
      std::fflush(stdout);
      done->store(true);
    }).detach();
  } catch (...) { return; }
  for (int waited = 0; waited < kSayMs && !done->load(); waited += 5)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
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
      say("Signal " + std::to_string(sig) + ": ending the program.\n");
      if (on_request) on_request(sig);
      if (const int again = wait_end_signal(set, grace_ms)) {
        say("A second signal (" + std::to_string(again) + "): ending the program at once.\n");
        _exit(exit_code);
      }
      // Still here: a step of the normal end is stuck.
      say("The program did not end within " + std::to_string(grace_ms) +
          " ms of the signal: ending it now.\n");
      try {
        std::thread([=] {
          set_current_thread_name("last step");
          if (last_step) last_step();
          std::fflush(stdout);
          _exit(exit_code);
        }).detach();
      } catch (...) {
        if (last_step) last_step();
        std::fflush(stdout);
        _exit(exit_code);
      }
      if (const int again = wait_end_signal(set, last_step_ms))
        say("A second signal (" + std::to_string(again) + "): ending the program at once.\n");
      else
        say("The program's last step did not finish within " + std::to_string(last_step_ms) +
            " ms: ending it now.\n");
      _exit(exit_code);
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
