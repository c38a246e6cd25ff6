/*
 * Wraps a ByteSource in a decompressing one for gzip, xz or zstd. compressionOf picks the format
 * from the first bytes, which PeekableSource lets a caller inspect without losing them: read
 * replays peeked bytes before reading the wrapped source again. decompressing builds the matching
 * decoder on a shared base, Decompressor. That base refills an input buffer from the wrapped
 * source, asks the format's decompress for output and restarts for a further concatenated member.
 * Corrupt or cut-off input makes read return -1 with errno EBADMSG, and failureText gives the
 * reason.
 */
#include "canlog/compressed_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

namespace canlog {

namespace {

// Compressed bytes read from the file at a time.
constexpr std::size_t kInputBlockBytes = 256 * 1024;

// What every decompressor shares: the compressed input buffer, its refills, failure and the end.
class Decompressor : public ByteSource {
public:
    // The input buffer is allocated once, at kInputBlockBytes, and reused for every refill.
    explicit Decompressor(std::unique_ptr<ByteSource> in) : m_in(std::move(in)), m_input(kInputBlockBytes) {}

    ssize_t read(char* buffer, std::size_t size) override
    {
        // Failure is sticky: after corrupt data, every later read fails the same way.
        if (m_failed) {
            errno = EBADMSG;
            return -1;
        }
        std::size_t produced = 0;
        // The loop runs until some output exists or the data has ended. A decompress call may take
        // input and give nothing back, for example while reading a header.
        while (produced == 0 && !m_ended) {
            if (m_inputBegin == m_inputEnd && !m_inputDone) {
                const ssize_t got = m_in->read(m_input.data(), m_input.size());
                // The wrapped source's failure is passed on without setting m_failed, so a later
                // call reads again.
                if (got < 0)
                    return -1; // the file's own errno
                m_inputBegin = 0;
                m_inputEnd = static_cast<std::size_t>(got);
                // A read of 0 means the wrapped source has no more bytes.
                m_inputDone = got == 0;
            }
            const std::size_t before = m_inputBegin;
            const Step step = decompress(buffer + produced, size - produced, produced);
            if (step == Step::Corrupt)
                return fail();
            // A stream that ends exactly at the end of the buffer could still be followed by
            // another member, so one more read decides.
            if (step == Step::StreamEnd && m_inputBegin == m_inputEnd && !m_inputDone) {
                // Another member may follow (cat a.gz b.gz): look before saying it ended.
                const ssize_t got = m_in->read(m_input.data(), m_input.size());
                if (got < 0)
                    return -1;
                m_inputBegin = 0;
                m_inputEnd = static_cast<std::size_t>(got);
                m_inputDone = got == 0;
            }
            // The data has ended only when no input is left and the file is done. Otherwise the
            // decoder restarts for the next member, and XzSource's false restart makes leftover
            // bytes a failure.
            if (step == Step::StreamEnd) {
                if (m_inputBegin == m_inputEnd && m_inputDone)
                    m_ended = true;
                else if (!restart())
                    return fail();
            } else if (produced == 0 && m_inputDone && m_inputBegin == before) {
                m_problem = std::string("the ") + name() + " data is cut off (the file ends inside it)";
                return fail();
            }
        }
        // Once m_ended is set, later calls skip the loop and return 0.
        return static_cast<ssize_t>(produced);
    }

    std::string failureText(int errorNumber) const override
    {
        // Only this decompressor's own EBADMSG with a recorded reason gets the specific text. A
        // failed restart leaves m_problem empty and falls back to the base text.
        return errorNumber == EBADMSG && !m_problem.empty() ? m_problem : ByteSource::failureText(errorNumber);
    }

protected:
    enum class Step { More, StreamEnd, Corrupt };
    // Decompresses from the input buffer into out[0, room), adding to `produced`; moves m_inputBegin.
    virtual Step decompress(char* out, std::size_t room, std::size_t& produced) = 0;
    // Ready for a further member after StreamEnd; false when that cannot be.
    virtual bool restart() = 0;
    virtual const char* name() const = 0;

    const std::uint8_t* inputData() const { return reinterpret_cast<const std::uint8_t*>(m_input.data()) + m_inputBegin; }
    std::size_t inputLeft() const { return m_inputEnd - m_inputBegin; }
    // The decoders report here how much input they took, which moves the start of what is left.
    void consumed(std::size_t count) { m_inputBegin += count; }
    void corrupt(std::string what) { m_problem = std::string("the ") + name() + " data is corrupt: " + what; }

private:
    ssize_t fail()
    {
        m_failed = true;
        errno = EBADMSG;
        return -1;
    }

