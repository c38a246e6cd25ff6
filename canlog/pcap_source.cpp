/*
 * Turns a pcap or pcapng capture into candump log text, which the log reader then parses like a
 * text log. CaptureSource is a TranslatingSource. Its first produce() call reads the file header;
 * each later call reads one pcap record or one pcapng block and appends at most one line through
 * frameLine(). The format and byte order found at the start, and the interfaces described so far,
 * are kept as members and steer every later read. Damage and unsupported link types end the
 * reading through failWith(), whose message gives the format and the byte offset.
 */
#include "canlog/pcap_source.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "canlog/candump_writer.h"
#include "canlog/translating_source.h"

namespace canlog {

namespace {

constexpr std::uint32_t kLinkTypeSocketCan = 227;
// Classic pcap magics as they appear when read in the file's own order; the second marks
// nanosecond time stamps, the first microsecond ones.
constexpr std::uint32_t kPcapMicroseconds = 0xA1B2C3D4;
constexpr std::uint32_t kPcapNanoseconds = 0xA1B23C4D;
// pcapng block type of a section header, which is also the first four bytes of such a file;
// kByteOrderMagic follows it and gives the section's byte order.
constexpr std::uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;
// The pcapng block types and option codes this reader acts on; any other block is read past, and
// any other option is skipped.
constexpr std::uint32_t kInterfaceDescription = 1;
constexpr std::uint32_t kSimplePacket = 3;
constexpr std::uint32_t kEnhancedPacket = 6;
constexpr std::uint16_t kOptionEnd = 0;
constexpr std::uint16_t kOptionIfName = 2;
constexpr std::uint16_t kOptionIfTsResolution = 9;
// linux/can.h
constexpr std::uint32_t kEffFlag = 0x80000000u;
// Flag bits at the top of the 32-bit identifier word, whose low 29 bits hold the identifier
// itself.
constexpr std::uint32_t kRtrFlag = 0x40000000u;
constexpr std::uint32_t kErrFlag = 0x20000000u;
constexpr std::uint8_t kFdFrameFlag = 0x04; // CANFD_FDF in the flags byte
// A captured frame longer than this is taken for CAN FD even when the flag is not set.
constexpr std::size_t kClassicFrameBytes = 16; // sizeof(struct can_frame)

// What a capture says about one interface: the name put on each line, the link type checked
// against kLinkTypeSocketCan, and the time-stamp units per second used to turn stamps into
// microseconds.
struct Interface {
    std::string name;
    std::uint32_t linkType = 0;
    std::uint64_t unitsPerSecond = 1000000; // if_tsresol
};

class CaptureSource final : public TranslatingSource {
public:
    using TranslatingSource::TranslatingSource;

private:
    // Reads a 16-bit field in the byte order found by start() or by the latest section header, so
    // m_bigEndian must be set before any field is read.
    std::uint16_t u16(const unsigned char* p) const
    {
        return m_bigEndian ? static_cast<std::uint16_t>(p[0] << 8 | p[1]) : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
    }
    std::uint32_t u32(const unsigned char* p) const
    {
        // Assembles the value little-endian first and swaps it for big-endian files, so bytes 01
        // 00 00 00 give 1 in a little-endian file and 0x01000000 in a big-endian one.
        const std::uint32_t le = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8
                                 | static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
        return m_bigEndian ? __builtin_bswap32(le) : le;
    }

    // Always returns false, so callers can write return fail(...). The offset counts only
    // completed reads, so it points just past the last one.
    bool fail(const std::string& what)
    {
        return failWith(std::string(m_pcapng ? "pcapng" : "pcap") + " capture is damaged at byte "
                        + std::to_string(offset()) + ": " + what);
    }

    // The first call only reads and checks the header and makes no line; read() calls again while
    // the text stays empty.
    bool produce() override
    {
        if (!m_started) {
            m_started = true;
            return start();
        }
        return m_pcapng ? nextBlock() : nextRecord();
    }

