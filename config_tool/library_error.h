#pragma once
// The tool's own "Error ... in ..." lines on standard output stay as operators know them; the
// reason the CAN layer gives for its last failure (file and line, channel, system error) goes to
// standard error, so a broken channel file or a held channel is never a bare number.

#include "canl2/canl2.h"

#include <cstdio>

inline void explainLibraryFailure()
{
    const char* why = canl2::lastErrorText();
    if (why != nullptr && *why != '\0')
        std::fprintf(stderr, "kelvanore-config-tool: %s\n", why);
}
