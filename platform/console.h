#pragma once
// Console keys: one key without echo, one key with echo, and "is a key waiting".
//
// On a terminal the input is switched to raw mode (no line buffering, no echo; Ctrl-C and
// the other signal keys still work) on first use, and restored at exit and on the usual
// termination signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT). Otherwise (a pipe, a file) bytes
// are read as they come. The end of the input counts as a key, reported as kEndOfInput,
// so that a program waiting for a key never hangs on a closed input; so does the end of the
// output (a pipe whose reader has gone, a hung-up terminal), so that a program nobody sees
// any more ends as on its closed input. Waits block in poll, they never spin.

namespace platform {

inline constexpr int kEndOfInput = -1;

// A console on a pair of descriptors; the process-wide one (standard input and output)
// is behind the free functions below.
class Console {
public:
    Console(int inputFd, int outputFd);
    ~Console(); // restores the terminal
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Waits for one key and returns it (0 … 255) or kEndOfInput.
    int readKey();
    // The same, and shows the key on the output.
    int readKeyWithEcho();
    // True when readKey() would return at once (a key, or the end of input), waiting up to
    // timeoutMs for one (0: just look).
    bool keyWaiting(int timeoutMs = 0);

    // Puts the terminal back as it was (also done by the destructor, at exit and on signals).
    void restore();

private:
    void enterRawMode();
    int m_in;
    int m_out;
    int m_slot = -1; // saved terminal state, for exit and signal handlers
    bool m_rawTried = false;
    bool m_ended = false;
};

int readKey();
int readKeyWithEcho();
bool keyWaiting(int timeoutMs = 0);

// Async-signal-safe: puts every terminal this process switched back as it was. For a crash
// handler that ends the process.
void restoreAllConsoles();

} // namespace platform
