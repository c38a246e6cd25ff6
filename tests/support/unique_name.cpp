/*
 * Builds names from the stem and the process id, with a per-process counter added for unique ones.
 */
#include "unique_name.h"

#include <atomic>
#include <unistd.h>

std::string nameOfThisProcess(const std::string& stem)
{
    return stem + "-" + std::to_string(::getpid());
}

std::string uniqueName(const std::string& stem)
{
    static std::atomic<int> counter{0};
    return nameOfThisProcess(stem) + "-" + std::to_string(++counter);
}
