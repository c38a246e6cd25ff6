#pragma once
// Operator message boxes recorded instead of shown while the object lives. Boxes may come from
// any thread; the recording outlives a handler call that is still running at destruction.

#include "platform/message_box.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class MessageBoxRecorder {
public:
    MessageBoxRecorder();
    ~MessageBoxRecorder();
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    std::vector<std::string> texts() const;

private:
    struct Shared {
        std::mutex lock;
        std::vector<std::string> texts;
    };
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    platform::MessageBoxHandler m_previous;
};
