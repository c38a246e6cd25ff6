/*
 * Provides the acquisition and the process runner that the hostile tests drive. The constructor
 * installs a batch tap and only then starts the reader and the processing object. The tap appends
 * each batch, under the mutex, to a shared record list; decoded() returns a copy of that list and
 * waitForDecoded polls it. runProgram writes the given input into a temporary folder, runs the
 * program with standard output and error in one file, and reads that file back after the program
 * ends or the guard expires.
 */
#include "hostile_support.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "canl2/canl2.h"
#include "canl2/channel_config.h"
#include "test_tool/can/batch_registry.h"
#include "radar/target_store.h"

namespace {

// Limit for runProgram's wait, in milliseconds (60 s).
constexpr int kProgramGuardMs = 60000;

ChildOptions backgroundOptions(const std::string& inputPath, const std::string& outputPath,
                               const std::string& workingDirectory)
{
    ChildOptions options;
    options.workingDirectory = workingDirectory;
    options.input = ChildStream::file(inputPath);
    options.output = ChildStream::file(outputPath);
    options.error = ChildStream::sameAsOutput();
    options.ownProcessGroup = true; // a hang is ended with everything it started (a shell's pipeline)
    return options;
}

} // namespace

Acquisition::Acquisition() : m_acquisition(nullptr, m_isExit)
{
    // The tap shared_ptr is captured by value, so the lambda keeps the record list alive for as
    // long as the acquisition holds the lambda.
    m_acquisition.setBatchTap([tap = m_tap](const CanRecord* records, std::size_t count) {
        std::lock_guard guard(tap->lock);
        tap->records.insert(tap->records.end(), records, records + count);
    });
    m_initResult = m_acquisition.startReader();
    // The processing object starts only if the reader returned 0, and m_started is false when
    // either call fails.
    m_started = m_initResult == 0 && m_acquisition.startProcessing() == 0;
}

Acquisition::~Acquisition()
{
    stop();
    BatchRegistry::instance().releaseRetired();
}

std::vector<CanRecord> Acquisition::decoded() const
{
    std::lock_guard guard(m_tap->lock);
    return m_tap->records;
}

bool Acquisition::waitForDecoded(std::size_t count) const
{
    return waitUntil([&] { return decoded().size() >= count; });
}

void Acquisition::releaseScriptedFrames()
{
    // The send of a zero frame on 0x100 releases the script's "await-send"; its content is never
    // checked.
    const std::uint8_t payload[8] = {};
    CANL2_send_data(m_acquisition.reader()->channelHandle(), 0x100, canl2::kFormatStandard, 8, payload);
}

void Acquisition::stop()
{
    m_acquisition.stop();
}

ProgramResult runProgram(const std::vector<std::string>& argv, const std::string& input,
                         const std::string& workingDirectory)
{
    TempDir folder;
    const std::string inputPath = folder.write("stdin", input);
    const std::string outputPath = folder.file("output");
    ProgramResult result;
    try {
        ChildProcess program(argv, backgroundOptions(inputPath, outputPath, workingDirectory));
        result.exitStatus = program.wait(kProgramGuardMs);
    } catch (const std::runtime_error&) {
        result.output = "cannot start " + argv[0];
        return result;
    }
    result.output = readWholeFile(outputPath);
    return result;
}

ChildProcess startInBackground(const std::vector<std::string>& argv, const std::string& workingDirectory,
                               const std::string& outputPath)
{
    return ChildProcess(argv, backgroundOptions("/dev/null", outputPath, workingDirectory));
}
