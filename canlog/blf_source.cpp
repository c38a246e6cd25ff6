/*
 * Translates a BLF byte stream into ASC text lines, appended to text() for TranslatingSource to
 * hand out. produce() is called again and again: the first call reads the file header and writes
 * the "date" and "base" lines, and each later call reads one outer object. A log container's
 * payload, inflated when zlib-compressed, is appended to m_inner after whatever the previous
 * container left unfinished. innerObjects() then cuts whole objects from m_inner and innerObject()
 * turns each into one line through frameLine(), fdLine() or a generic event line. Every damage
 * report goes through fail(), which adds the current byte offset.
 */
#include "canlog/blf_source.h"

#include "canlog/translating_source.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

namespace canlog {

namespace {

constexpr std::size_t kFileHeaderBytes = 72;  // what is read of the header; its size field says the rest
constexpr std::size_t kBaseHeaderBytes = 16;  // "LOBJ", header size, header version, object size, type
constexpr std::size_t kContainerHeaderBytes = 16;

// Object types (Vector's BLF object list, as python-can names them).
constexpr std::uint32_t kCanMessage = 1;
constexpr std::uint32_t kLogContainer = 10;
constexpr std::uint32_t kCanErrorExt = 73;
constexpr std::uint32_t kCanMessage2 = 86;
constexpr std::uint32_t kCanFdMessage = 100;
constexpr std::uint32_t kCanFdMessage64 = 101;

constexpr std::uint16_t kNoCompression = 0;
constexpr std::uint16_t kZlibDeflate = 2;
constexpr std::uint32_t kTimeTenMicroseconds = 1;
// The top bit of a raw identifier marks it as extended: 0x98FF0314 is written as "18FF0314x" after
// masking with 0x1FFFFFFF.
constexpr std::uint32_t kExtendedId = 0x80000000u;
constexpr std::uint8_t kDirectionTx = 0x01;
constexpr std::uint8_t kRemote = 0x80;
constexpr std::uint8_t kFdEdl = 0x01;          // CAN_FD_MESSAGE's FD flags
constexpr std::uint32_t kFd64Edl = 0x1000;     // CAN_FD_MESSAGE_64's flags
constexpr std::uint32_t kFd64Remote = 0x0010;

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Maps a DLC of 0 to 15 to its byte count, for example DLC 9 to 12 bytes and DLC 15 to 64.
constexpr std::uint8_t kFdLengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};

// Little-endian readers: the bytes 0x34 0x12 give 0x1234.
std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t u32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8
           | static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t u64(const unsigned char* p) { return u32(p) | static_cast<std::uint64_t>(u32(p + 4)) << 32; }
// whole() and part() split microseconds for "%llu.%06llu", so 1500250 is printed as "1.500250".
unsigned long long whole(std::uint64_t us) { return us / 1000000; }
unsigned long long part(std::uint64_t us) { return us % 1000000; }

class BlfSource final : public TranslatingSource {
public:
    using TranslatingSource::TranslatingSource;

private:
    bool fail(const std::string& what)
    {
        return failWith("BLF data is damaged at byte " + std::to_string(offset()) + ": " + what);
    }