    // Tells pcap from pcapng by the first four bytes, then reads the rest of the 24-byte pcap
    // header, whose last field is the link type.
    bool start()
    {
        unsigned char magic[4];
        bool clean = false;
        if (!readExactly(magic, sizeof magic, clean))
            return fail("the header is cut off");
        const std::uint32_t le = static_cast<std::uint32_t>(magic[0]) | static_cast<std::uint32_t>(magic[1]) << 8
                                 | static_cast<std::uint32_t>(magic[2]) << 16 | static_cast<std::uint32_t>(magic[3]) << 24;
        if (le == kSectionHeader) {
            m_pcapng = true;
            return sectionHeader();
        }
        // A big-endian pcap file shows its magic swapped when read little-endian; any magic other
        // than those swapped forms is taken as little-endian.
        m_bigEndian = le == __builtin_bswap32(kPcapMicroseconds) || le == __builtin_bswap32(kPcapNanoseconds);
        const std::uint32_t value = m_bigEndian ? __builtin_bswap32(le) : le;
        unsigned char rest[20];
        if (!readExactly(rest, sizeof rest, clean))
            return fail("the header is cut off");
        Interface interface;
        interface.name = "can0";
        interface.linkType = u32(rest + 16);
        // The fraction field counts nanoseconds in the nanosecond form and microseconds otherwise;
        // pcap has a single interface, named can0.
        interface.unitsPerSecond = value == kPcapNanoseconds ? 1000000000 : 1000000;
        m_interfaces.push_back(interface);
        return checkLinkType(interface);
    }

    bool checkLinkType(const Interface& interface)
    {
        if (interface.linkType == kLinkTypeSocketCan)
            return true;
        return failWith(std::string("a ") + (m_pcapng ? "pcapng" : "pcap") + " capture of link type "
                        + std::to_string(interface.linkType)
                        + ", not of SocketCAN frames (227): capture on the CAN interface itself");
    }

    // A pcap record header holds seconds, the fraction, the captured length and the original
    // length, 4 bytes each. A clean end before a header ends the reading normally.
    bool nextRecord()
    {
        unsigned char header[16];
        bool clean = false;
        if (!readExactly(header, sizeof header, clean)) {
            if (clean)
                end();
            return clean || fail("the file ends inside a record header");
        }
        const std::uint32_t length = u32(header + 8);
        // Checked before the vector is sized, so a damaged length cannot ask for a huge
        // allocation.
        if (length > kMaxCaptureRecordBytes)
            return fail("a record of " + std::to_string(length) + " bytes");
        std::vector<unsigned char> data(length);
        if (length > 0 && !readExactly(data.data(), length, clean))
            return fail("the file ends inside a record");
        const std::uint64_t units = m_interfaces[0].unitsPerSecond;
        const std::uint64_t fraction = u32(header + 4);
        // Seconds times a million plus the fraction scaled to microseconds: with nanosecond units
        // a fraction of 1500 gives 1500 * 1000000 / 1000000000 = 1 microsecond, with the remainder
        // dropped.
        frameLine(m_interfaces[0], static_cast<std::int64_t>(u32(header)) * 1000000
                                       + static_cast<std::int64_t>(fraction * 1000000 / units),
                  data.data(), length);
        return true;
    }

    // Reads the block length and the byte-order magic that follow the section header's type, so 12
    // bytes of the block have been read once this returns.
    bool sectionHeader()
    {
        unsigned char fields[8]; // block length, byte-order magic
        bool clean = false;
        if (!readExactly(fields, sizeof fields, clean))
            return fail("the section header is cut off");
        m_bigEndian = false;
        // Tried little-endian first, then big-endian: bytes 1A 2B 3C 4D do not match
        // kByteOrderMagic when read little-endian, but they do with the swap.
        if (u32(fields + 4) != kByteOrderMagic) {
            m_bigEndian = true;
            if (u32(fields + 4) != kByteOrderMagic)
                return fail("no byte-order magic in the section header");
        }
        m_interfaces.clear(); // interface numbers start again in each section
        // Skips the version, the section length and any options up to the block's end.
        return skipRestOfBlock(u32(fields), 12);
    }

    // total is the block length from the block's header and read the bytes already consumed. A
    // block must hold those bytes plus its 4-byte trailing length, and its length must be a
    // multiple of 4.
    bool skipRestOfBlock(std::uint32_t total, std::uint32_t read)
    {
        if (total < read + 4 || total > kMaxCaptureRecordBytes || total % 4 != 0)
            return fail("a block of " + std::to_string(total) + " bytes");
        std::vector<unsigned char> rest(total - read);
        bool clean = false;
        return readExactly(rest.data(), rest.size(), clean) || fail("the file ends inside a block");
    }

