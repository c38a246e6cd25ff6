#pragma once
// What the hostile-input tests share: the Test Tool's acquisition (reader and processing object)
// with a record of everything that reached the decoder, and programs run as processes.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "child_process.h"
#include "message_box_recorder.h"
#include "scoped_channel_config.h"
#include "temp_dir.h"
#include "wait_until.h"
#include "test_tool/can/can_acquisition.h"
#include "test_tool/can/softing_can.h"
#include "radar/can_record.h"

// The Test Tool's acquisition, built as the application builds it, with a tap that keeps
// every record handed to ProcessPkt.
class Acquisition {
public:
    Acquisition();
    ~Acquisition();

    int initResult() const { return m_initResult; }
    bool running() const { return m_started; }
    CSoftingCan& reader() { return *m_acquisition.reader(); }
    std::vector<CanRecord> decoded() const;
    // Hang guard: waits until `count` records have reached ProcessPkt.
    bool waitForDecoded(std::size_t count) const;
    // Scripts begin with "await-send": this send lets their frames come once the pipe is connected.
    void releaseScriptedFrames();
    // Releases the reader first, then stops the processing object, as the Test Tool does.
    void stop();

private:
    struct Tap {
        mutable std::mutex lock;
        std::vector<CanRecord> records;
    };
    std::shared_ptr<Tap> m_tap = std::make_shared<Tap>();
    std::atomic<int> m_isExit{0};
    CanAcquisition m_acquisition;
    int m_initResult = -1;
    bool m_started = false;
};



struct ProgramResult {
    int exitStatus = -1;  // -1: did not end normally
    std::string output;   // standard output and standard error, as written
};

// Runs a program to its end with standard input from `input`, in `workingDirectory` when one is
// given; killed with its process group after 60 s (a hang).
ProgramResult runProgram(const std::vector<std::string>& argv, const std::string& input = "",
                         const std::string& workingDirectory = "");

// A program left running in the background, in a process group of its own (a shell's pipeline is
// ended with it), standard input empty; killed with its group when the object goes. Runs in
// `workingDirectory` when one is given; standard output and error go to `outputPath`.
ChildProcess startInBackground(const std::vector<std::string>& argv, const std::string& workingDirectory = "",
                               const std::string& outputPath = "/dev/null");
