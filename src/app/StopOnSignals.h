#pragma once

namespace quill {

class StopSignal;

// Makes SIGTERM, SIGINT and SIGHUP (a host that quits, Ctrl-C, a logout) raise
// `stopSignal` instead of ending the process, so that a recording stops the
// way the line "stop" stops it. The handler only writes the signal number to
// a pipe; the thread "quill.signals" reads it, logs the signal and raises the
// latch. Further signals while stopping are logged and change nothing.
// Installed once per process; later calls do nothing.
void stopOnSignals(StopSignal& stopSignal);

}  // namespace quill
