// Signals that ask a run to stop: SIGINT (Ctrl-C), SIGTERM (a batch
// system's time limit), SIGHUP (the terminal has gone) and SIGPIPE (the
// reader of the console has gone).
//
// The first one is only noted. The driver asks for it at the end of every
// outer iteration and at the start of every time step, and then stops: it
// writes a restart record, closes every channel as at the normal stop, writes
// one line on standard error and ends with status 128 + the signal number.
//
// A second one (SIGINT, SIGTERM or SIGHUP; further SIGPIPEs only repeat that
// the console has gone) ends the run at once, from the handler: every channel
// is closed with whole records (binary files with their end mark), a file
// being replaced whole keeps its previous contents, one line goes to standard
// error and the status is 128 + the second signal's number. This holds in
// every state of the run: the handler does not wait for channel code at work
// (ChannelWork), it then keeps of the files only what is known to be on disk
// (closeAllChannelsAsOnDisk). Where the run waits on something outside it
// (the console, a pipe), a first signal already ends it at once.
#pragma once

namespace ductflow {

// Installs the handlers and reads the test hook below. Interrupted system
// calls are restarted: a first signal only asks for the stop, and every
// signal that ends the run at once does so from the handler, which never
// returns then.
void installStopSignalHandlers();

// The first stop signal received, 0 if none.
int stopSignal() noexcept;

// "SIGINT", "SIGTERM", "SIGHUP", "SIGPIPE", else "signal".
const char* signalName(int sig) noexcept;

// Where the run stands, for the line of an end at once: time step 0 is the
// set-up, outer iteration 0 a time step outside its outer iterations.
void noteRunPosition(int timeStep, int outerIter) noexcept;
// The position last noted.
void runPosition(int& timeStep, int& outerIter) noexcept;
// The restart record of this run has been put in place.
void noteRestartWritten() noexcept;

// "at time step 3, outer iteration 17", "at time step 3", "during set-up".
// Writes at most `size` bytes including the terminating zero; allocates
// nothing.
void describeRunPosition(char* out, unsigned size, int timeStep, int outerIter) noexcept;

// While the program waits for an answer on the console nothing can go on,
// so a first signal already ends the run at once.
class WaitingForAnswer {
 public:
  WaitingForAnswer() noexcept;
  ~WaitingForAnswer();
  WaitingForAnswer(const WaitingForAnswer&) = delete;
  WaitingForAnswer& operator=(const WaitingForAnswer&) = delete;
};

// The same while the program waits on a pipe or device that may never
// answer (a writer that sends nothing more, a reader that reads nothing):
// opening it, reading from it or writing to it. `name` is the file's name
// for the line on standard error and must outlive the scope. `reading`: an
// opening or a read, during which the channels are in order, and before
// which a first signal already received ends the run at once too (inputs
// are read during the set-up, which has nothing to keep). A write is in the
// middle of changing its channel: the end then closes the channels as on
// disk, and a first signal received before it still lets the run stop as
// it asked, writing out its files.
class WaitingOnFile {
 public:
  WaitingOnFile(const char* name, bool reading) noexcept;
  ~WaitingOnFile();
  WaitingOnFile(const WaitingOnFile&) = delete;
  WaitingOnFile& operator=(const WaitingOnFile&) = delete;
};

// Test hook. With DUCTFLOW_TEST_STOP_AT set to a comma-separated list of
// points, the program stops itself with SIGSTOP at each of them, so that a
// test can send its signals while the program stands at a known point and
// then let it continue with SIGCONT; the signals are delivered right there.
// Points: "S:I" before outer iteration I of time step S, "S:0" at the start
// of time step S, "restart" while the restart record is being written. No
// other use is made of the environment.
void stopHereForTest(int timeStep, int outerIter) noexcept;
void stopHereForTest(const char* point) noexcept;

}  // namespace ductflow
