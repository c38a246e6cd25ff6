/*
 * Runs the one-key menu: commandLoop hands each key to handleCommand, which stores it in
 * g_lastCommandKey for the receive threads and then shows the help, picks the addressed sensor or
 * sends the boot-code command. The addressed sensor lives in two file-level values kept in step:
 * the name that gets printed and the boot-code identifier. 's' sets both together, and 'c' reads
 * the identifier back to find which SID it is addressing.
 */
#include "config_tool/command_menu.h"
#include "config_tool/library_error.h"

#include "platform/console.h"
#include "platform/thread.h"
#include "protocol/boot_code_command.h"
#include "protocol/identifiers.h"

#include <cstdint>
#include <cstdio>

// Atomic because the interrupt threads read it while the command thread writes it.
std::atomic<char> g_lastCommandKey{0};

namespace {

// The addressed sensor: its name and the identifier its boot code listens to.
char g_currentSensorName[12] = "SID#1";
std::uint16_t g_bootCodeCommandId = 0x150;


bool isSidKey(int key)
{
    return key >= '1' && key <= '9';
}

void printHelp()
{
    std::printf("\n CONFIGURATION FOR SENSOR %s \n\n", g_currentSensorName);
    std::printf(" r: Monitoring recieved CAN Bus data\n");
    std::printf(" s: Switch CAN communiation ID: \n");
    std::printf(" c: Change Boot Code Sensor ID: \n");
    std::printf(" h: help menu q: quit\n\n");
}

void printSidMenu()
{
    std::printf(" 1: SID #1 2: SID #2 3: SID #3 4: SID #4 \n");
    std::printf(" 5: SID #5 6: SID #6 7: SID #7 8: SID #8 \n");
    std::printf(" 9: SID #9 \n ");
}

void chooseCurrentSensor()
{
    printSidMenu();
    const int key = platform::readKeyWithEcho();
    if (isSidKey(key)) {
        const int sid = key - '0';
        std::snprintf(g_currentSensorName, 10 + 1, "SID #%d", sid);
        // Identifier and SID map one to one: SID 3 gives kBootCodeCommandBase + 2, which
        // changeBootCodeSensorId turns back into 3. A key outside 1 to 9 leaves both values as
        // they were.
        g_bootCodeCommandId = static_cast<std::uint16_t>(kBootCodeCommandBase + sid - 1);
    }
    std::printf("\n Enter 'h' to go back to main manu.\n");
}

void changeBootCodeSensorId(CanHandle handle)
{
    printSidMenu();
    std::printf(" Current sensor is %s. Which SID do you want to select: \n ", g_currentSensorName);
    const int key = platform::readKeyWithEcho();
    // Anything but 1 to 9 would tell a sensor an ID it cannot take.
    if (!isSidKey(key)) {
        std::printf("\n The SID must be 1 to 9; nothing was sent.\n");
        return;
    }
    const int sid = key - '0';
    std::printf("\n Selected SID is %d. \n", sid);

    const int addressedSid = static_cast<int>(g_bootCodeCommandId - kBootCodeCommandBase) + 1;
    const BootCodeCommand command = bootCodeCommand(addressedSid, static_cast<std::uint8_t>(sid));
    // Sent as a standard frame carrying all eight command bytes; on a non-zero result nothing
    // further is printed for the sensor and the reset prompt is skipped.
    const int result = CANL2_send_data(handle, command.id, canl2::kFormatStandard, 8, command.data.data());
    if (result != 0) {
        std::printf("Error %u in CANL2_send_data()\n", static_cast<unsigned>(result));
        explainLibraryFailure();
        return;
    }
    std::printf(" Please reset the radar.\n");
}

} // namespace

int handleCommand(int key, CanHandle handle1, CanHandle /*handle2*/)
{
    g_lastCommandKey = static_cast<char>(key);
    switch (key) {
    case 'h': printHelp(); break;
    case 's': chooseCurrentSensor(); break;
    case 'c': changeBootCodeSensorId(handle1); break;
    default: break; // 'r' and every other key only switch the monitor
    }
    return 0;
}

int commandLoop(CanHandle handle1, CanHandle handle2)
{
    // The first pass handles 'h' before any key is read, so the help appears first. 'q' never
    // reaches handleCommand, so g_lastCommandKey keeps the key before it.
    int key = 'h'; // the help menu comes first
    int status = 0;
    for (;;) {
        platform::sleepMs(0);
        status = handleCommand(key, handle1, handle2);
        key = platform::readKey();
        // A closed input ends the tool as 'q' does.
        if (key == 'q' || key == platform::kEndOfInput)
            return status;
    }
}
