/*
 * Routes operator message boxes through one replaceable handler, guarded by a mutex and by default
 * printing "[caption] text" on standard error. showMessageBox copies the handler under the lock
 * and calls it outside, so a slow dialog never blocks setMessageBoxHandler.
 */
#include "platform/message_box.h"

#include <cstdio>
#include <mutex>

namespace platform {
namespace {

std::mutex g_handlerLock;

void writeToStandardError(const std::string& caption, const std::string& text)
{
    std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
}

MessageBoxHandler& currentHandler()
{
    static MessageBoxHandler handler = writeToStandardError;
    return handler;
}

} // namespace

void showMessageBox(const std::string& caption, const std::string& text)
{
    MessageBoxHandler handler;
    {
        std::lock_guard lock(g_handlerLock);
        handler = currentHandler();
    }
    handler(caption, text);
}

MessageBoxHandler setMessageBoxHandler(MessageBoxHandler handler)
{
    std::lock_guard lock(g_handlerLock);
    MessageBoxHandler previous = std::move(currentHandler());
    // An empty handler puts the default back, so the stored handler is never empty when called.
    currentHandler() = handler ? std::move(handler) : MessageBoxHandler(writeToStandardError);
    return previous;
}

} // namespace platform