    bool fileHeader()
    {
        unsigned char header[kFileHeaderBytes];
        bool clean = false;
        // When the underlying source has already recorded a failure, that failure is kept; only a
        // plain short read is reported as a cut-off header.
        if (!readExactly(header, sizeof header, clean))
            return failed() ? false : fail("the file header is cut off");
        const std::uint32_t headerSize = u32(header + 4);
        // A size below 72 would make the size of rest underflow, and the upper bound keeps the
        // skipped part small.
        if (headerSize < kFileHeaderBytes || headerSize > 4096)
            return fail("a file header of " + std::to_string(headerSize) + " bytes");
        // The rest of the header is read only to skip it, so that the stream stands at the first
        // object.
        std::vector<unsigned char> rest(headerSize - kFileHeaderBytes);
        if (!rest.empty() && !readExactly(rest.data(), rest.size(), clean))
            return failed() ? false : fail("the file header is cut off");
        // SYSTEMTIME: year, month, day of week, day, hour, minute, second, milliseconds; local time.
        const unsigned char* start = header + 40;
        const unsigned year = u16(start), month = u16(start + 2), day = u16(start + 6);
        // Only a plausible date yields a "date" line, and the month check keeps the kMonths index
        // within 0 to 11. Month 11 and day 14 give "date Nov 14 22:13:20.000 2023".
        if (year >= 1970 && month >= 1 && month <= 12 && day >= 1 && day <= 31) {
            char line[96];
            std::snprintf(line, sizeof line, "date %s %u %02u:%02u:%02u.%03u %u\n", kMonths[month - 1], day,
                          unsigned{u16(start + 8)}, unsigned{u16(start + 10)}, unsigned{u16(start + 12)},
                          unsigned{u16(start + 14)}, year);
            text() += line;
        }
        // Always written, because frameLine() prints identifiers in hex and time stamps counted
        // from the measurement's start.
        text() += "base hex  timestamps absolute\n";
        return true;
    }

    // The file header, then each outer object in turn.
    bool produce() override
    {
        if (!m_headerRead) {
            m_headerRead = true;
            return fileHeader();
        }
        unsigned char base[kBaseHeaderBytes];
        bool clean = false;
        // A clean end, with no byte of a new header read, is the normal end of the file, unless
        // the last container stopped partway through an object.
        if (!readExactly(base, sizeof base, clean)) {
            if (failed())
                return false;
            if (!clean)
                return fail("the file ends inside an object header");
            if (!m_inner.empty() && m_innerAt < m_inner.size())
                return fail("the last container ends inside an object");
            end();
            return true;
        }
        if (std::memcmp(base, "LOBJ", 4) != 0)
            return fail("no object (\"LOBJ\") where one must start");
        const std::uint32_t size = u32(base + 8);
        const std::uint32_t type = u32(base + 12);
        if (size < kBaseHeaderBytes || size > kMaxBlfObjectBytes)
            return fail("an object of " + std::to_string(size) + " bytes");
        // Objects are padded to a multiple of four bytes. A size of 98 reads 82 + 2 = 84 body
        // bytes, so the next header starts at byte 100 of this object.
        std::vector<unsigned char> body(size - kBaseHeaderBytes + size % 4); // with its padding
        if (!readExactly(body.data(), body.size(), clean))
            return failed() ? false : fail("the file ends inside an object");
        // innerObject() reads header fields at fixed offsets from the object's start, so a lone
        // object is first rebuilt whole, header and body together.
        if (type != kLogContainer) {
            std::vector<unsigned char> whole(size); // an object outside any container, as old files have
            std::memcpy(whole.data(), base, kBaseHeaderBytes);
            if (size > kBaseHeaderBytes) // an object of its header alone has no body to copy
                std::memcpy(whole.data() + kBaseHeaderBytes, body.data(), size - kBaseHeaderBytes);
            innerObject(whole.data(), whole.size());
            return true;
        }
        if (body.size() < kContainerHeaderBytes)
            return fail("a container without its header");
        const std::uint16_t method = u16(body.data());
        const std::uint32_t plainSize = u32(body.data() + 8);
        const unsigned char* data = body.data() + kContainerHeaderBytes;
        // Taken from size rather than from body.size(), so the padding is not treated as payload.
        const std::size_t dataSize = size - kBaseHeaderBytes - kContainerHeaderBytes;
        // What the last container left unfinished goes first.
        m_inner.erase(m_inner.begin(), m_inner.begin() + static_cast<std::ptrdiff_t>(m_innerAt));
        m_innerAt = 0;
        const std::size_t before = m_inner.size();
        if (method == kNoCompression) {
            m_inner.insert(m_inner.end(), data, data + dataSize);
        } else if (method == kZlibDeflate) {
            // Checked before the resize, so a damaged size field cannot force a huge allocation.
            if (plainSize > kMaxBlfObjectBytes)
                return fail("a container of " + std::to_string(plainSize) + " bytes");
            m_inner.resize(before + plainSize);
            uLongf produced = plainSize;
            // Inflates into the space after the kept tail; produced becomes the real count, and
            // the resize below trims to it.
            if (::uncompress(m_inner.data() + before, &produced, data, static_cast<uLong>(dataSize)) != Z_OK)
                return fail("a container that does not inflate");
            m_inner.resize(before + produced);
        } else {
            return fail("a container compressed with method " + std::to_string(method));
        }
        return innerObjects();
    }

