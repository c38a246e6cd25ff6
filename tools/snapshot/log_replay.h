#pragma once
// Replays a recorded log (candump -l or ASC) into the Test Tool's decoding path: every standard data frame
// is marked in the sensor table (as the reader thread does) and handed to the decoder in batches of
// up to 32 records (as the processing thread receives them).

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

class DecoderObserver;
class DisplayInterface;
namespace canlog {
class ByteSource;
}

struct ReplayReport {
    long lines = 0;
    long records = 0;       // standard data frames handed to the decoder
    long radarRecords = 0;  // of them, object messages of sensors 1 ... 9
    long malformedLines = 0; // each reported on the error stream and skipped
    bool readFailed = false;
    std::string readError;
    std::string notALog;     // not empty: the file is no text log; what to tell the user
};

// Microseconds of a candump time stamp ("seconds.fraction"), wrapped to 32 bits as the CAN
// library's time stamps are.
std::uint32_t canTimeStampOf(std::string_view time);

// Progress is shown on `err` when it is a terminal (`totalBytes`: the log's size, or -1).
// `beforeFirstRadarBatch` runs once, after the presence marking of the first batch that holds a frame
// of sensor 1 ... 9 and before the decoder sees it.
ReplayReport replayLog(canlog::ByteSource& in, const std::string& name, std::FILE* err, DisplayInterface& displays,
                       DecoderObserver& observer,
                       const std::function<void()>& beforeFirstRadarBatch, std::int64_t totalBytes = -1);
