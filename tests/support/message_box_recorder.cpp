/*
 * Records box texts through a swapped-in handler and restores the previous handler when destroyed.
 */
#include "message_box_recorder.h"

MessageBoxRecorder::MessageBoxRecorder()
{
    // The lambda captures its own copy of the shared pointer, so a call still running keeps the
    // recording alive.
    m_previous = platform::setMessageBoxHandler([shared = m_shared](const std::string&, const std::string& text) {
        std::lock_guard guard(shared->lock);
        shared->texts.push_back(text);
    });
}

MessageBoxRecorder::~MessageBoxRecorder()
{
    platform::setMessageBoxHandler(m_previous);
}

std::vector<std::string> MessageBoxRecorder::texts() const
{
    std::lock_guard guard(m_shared->lock);
    return m_shared->texts;
}
