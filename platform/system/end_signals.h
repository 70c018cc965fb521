// The request to end the process: SIGTERM and SIGINT (a service manager's stop, Ctrl-C).
//
// The signals are blocked in every thread and taken by one watcher thread ("signals") with
// sigwait, so nothing runs in signal context and no thread is interrupted inside a lock. On
// the first one the watcher calls the program's hook, which closes its message boxes
// (close_message_boxes) and asks its window loop to end; a program that has not ended
// `grace_ms` later (a step that blocks) gets the program's last step run on a thread of its
// own ("last step"), then ends with _exit(exit_code). The watcher goes on taking the
// signals: a second one cuts the end short at once, and so does the last step's own
// deadline, `last_step_ms` after the grace, when the step blocks too (a network record
// path, a dying disk). An end cut short is _exit(128 + the signal: the second one, or the
// first at the deadline), as a shell reports a process its signal ended, after a line on
// stderr saying so. The watcher's lines are written from threads of their own and only the
// end waits for them, 0.2 s at most: a stream that blocks holds no end.
#pragma once

// Blocks SIGTERM and SIGINT in the calling thread. Called first thing on the main thread,
// before any other thread starts: threads inherit the block. Children started through
// start_process begin with no signal blocked.
void block_end_signals();

// Starts the watcher (once per process, on the thread that blocked the signals, before it
// starts others): 0, or -1 when the thread could not start (the signals are then unblocked
// on the calling thread and end the process by their default action). `on_request` runs on
// the watcher at the first signal; `last_step` at the grace's end, bounded by
// `last_step_ms` (run on the watcher itself, unbounded, when no thread can start for it).
// Either may be null. `exit_code` is the code of an end the last step finished.
int watch_end_signals(void (*on_request)(int signal), void (*last_step)(), int grace_ms,
                      int last_step_ms, int exit_code);

// The signal that asked the process to end, 0 while none did. Any thread.
int end_requested();