    std::unique_ptr<ByteSource> m_in;
    std::vector<char> m_input;
    std::size_t m_inputBegin = 0;
    std::size_t m_inputEnd = 0;
    // Set once the wrapped source has returned 0.
    bool m_inputDone = false;
    // Set when the last stream ended together with the file.
    bool m_ended = false;
    bool m_failed = false;
    std::string m_problem;
};

class GzipSource final : public Decompressor {
public:
    // A setup failure is reported through `error` and ready(), which `made` checks before handing
    // the source out.
    GzipSource(std::unique_ptr<ByteSource> in, std::string& error) : Decompressor(std::move(in))
    {
        // 15 + 16: a gzip header and trailer around deflate data, with the largest window.
        if (inflateInit2(&m_stream, 15 + 16) != Z_OK)
            error = "cannot set up gzip decompression";
        else
            m_ready = true;
    }
    ~GzipSource() override
    {
        // inflateEnd runs only if inflateInit2 succeeded.
        if (m_ready)
            inflateEnd(&m_stream);
    }
    bool ready() const { return m_ready; }

private:
    Step decompress(char* out, std::size_t room, std::size_t& produced) override
    {
        m_stream.next_in = const_cast<Bytef*>(inputData());
        m_stream.avail_in = static_cast<uInt>(inputLeft());
        m_stream.next_out = reinterpret_cast<Bytef*>(out);
        m_stream.avail_out = static_cast<uInt>(room);
        const int result = inflate(&m_stream, Z_NO_FLUSH);
        // What inflate took is inputLeft() minus what it left in avail_in.
        consumed(inputLeft() - m_stream.avail_in);
        produced += room - m_stream.avail_out;
        if (result == Z_STREAM_END)
            return Step::StreamEnd;
        // Z_BUF_ERROR means no progress was possible with this input and room; read tells the
        // cut-off case apart.
        if (result == Z_OK || result == Z_BUF_ERROR)
            return Step::More;
        corrupt(m_stream.msg ? m_stream.msg : "inflate failed");
        return Step::Corrupt;
    }
    // inflateReset keeps the settings from inflateInit2, so the next gzip member is read the same
    // way.
    bool restart() override { return inflateReset(&m_stream) == Z_OK; }
    const char* name() const override { return "gzip"; }

    z_stream m_stream{};
    bool m_ready = false;
};

class XzSource final : public Decompressor {
public:
    XzSource(std::unique_ptr<ByteSource> in, std::string& error) : Decompressor(std::move(in))
    {
        // Concatenated streams are read as one, as xz itself does.
        if (lzma_stream_decoder(&m_stream, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK)
            error = "cannot set up xz decompression";
        else
            m_ready = true;
    }
    ~XzSource() override { lzma_end(&m_stream); }
    bool ready() const { return m_ready; }

private:
    Step decompress(char* out, std::size_t room, std::size_t& produced) override
    {
        m_stream.next_in = inputData();
        m_stream.avail_in = inputLeft();
        m_stream.next_out = reinterpret_cast<std::uint8_t*>(out);
        m_stream.avail_out = room;
        // LZMA_FINISH once the file has no more: the decoder then checks that the stream was whole.
        const lzma_ret result = lzma_code(&m_stream, inputLeft() == 0 ? LZMA_FINISH : LZMA_RUN);
        consumed(inputLeft() - m_stream.avail_in);
        produced += room - m_stream.avail_out;
        if (result == LZMA_STREAM_END)
            return Step::StreamEnd;
        if (result == LZMA_OK || result == LZMA_BUF_ERROR)
            return Step::More;
        // Any other result is reported as corrupt, with a short reason.
        corrupt(result == LZMA_FORMAT_ERROR ? "not xz" : result == LZMA_DATA_ERROR ? "bad data" : "decoder error");
        return Step::Corrupt;
    }
    bool restart() override { return false; } // LZMA_CONCATENATED reads every stream itself
    const char* name() const override { return "xz"; }

    lzma_stream m_stream = LZMA_STREAM_INIT;
    bool m_ready = false;
};

class ZstdSource final : public Decompressor {
public:
    ZstdSource(std::unique_ptr<ByteSource> in, std::string& error) : Decompressor(std::move(in)), m_stream(ZSTD_createDStream())
    {
        if (m_stream == nullptr)
            error = "cannot set up zstd decompression";
    }
    ~ZstdSource() override { ZSTD_freeDStream(m_stream); }
    bool ready() const { return m_stream != nullptr; }

private:
    Step decompress(char* out, std::size_t room, std::size_t& produced) override
    {
        // The position starts at 0 and input.pos then says how much the decoder took.
        ZSTD_inBuffer input{inputData(), inputLeft(), 0};
        ZSTD_outBuffer output{out, room, 0};
        const std::size_t result = ZSTD_decompressStream(m_stream, &output, &input);
        consumed(input.pos);
        produced += output.pos;
        if (ZSTD_isError(result)) {
            corrupt(ZSTD_getErrorName(result));
            return Step::Corrupt;
        }
        // 0: a frame is complete; the next frame, if any, is read by the same stream.
        return result == 0 ? Step::StreamEnd : Step::More;
    }
    // The same stream goes on with the next frame, so nothing needs resetting.
    bool restart() override { return true; }
    const char* name() const override { return "zstd"; }