    // Reads one pcapng block: its type and total length, then the whole rest, including the
    // repeated trailing length.
    bool nextBlock()
    {
        unsigned char head[8];
        bool clean = false;
        if (!readExactly(head, sizeof head, clean)) {
            if (clean)
                end();
            return clean || fail("the file ends inside a block header");
        }
        const std::uint32_t type = u32(head);
        // The block length in head is read only after m_bigEndian is set from the new section's
        // magic, because a section may change the byte order.
        if (type == kSectionHeader) {
            unsigned char magic[4];
            if (!readExactly(magic, sizeof magic, clean))
                return fail("the section header is cut off");
            m_bigEndian = false;
            if (u32(magic) != kByteOrderMagic)
                m_bigEndian = true;
            if (u32(magic) != kByteOrderMagic)
                return fail("no byte-order magic in the section header");
            m_interfaces.clear();
            return skipRestOfBlock(u32(head + 4), 12);
        }
        const std::uint32_t total = u32(head + 4);
        // 12 is the smallest block: type, length and trailing length.
        if (total < 12 || total > kMaxCaptureRecordBytes || total % 4 != 0)
            return fail("a block of " + std::to_string(total) + " bytes");
        std::vector<unsigned char> body(total - 8);
        if (!readExactly(body.data(), body.size(), clean))
            return fail("the file ends inside a block");
        // Example: a block with a total of 32 gives a body vector of 24 bytes and a bodySize of
        // 20.
        const std::size_t bodySize = body.size() - 4; // without the trailing length
        if (type == kInterfaceDescription)
            return interfaceDescription(body.data(), bodySize);
        // An enhanced packet body starts with the interface index, the high and low words of the
        // time stamp, and the captured and original lengths, 20 bytes in all; shorter bodies are
        // ignored.
        if (type == kEnhancedPacket && bodySize >= 20) {
            const std::uint32_t index = u32(body.data());
            const std::uint32_t captured = u32(body.data() + 12);
            if (index >= m_interfaces.size())
                return fail("a packet of interface " + std::to_string(index) + ", which no block described");
            if (captured > bodySize - 20)
                return fail("a packet longer than its block");
            const Interface& interface = m_interfaces[index];
            const std::uint64_t stamp = static_cast<std::uint64_t>(u32(body.data() + 4)) << 32 | u32(body.data() + 8);
            const std::uint64_t units = interface.unitsPerSecond;
            // Divides before scaling, so a 64-bit stamp is never multiplied by a million whole.
            // With units 1e9, a stamp of 2500000000 gives 2 * 1000000 + 500000000 * 1000000 /
            // 1000000000 = 2500000.
            const auto microseconds = static_cast<std::int64_t>(stamp / units * 1000000 + stamp % units * 1000000 / units);
            frameLine(interface, microseconds, body.data() + 20, captured);
        } else if (type == kSimplePacket && bodySize >= 4 && !m_interfaces.empty()) {
            // Simple packets carry no interface index or time stamp, so they belong to the first
            // interface and get time 0; their data is cut to what the block holds.
            frameLine(m_interfaces[0], 0, body.data() + 4, std::min<std::size_t>(u32(body.data()), bodySize - 4));
        }
        return true; // other blocks (statistics, name resolution, comments) say nothing about frames
    }

