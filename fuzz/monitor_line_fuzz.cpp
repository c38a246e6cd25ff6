// The Configuration Tool's traffic monitor: arbitrary reports (every read result kind, any
// identifier, data length, data and time stamp, with the monitor switched on or off) come through
// a real scripted channel and receiveReport prints them. Every report the monitor shows must give
// exactly one line of its kind, whole and of bounded length.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "canl2/canl2.h"
#include "canl2/channel_config.h"
#include "config_tool/command_menu.h"
#include "config_tool/monitor.h"
#include "fuzz/fuzz_input.h"
#include "platform/event.h"

namespace {

constexpr int kMaxReports = 64;
constexpr std::size_t kMaxLineLength = 100; // the longest monitor line is 80 characters

struct Kind {
    const char* word;
    bool hasData;
    const char* line; // what the monitor prints for it; nullptr: nothing of its own
    bool extended;
};

const Kind kKinds[] = {
    {"std-data", true, "RCV STD CAN1 Id", false},        {"std-remote", false, "RCV STD CAN1 Id", false},
    {"ack-std-data", true, nullptr, false},              {"ack-std-remote", false, "ACK STD CAN1 Id", false},
    {"ext-data", true, "RCV XTD CAN1 Id", true},         {"ext-remote", false, "RCV XTD CAN1 Id", true},
    {"ack-ext-data", true, "ACK XTD CAN1 Id", true},     {"ack-ext-remote", false, "ACK XTD CAN1 Id", true},
    {"bus-state", false, "ERR CAN1 Bus state:", false},  {"error-frame", false, "ERR CAN1 Error Frame received", false},
    {"result", false, nullptr, false},
};

struct Fixture {
    std::string folder;
    std::string script;
    std::string channel;

    Fixture()
    {
        char pattern[] = "/tmp/monitor-line-fuzz.XXXXXX";
        folder = ::mkdtemp(pattern) ? pattern : "/tmp";
        script = folder + "/script.txt";
        channel = "monitor-fuzz-" + std::to_string(::getpid());
        std::ofstream(folder + "/channels.conf") << "scripted " << channel << " script.txt 1 0 1\n";
        ::setenv(canl2::kConfigVariable, (folder + "/channels.conf").c_str(), 1);
        std::setvbuf(stdout, nullptr, _IONBF, 0); // as the tool has it
    }
};

Fixture& fixture()
{
    static Fixture* instance = [] {
        auto* made = new Fixture; // lives as long as the fuzzing; its folder goes at the exit
        std::atexit([] { std::filesystem::remove_all(fixture().folder); });
        return made;
    }();
    return *instance;
}

// Runs `body` with standard output going to memory; returns what it printed.
template <typename Body>
std::string capturedOutput(Body body)
{
    const int memory = ::memfd_create("monitor-output", MFD_CLOEXEC);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(memory, STDOUT_FILENO);
    body();
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    std::string text(static_cast<std::size_t>(::lseek(memory, 0, SEEK_END)), '\0');
    ::pread(memory, text.data(), text.size(), 0);
    ::close(memory);
    return text;
}

std::size_t countOf(const std::string& text, std::string_view what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fixture& f = fixture();
    FuzzInput input(data, size);
    const bool monitorOn = input.byte() & 1;

    // The reports, one script line each.
    std::string script;
    std::vector<const Kind*> reports;
    while (!input.empty() && reports.size() < kMaxReports) {
        const Kind& kind = kKinds[input.byte() % std::size(kKinds)];
        const std::uint32_t raw = static_cast<std::uint32_t>(input.word()) | static_cast<std::uint32_t>(input.word()) << 16;
        char line[160];
        int used = 0;
        if (std::string_view(kind.word) == "bus-state") {
            used = std::snprintf(line, sizeof line, "bus-state %d", static_cast<int>(static_cast<std::int8_t>(raw)));
        } else if (std::string_view(kind.word) == "error-frame") {
            used = std::snprintf(line, sizeof line, "error-frame");
        } else if (std::string_view(kind.word) == "result") {
            // Results the monitor does not show, and errors: no line of their own.
            static const int kSilent[] = {4, 6, 7, 13, 14, 16, 99, -1, -9};
            used = std::snprintf(line, sizeof line, "result %d", kSilent[raw % std::size(kSilent)]);
        } else {
            const std::uint32_t id = raw & (kind.extended ? 0x1FFFFFFFu : 0x7FFu);
            const unsigned dlc = input.byte() % 9;
            used = std::snprintf(line, sizeof line, "%s 0x%X %u", kind.word, id, dlc);
            if (kind.hasData)
                for (unsigned i = 0; i < dlc; ++i)
                    used += std::snprintf(line + used, sizeof line - used, " %02X", input.byte());
        }
        std::snprintf(line + used, sizeof line - used, " t=%u\n", input.word() * 65537u);
        script += line;
        reports.push_back(&kind);
    }
    if (reports.empty())
        return 0;
    std::ofstream(f.script, std::ios::trunc) << script;

    CanHandle handle = -1;
    FUZZ_CHECK(INIL2_initialize_channel(&handle, f.channel.c_str()) == 0);
    platform::Event event(platform::ResetMode::Automatic);
    FifoModeConfig config{};
    for (auto& setting : config.settings)
        setting = -1;
    config.event = &event;
    FUZZ_CHECK(CANL2_initialize_fifo_mode(handle, &config) == 0);

    g_lastCommandKey = monitorOn ? 'r' : 'h';
    std::size_t read = 0;
    const std::string output = capturedOutput([&] {
        std::uint32_t difference = 0, previous = 0;
        while (read < reports.size()) {
            if (!platform::waitFor(event, 10000).signaled())
                break; // hang guard: the check below tells
            while (read < reports.size() && receiveReport(handle, &difference, &previous, 1) != 0)
                ++read;
        }
    });
    INIL2_close_channel(handle);
    FUZZ_CHECK(read == reports.size());

    // One line per shown report, of its own kind.
    std::map<std::string_view, std::size_t> expected;
    for (const Kind& kind : kKinds)
        if (kind.line != nullptr)
            expected[kind.line] = 0;
    for (const Kind* report : reports)
        if (report->line != nullptr && (std::string_view(report->word) != "std-data" || monitorOn))
            ++expected[report->line];
    for (const auto& [line, count] : expected)
        FUZZ_CHECK(countOf(output, line) == count);
    std::size_t start = 0;
    for (std::size_t end = output.find('\n'); end != std::string::npos; end = output.find('\n', start)) {
        FUZZ_CHECK(end - start <= kMaxLineLength);
        start = end + 1;
    }
    return 0;
}
