#pragma once
// What the sources that make log text from a binary log (BLF, pcap) share: the text made and not
// yet handed out, exact reads of the binary file, and a failure that says what was wrong where.
// A source of this kind only fills produce().

#include <cstdint>
#include <memory>
#include <string>

#include "canlog/byte_source.h"

namespace canlog {

class TranslatingSource : public ByteSource {
public:
    explicit TranslatingSource(std::unique_ptr<ByteSource> in) : m_in(std::move(in)) {}
    ssize_t read(char* buffer, std::size_t size) final;
    std::string failureText(int errorNumber) const final;

protected:
    // Appends the text of the file's next piece to text(); at the file's end calls end(). False
    // after failWith() or a failing read.
    virtual bool produce() = 0;

    // Exactly `count` bytes; false at the end (`clean`: before any of them) or on a failing read
    // (its errno kept for the reader).
    bool readExactly(unsigned char* out, std::size_t count, bool& clean);
    // Ends the reading with EBADMSG; failureText() then gives `problem`. Returns false.
    bool failWith(std::string problem);
    void end() { m_ended = true; }
    bool failed() const { return m_failed; }
    std::string& text() { return m_text; }
    std::uint64_t offset() const { return m_offset; } // of the binary file read so far

private:
    std::unique_ptr<ByteSource> m_in;
    std::string m_text;
    std::size_t m_textAt = 0;
    std::uint64_t m_offset = 0;
    bool m_ended = false;
    bool m_failed = false;
    int m_failedErrno = 0;
    std::string m_problem;
};

} // namespace canlog