    // Reads an interface description body: the link type in its first 2 bytes and options from
    // byte 8 on. A description of another link type ends the reading before it is stored.
    bool interfaceDescription(const unsigned char* body, std::size_t size)
    {
        if (size < 8)
            return fail("an interface description without its fields");
        Interface interface;
        interface.linkType = u16(body);
        // Default names follow the index within the section, so the second description gets can1,
        // the same index that enhanced packets use.
        interface.name = "can" + std::to_string(m_interfaces.size());
        // Each option is a 2-byte code, a 2-byte length and a value padded to 4 bytes; an end
        // option, or one that runs past the body, stops the walk.
        for (std::size_t at = 8; at + 4 <= size;) {
            const std::uint16_t code = u16(body + at);
            const std::uint16_t length = u16(body + at + 2);
            if (code == kOptionEnd || at + 4 + length > size)
                break;
            const unsigned char* value = body + at + 4;
            if (code == kOptionIfName && length > 0) {
                std::string name(reinterpret_cast<const char*>(value), length);
                // The name ends at its first NUL, if it has one.
                name.erase(std::find(name.begin(), name.end(), '\0'), name.end());
                // A name with spaces or control characters would break the line it is put in.
                if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 0x7F; }))
                    interface.name = name;
            } else if (code == kOptionIfTsResolution && length >= 1) {
                // The top bit picks powers of 2 over powers of 10, and the low 7 bits are the
                // exponent: 6 gives 1000000 and 0x89 gives 512. Multiplying stops once units reach
                // 1e17, so the value cannot overflow.
                const unsigned exponent = value[0] & 0x7F;
                std::uint64_t units = 1;
                for (unsigned i = 0; i < exponent && units < 1000000000000000000ull / 10; ++i)
                    units *= (value[0] & 0x80) ? 2 : 10;
                interface.unitsPerSecond = units;
            }
            // Values are padded to a multiple of 4, so an option of length 5 moves the walk on by
            // 4 + 8 = 12 bytes.
            at += 4 + (length + 3u) / 4 * 4;
        }
        if (!checkLinkType(interface))
            return false;
        m_interfaces.push_back(interface);
        return true;
    }

    // Appends one candump line for one captured frame. Data under 8 bytes holds no full frame
    // header and gives no line.
    void frameLine(const Interface& interface, std::int64_t microseconds, const unsigned char* data, std::size_t size)
    {
        if (size < 8)
            return;
        // Linux's struct can_frame / canfd_frame, its identifier in network byte order (Wireshark's form).
        const std::uint32_t id = static_cast<std::uint32_t>(data[0]) << 24 | static_cast<std::uint32_t>(data[1]) << 16
                                 | static_cast<std::uint32_t>(data[2]) << 8 | data[3];
        const unsigned length = data[4];
        // data[4] is the length byte and data[5] the flags byte, which may carry the FD mark.
        const bool fd = size > kClassicFrameBytes || (data[5] & kFdFrameFlag);
        char line[256];
        char seconds[48];
        std::snprintf(seconds, sizeof seconds, "%lld.%06lld", static_cast<long long>(microseconds / 1000000),
                      static_cast<long long>(microseconds % 1000000));
        int n;
        if (fd) {
            // A CAN FD frame becomes a line with ## and a fixed 0, with no data and the identifier
            // masked to 11 bits; the log reader counts such lines as CAN FD frames.
            n = std::snprintf(line, sizeof line, "(%s) %s %03X##0", seconds, interface.name.c_str(), id & 0x7FFu);
        } else if (id & kErrFlag) {
            // An error frame keeps its error flag in an 8-digit identifier, followed by up to 8
            // data bytes, as many as were captured.
            n = std::snprintf(line, sizeof line, "(%s) %s %08X#", seconds, interface.name.c_str(), id & (kErrFlag | 0x1FFFFFFFu));
            for (std::size_t i = 0; i < 8 && 8 + i < size; ++i)
                n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "%02X", data[8 + i]);
        } else {
            // Data and remote frames go through the shared candump writer. The length is capped at
            // 8, and only bytes that were captured are copied.
            LogFrame frame;
            frame.extended = id & kEffFlag;
            frame.remote = id & kRtrFlag;
            frame.id = id & (frame.extended ? 0x1FFFFFFFu : 0x7FFu);
            frame.length = static_cast<std::uint8_t>(std::min(length, 8u));
            for (std::size_t i = 0; i < frame.length && 8 + i < size; ++i)
                frame.data[i] = data[8 + i];
            text() += formatCandumpLine(microseconds, interface.name, frame);
            text() += '\n';
            return;
        }
        // snprintf returns the length it wanted, so n is clamped to what the buffer holds.
        text().append(line, static_cast<std::size_t>(std::min<int>(n, sizeof line - 1)));
        text() += '\n';
    }

    // Interfaces of the current section, by index; pcap fills only entry 0.
    std::vector<Interface> m_interfaces;
    bool m_started = false;
    bool m_pcapng = false;
    bool m_bigEndian = false;
};

} // namespace

// Compares the first bytes with five fixed prefixes; fewer than four bytes never match.
bool isCapture(std::string_view start)
{
    return start.starts_with("\xD4\xC3\xB2\xA1") || start.starts_with("\xA1\xB2\xC3\xD4")
           || start.starts_with("\x4D\x3C\xB2\xA1") || start.starts_with("\xA1\xB2\x3C\x4D")
           || start.starts_with("\x0A\x0D\x0D\x0A");
}

// The returned source reads nothing from in until its first read() call.
std::unique_ptr<ByteSource> captureAsCandump(std::unique_ptr<ByteSource> in)
{
    return std::make_unique<CaptureSource>(std::move(in));
}

} // namespace canlog
