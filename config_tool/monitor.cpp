/*
 * Reads one report from a channel and prints a line for it. The line shows the time stamp and its
 * difference from the channel's previous time stamp, which the caller keeps between calls.
 * Standard data frames are printed only while g_lastCommandKey is 'r', but each one is also
 * checked for the sensors' best-CT and handshake reports. The read result is returned so the
 * interrupt thread can keep calling until nothing more is pending.
 */
#include "config_tool/monitor.h"

#include "config_tool/command_menu.h"
#include "protocol/handshake.h"

#include <cstdio>
#include <cstring>

namespace {


// Eight bytes as "%3x" columns; positions past the data length become one blank each.
void formatDataText(const ReceiveRecord& record, char (&text)[8 * 3 + 1])
{
    // Zeroing first lets strcat find the end even when no byte is data. Data positions come first,
    // so each snprintf lands right after the previous text: two bytes 0x28 and 0x8A give " 28 8a"
    // plus six blanks, twelve characters in all.
    std::memset(text, 0, sizeof text);
    for (int position = 0; position < 8; ++position) {
        if (position < record.dataLength)
            std::snprintf(text + 3 * position, sizeof text - 3 * position, "%3x", record.data[position]);
        else
            std::strcat(text, " ");
    }
}

void checkHandshake(const ReceiveRecord& record)
{
    const HandshakeVerdict verdict = verifyHandshake(record.identifier, record.data);
    switch (verdict.kind) {
    case HandshakeVerdict::Kind::ChecksumError:
        std::printf("\n checksum error! %d\n", verdict.computedChecksum);
        break;
    case HandshakeVerdict::Kind::Failed:
        std::printf("\n handshaking failed!\n %d", verdict.firstWrongByte);
        break;
    case HandshakeVerdict::Kind::Succeeded:
        std::printf("\n handshaking succeeded!\n");
        break;
    }
}

// Standard data frames the sensors send to this tool, checked whatever the monitor shows.
void checkSensorReport(const ReceiveRecord& record)
{
    // Best CT counts only when the first data byte is 0; the value printed is the second byte.
    if (record.identifier == kBestCtReportId && record.data[0] == 0)
        std::printf("Received Best CT = %d \n", record.data[1]);
    else if (record.identifier == kHandshakeId)
        checkHandshake(record);
}

} // namespace

int receiveReport(CanHandle handle, std::uint32_t* difference, std::uint32_t* previousTimeStamp,
                  unsigned channelNumber)
{
    // Zero-initialised so the fields read below hold defined values even for results that carry no
    // frame.
    ReceiveRecord record{};
    const int result = CANL2_read_ac(handle, &record);

    const auto identifier = static_cast<unsigned long>(record.identifier);
    const auto dataLength = static_cast<unsigned>(record.dataLength);
    const auto timeStamp = static_cast<unsigned long>(record.timeStamp);
    // Results that carry a time stamp measure the difference before their line and move the
    // previous time stamp after it, printed or not.
    const auto measure = [&] { *difference = record.timeStamp - *previousTimeStamp; };
    const auto moveOn = [&] { *previousTimeStamp = record.timeStamp; };
    const auto printRemote = [&](const char* format) {
        measure();
        std::printf(format, channelNumber, identifier, dataLength, timeStamp,
                    static_cast<unsigned long>(*difference));
        moveOn();
    };
    const auto printData = [&](const char* format) {
        char dataText[8 * 3 + 1];
        formatDataText(record, dataText);
        measure();
        std::printf(format, channelNumber, identifier, dataLength, dataText, timeStamp,
                    static_cast<unsigned long>(*difference));
        moveOn();
    };

    switch (result) {
    case canl2::kStdData:
        if (g_lastCommandKey == 'r') {
            printData("RCV STD CAN%1u Id%8lx Dlc%1x Data%s T%8lx D%8lu\n");
        } else {
            // With the monitor off, the previous time stamp still moves, so the next printed
            // line's difference counts from this unprinted frame.
            measure();
            moveOn();
        }
        checkSensorReport(record);
        break;
    case canl2::kStdRemote:
        printRemote("RCV STD CAN%1u Id%8lx Dlc%1x REMOTE T%8lx D%8lu\n");
        break;
    // Acknowledged standard data frames print nothing but still advance the previous time stamp.
    case canl2::kStdDataAck:
        measure();
        moveOn();
        break;
    case canl2::kBusStateChange:
        measure();
        std::printf("ERR CAN%1u Bus state: %1d T%8lx D%8lu\n", channelNumber, record.busState, timeStamp,
                    static_cast<unsigned long>(*difference));
        moveOn();
        break;
    case canl2::kStdRemoteAck:
        printRemote("ACK STD CAN%1u Id%8lx Dlc%1x REMOTE T%8lx D%8lu\n");
        break;
    case canl2::kExtData:
        printData("RCV XTD CAN%1u Id%8lx Dlc%1x Data%s T%8lx D%8lu\n");
        break;
    case canl2::kExtDataAck:
        printData("ACK XTD CAN%1u Id%8lx Dlc%1x Data%s T%8lx D%8lu\n");
        break;
    case canl2::kExtRemoteAck:
        printRemote("ACK XTD CAN%1u Id%8lx Dlc%1x REMOTE T%8lx D%8lu\n");
        break;
    case canl2::kExtRemote:
        printRemote("RCV XTD CAN%1u Id%8lx Dlc%1x REMOTE T%8lx D%8lu\n");
        break;
    case canl2::kErrorFrame:
        measure();
        std::printf("ERR CAN%1u Error Frame received T%8lx D%8lu\n", channelNumber, timeStamp,
                    static_cast<unsigned long>(*difference));
        moveOn();
        break;
    default:
        break; // nothing pending, reports not shown (4, 6, 7, 13, 14), unknown results and errors
    }
    return result;
}
