// The request to end the process: SIGTERM and SIGINT (a service manager's stop, Ctrl-C).
//
// The signals are blocked in every thread and taken by one watcher thread ("signals") with
// sigwait, so nothing runs in signal context and no thread is interrupted inside a lock. On
// the first one the watcher calls the program's hook, which closes its message boxes
// (close_message_boxes) and asks its window loop to end; a program that has not ended
// `grace_ms` later (a step that blocks) gets the program's last step run on the watcher,
// then ends with _exit. Further signals change nothing.
#pragma once

// Blocks SIGTERM and SIGINT in the calling thread. Called first thing on the main thread,
// before any other thread starts: threads inherit the block. Children started through
// start_process begin with no signal blocked.
void block_end_signals();

// Starts the watcher (once per process, on the thread that blocked the signals, before it
// starts others): 0, or -1 when the thread could not start (the signals are then unblocked
// on the calling thread and end the process by their default action). `on_request` runs on
// the watcher at the first signal; `last_step` at the deadline, then _exit(exit_code).
// Either may be null.
int watch_end_signals(void (*on_request)(int signal), void (*last_step)(), int grace_ms,
                      int exit_code);

// The signal that asked the process to end, 0 while none did. Any thread.
int end_requested();
