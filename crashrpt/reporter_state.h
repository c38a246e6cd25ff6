#pragma once
// What the crash handler reads at a crash. Everything is laid out in advance in fixed-size storage,
// so that the handler neither allocates nor takes a lock.

#include "crashrpt/crashrpt.h"

#include <atomic>
#include <cstddef>

namespace crashrpt::detail {

inline constexpr std::size_t kPathCapacity = 4096;
inline constexpr std::size_t kNameCapacity = 256;
inline constexpr int kMaxAttachments = 16;
inline constexpr int kMaxOptions = 16;

struct Attachment {
    char path[kPathCapacity];
    char destination[kNameCapacity];
    char description[kNameCapacity];
    unsigned flags;
};

struct ReportOption {
    int option;
    std::atomic<int> value; // may be set again while a crash reads it
};

// Written by the API under its own lock; entries are complete before the counts that publish them.
struct ReporterState {
    char applicationName[kNameCapacity];
    char applicationVersion[kNameCapacity];
    std::uint32_t flags;
    char reportRoot[kPathCapacity];
    std::atomic<CrCrashCallback> callback;
    std::atomic<void*> userData;
    Attachment attachments[kMaxAttachments];
    std::atomic<int> attachmentCount;
    ReportOption options[kMaxOptions];
    std::atomic<int> optionCount;
};

ReporterState& reporterState();

// Copies text into a fixed buffer, cut to fit and always terminated. Returns false when cut.
bool copyText(char* target, std::size_t capacity, const char* text);

} // namespace crashrpt::detail