    ZSTD_DStream* m_stream;
};

// The wrapped source moves into the new one, so on a setup failure it is destroyed together with
// it, and `error` holds the reason.
template <typename Source>
std::unique_ptr<ByteSource> made(std::unique_ptr<ByteSource> in, std::string& error)
{
    auto source = std::make_unique<Source>(std::move(in), error);
    if (!source->ready())
        return nullptr;
    return source;
}

} // namespace

// Text shorter than a signature matches none and gives None.
Compression compressionOf(std::string_view start)
{
    if (start.starts_with("\x1F\x8B"))
        return Compression::Gzip;
    // An explicit length of 6 keeps the embedded zero byte, which a plain literal would end the
    // view at.
    if (start.starts_with(std::string_view("\xFD" "7zXZ\0", 6)))
        return Compression::Xz;
    if (start.starts_with("\x28\xB5\x2F\xFD"))
        return Compression::Zstd;
    return Compression::None;
}

const char* compressionName(Compression compression)
{
    switch (compression) {
    case Compression::Gzip: return "gzip";
    case Compression::Xz: return "xz";
    case Compression::Zstd: return "zstd";
    case Compression::None: break;
    }
    return "none";
}

// Reads in 64-byte blocks until `count` bytes are held, the source ends or it fails. The result
// may be shorter than `count`.
std::string_view PeekableSource::peek(std::size_t count)
{
    while (m_ahead.size() < count && m_aheadErrno == 0) {
        char block[64];
        const ssize_t got = m_in->read(block, std::min(sizeof block, count - m_ahead.size()));
        // The error is kept and reported by the next read that has no held bytes left, not by
        // peek.
        if (got < 0)
            m_aheadErrno = errno; // the next read says it: a signal asked to stop, a failing disk
        if (got <= 0)
            break;
        m_ahead.append(block, static_cast<std::size_t>(got));
    }
    return m_ahead;
}

ssize_t PeekableSource::read(char* buffer, std::size_t size)
{
    // Held bytes are handed out first, possibly across several reads.
    if (m_aheadTaken < m_ahead.size()) {
        const std::size_t count = std::min(size, m_ahead.size() - m_aheadTaken);
        std::memcpy(buffer, m_ahead.data() + m_aheadTaken, count);
        m_aheadTaken += count;
        return static_cast<ssize_t>(count);
    }
    if (m_aheadErrno != 0) {
        // The stored error is reported once; exchange clears it so a later read goes to the
        // source.
        errno = std::exchange(m_aheadErrno, 0);
        return -1;
    }
    return m_in->read(buffer, size);
}

std::unique_ptr<ByteSource> decompressing(Compression compression, std::unique_ptr<ByteSource> in,
                                                   std::string& error)
{
    switch (compression) {
    case Compression::Gzip: return made<GzipSource>(std::move(in), error);
    case Compression::Xz: return made<XzSource>(std::move(in), error);
    case Compression::Zstd: return made<ZstdSource>(std::move(in), error);
    case Compression::None: break;
    }
    // For None, there is no decoder to build: the result is null and `error` says why.
    error = "not compressed";
    return nullptr;
}

} // namespace canlog