    // Every whole object in m_inner; what runs on into the next container stays.
    bool innerObjects()
    {
        for (;;) {
            // Objects are padded; the next one starts within a few bytes.
            std::size_t at = m_innerAt;
            // Skips at most 8 bytes of padding while looking for "LOBJ". m_innerAt is not moved
            // past the padding, so a later call scans it again.
            while (at + 4 <= m_inner.size() && at < m_innerAt + 8 && std::memcmp(m_inner.data() + at, "LOBJ", 4) != 0)
                ++at;
            // Fewer than 16 bytes left cannot hold a header, so the rest waits for the next
            // container.
            if (at + kBaseHeaderBytes > m_inner.size())
                return true; // the rest comes with the next container
            if (std::memcmp(m_inner.data() + at, "LOBJ", 4) != 0)
                return fail("no object (\"LOBJ\") where one must start inside a container");
            const std::uint32_t size = u32(m_inner.data() + at + 8);
            if (size < kBaseHeaderBytes || size > kMaxBlfObjectBytes)
                return fail("an object of " + std::to_string(size) + " bytes inside a container");
            // An object that runs past the end of m_inner stays there until the next container
            // completes it.
            if (at + size > m_inner.size())
                return true;
            innerObject(m_inner.data() + at, size);
            m_innerAt = at + size;
        }
    }

