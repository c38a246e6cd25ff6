#pragma once
// Turns the raw frames of a crash into lines with function, source file and line, using libdw.
// It allocates and reads files, so the crash handler runs it in a forked child only.

namespace crashrpt::detail {

// Writes one line per frame to fd: "#N  0x… in function at file:line (module+0x…)".
// Frame 0 is the faulting instruction itself; the others are return addresses, which are looked up
// one byte earlier so that they land inside the call.
void writeSymbolisedFrames(int fd, void* const* frames, int count);

} // namespace crashrpt::detail
