/*
 * Maps the numeric device type of a channel-list entry to a printable card name; every code not
 * listed, 0 included, becomes "UNKNOWN".
 */
#include "config_tool/device_types.h"

const char* deviceTypeName(std::uint32_t deviceType)
{
    switch (deviceType) {
    case 5: return "CANcard2";
    case 7: return "CAN-AC PCI";
    case 8: return "CAN-AC PCI/DN";
    case 9: return "CAN-AC PC/104";
    case 10: return "CANusb";
    case 12: return "CAN-ECOx-104";
    case 13: return "CANpro PCI Express";
    case 14: return "CANpro PC/104plus";
    case 15: return "CANpro USB";
    case 0x105: return "EDICcard2";
    case 0x8000: return "PC8 onboard CAN";
    default: return "UNKNOWN";
    }
}