    // Writes one classic ASC frame line. At most 8 data bytes are kept, and a remote frame prints
    // none. For example, 100200 µs, channel 1, id 0x98FF0314, Tx, 3 bytes gives "0.100200 1
    // 18FF0314x Tx d 3 28 8A 24".
    void frameLine(std::uint64_t us, unsigned channel, std::uint32_t rawId, bool remote, bool tx, unsigned length,
                   const unsigned char* data)
    {
        char line[160];
        const bool extended = rawId & kExtendedId;
        int n = std::snprintf(line, sizeof line, "%llu.%06llu %u %X%s %s %s %u", whole(us), part(us), channel, rawId & 0x1FFFFFFFu,
                              extended ? "x" : "", tx ? "Tx" : "Rx", remote ? "r" : "d", std::min(length, 8u));
        if (!remote) {
            for (unsigned i = 0; i < std::min(length, 8u); ++i)
                n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), " %02X", data[i]);
        }
        text().append(line, static_cast<std::size_t>(n));
        text() += '\n';
    }

    void innerObject(const unsigned char* object, std::size_t size)
    {
        // Objects with a header version other than 1 or 2, with a header too small to hold flags
        // and a time stamp, or with a header larger than the object produce no line.
        const std::uint16_t headerSize = u16(object + 4);
        const std::uint16_t headerVersion = u16(object + 6);
        const std::uint32_t type = u32(object + 12);
        if ((headerVersion != 1 && headerVersion != 2) || headerSize < kBaseHeaderBytes + 16 || headerSize > size)
            return; // an object this reader cannot place in time: left out
        const std::uint32_t flags = u32(object + 16);
        const std::uint64_t stamp = u64(object + 24);
        // A flag of 1 means the stamp counts 10 µs units (150 becomes 1500 µs). Otherwise the
        // stamp is taken as nanoseconds, rounded to the nearest microsecond ((1500000 + 500) /
        // 1000 = 1500 µs).
        const std::uint64_t us = flags == kTimeTenMicroseconds ? stamp * 10 : (stamp + 500) / 1000;
        const unsigned char* body = object + headerSize;
        const std::size_t bodySize = size - headerSize;
        char line[96];
        // The body holds the channel at byte 0, flags at 2, the DLC at 3, the identifier at 4 and
        // the data from 8. Sixteen bytes are needed so that 8 data bytes can be read.
        if ((type == kCanMessage || type == kCanMessage2) && bodySize >= 16) {
            frameLine(us, u16(body), u32(body + 4), body[2] & kRemote, body[2] & kDirectionTx, body[3], body + 8);
        } else if (type == kCanFdMessage && bodySize >= 20 + 64) {
            // channel, flags, DLC, identifier, frame length, bit count, FD flags, valid bytes, 5 spare, data
            const unsigned length = body[3] < 16 ? kFdLengths[body[3]] : 64;
            // With the EDL flag set the object is an FD frame. Otherwise it is written as a
            // classic frame whose data is limited by the valid-byte count in byte 14, unless it is
            // a remote frame.
            if (body[13] & kFdEdl)
                fdLine(us, u16(body), u32(body + 4), length);
            else
                frameLine(us, u16(body), u32(body + 4), body[2] & kRemote, body[2] & kDirectionTx,
                          body[2] & kRemote ? length : std::min<unsigned>(length, body[14]), body + 20);
        } else if (type == kCanFdMessage64 && bodySize >= 40) {
            // Here the channel is at byte 0, the DLC at 1, the valid-byte count at 2, the
            // identifier at 4, the flags at 12, the direction at 34 and the data from 40.
            const std::uint32_t fdFlags = u32(body + 12);
            const unsigned length = body[1] < 16 ? kFdLengths[body[1]] : 64;
            // Also capped by the bytes the body really holds after offset 40, so the data read
            // stays inside the object.
            const unsigned valid = std::min<unsigned>(body[2], static_cast<unsigned>(bodySize - 40));
            if (fdFlags & kFd64Edl)
                fdLine(us, body[0], u32(body + 4), length);
            else
                frameLine(us, body[0], u32(body + 4), fdFlags & kFd64Remote, body[34] != 0,
                          fdFlags & kFd64Remote ? length : std::min(length, valid), body + 40);
        } else if (type == kCanErrorExt && bodySize >= 2) {
            std::snprintf(line, sizeof line, "%llu.%06llu %u ErrorFrame\n", whole(us), part(us), unsigned{u16(body)});
            text() += line;
        } else {
            // Any other object type still gets a time-stamped line, so that it is counted as an
            // event and not dropped.
            std::snprintf(line, sizeof line, "%llu.%06llu BLF object of type %u\n", whole(us), part(us), type);
            text() += line;
        }
    }

    // A CAN FD frame: only counted by the reader, so its bytes are left out.
    void fdLine(std::uint64_t us, unsigned channel, std::uint32_t rawId, unsigned length)
    {
        // Uses log2asc's FD layout with Rx, BRS 1 and ESI 0 fixed. The DLC field is the length up
        // to 8 and F above 8, and the data are written as zero bytes.
        char line[160];
        std::snprintf(line, sizeof line, "%llu.%06llu CANFD %u Rx %X%s 1 0 %X %u", whole(us), part(us), channel, rawId & 0x1FFFFFFFu,
                      rawId & kExtendedId ? "x" : "", length <= 8 ? length : 15u, length);
        text() += line;
        for (unsigned i = 0; i < length; ++i)
            text() += " 00";
        text() += " 0 0 1000 0 0 0 0 0\n";
    }

    // A consumed prefix is erased only when the next container arrives.
    std::vector<unsigned char> m_inner; // a container's objects, with what the last one left
    // The index in m_inner where the search for the next object starts.
    std::size_t m_innerAt = 0;
    bool m_headerRead = false;
};

} // namespace

// The returned source owns `in` and reads it through TranslatingSource.
std::unique_ptr<ByteSource> blfAsAsc(std::unique_ptr<ByteSource> in)
{
    return std::make_unique<BlfSource>(std::move(in));
}

} // namespace canlog
