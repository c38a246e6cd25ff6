#pragma once
// What a call inside the CAN layer answers: a code (0 done, else one of the kError... codes of
// canl2.h or a scripted failure code) and, on failure, why. The C API hands the code to its
// caller and keeps the text for lastErrorText().

#include <string>
#include <utility>

namespace canl2 {

struct Result {
    int code = 0;
    std::string text; // why, when code != 0

    static Result done() { return {}; }
    static Result failure(int code, std::string text) { return {code, std::move(text)}; }
    bool failed() const { return code != 0; }
};

} // namespace canl2
