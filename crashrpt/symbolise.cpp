#include "crashrpt/symbolise.h"

#include "crashrpt/fd_writer.h"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace crashrpt::detail {
namespace {

const char* lastPart(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

class Symboliser {
public:
    Symboliser()
    {
        m_callbacks.find_elf = dwfl_linux_proc_find_elf;
        m_callbacks.find_debuginfo = dwfl_standard_find_debuginfo;
        m_dwfl = dwfl_begin(&m_callbacks);
        if (!m_dwfl)
            return;
        dwfl_report_begin(m_dwfl);
        // Any failure leaves m_dwfl null, and describe treats that as no module for any address.
        if (dwfl_linux_proc_report(m_dwfl, ::getpid()) != 0 || dwfl_report_end(m_dwfl, nullptr, nullptr) != 0) {
            dwfl_end(m_dwfl);
            m_dwfl = nullptr;
        }
    }
    ~Symboliser()
    {
        if (m_dwfl)
            dwfl_end(m_dwfl);
    }
    Symboliser(const Symboliser&) = delete;
    Symboliser& operator=(const Symboliser&) = delete;

    void describe(FdWriter& out, std::uintptr_t address)
    {
        Dwfl_Module* module = m_dwfl ? dwfl_addrmodule(m_dwfl, address) : nullptr;
        if (!module) {
            out.text(" in ??");
            return;
        }
        if (const char* name = dwfl_module_addrname(module, address))
            writeFunctionName(out, name);
        else
            out.text(" in ??");

        if (Dwfl_Line* line = dwfl_module_getsrc(module, address)) {
            int lineNumber = 0;
            if (const char* file = dwfl_lineinfo(line, nullptr, &lineNumber, nullptr, nullptr, nullptr))
                out.text(" at ").text(file).text(":").decimal(lineNumber);
        }

        Dwarf_Addr start = 0;
        const char* moduleName = dwfl_module_info(module, nullptr, &start, nullptr, nullptr, nullptr, nullptr, nullptr);
        // The offset is measured from the module's start and printed with only the digits it
        // needs, e.g. +0x4f2.
        out.text(" (").text(moduleName ? lastPart(moduleName) : "?").text("+").hex(address - start, 1).text(")");
    }

private:
    static void writeFunctionName(FdWriter& out, const char* name)
    {
        int status = 0;
        // Names that are not mangled C++ names fail to demangle and are printed raw; freeing a
        // null result is harmless.
        char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
        out.text(" in ").text(status == 0 && demangled ? demangled : name);
        std::free(demangled);
    }

    Dwfl_Callbacks m_callbacks{};
    Dwfl* m_dwfl = nullptr;
};

} // namespace

void writeSymbolisedFrames(int fd, void* const* frames, int count)
{
    Symboliser symboliser;
    FdWriter out(fd);
    for (int i = 0; i < count; ++i) {
        const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
        out.text("#").decimal(i).text("  ").hex(address);
        // The printed address stays raw and only the lookup moves back one byte; a zero address is
        // left unchanged so it does not wrap around.
        symboliser.describe(out, i == 0 || address == 0 ? address : address - 1);
        out.text("\n");
    }
}

} // namespace crashrpt::detail
