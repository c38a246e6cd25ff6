#pragma once
// The alternate signal stack of each registered thread: the crash handler runs on it, so that a
// thread whose own stack has overflowed can still be reported.

#include <string>

namespace crashrpt::detail {

// Gives the calling thread its own alternate stack. False with a reason when the thread is
// already registered or the stack cannot be set up.
bool registerCurrentThread(std::string& error);

// Puts back the stack the thread had before; false when the thread is not registered.
bool unregisterCurrentThread();

bool currentThreadRegistered();

} // namespace crashrpt::detail
