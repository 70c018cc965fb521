#include "platform/system/end_signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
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

}  // namespace

void block_end_signals() {
  const sigset_t set = end_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int watch_end_signals(void (*on_request)(int), void (*last_step)(), int grace_ms, int exit_code) {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return 0;
  try {
    std::thread([=] {
      set_current_thread_name("signals");
      const sigset_t set = end_set();
      int sig = 0;
      while (sigwait(&set, &sig) != 0 || (sig != SIGTERM && sig != SIGINT)) {}
      g_requested.store(sig);
      std::printf("Signal %d: ending the program.\n", sig);
      if (on_request) on_request(sig);
      std::this_thread::sleep_for(std::chrono::milliseconds(grace_ms));
      // Still here: a step of the normal end is stuck.
      std::printf("The program did not end within %d ms of the signal: ending it now.\n", grace_ms);
      if (last_step) last_step();
      std::fflush(stdout);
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
