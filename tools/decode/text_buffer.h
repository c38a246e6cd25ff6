#pragma once
// Text built in one large buffer and written out in blocks: the numbers of a CSV row formatted
// without printf, each exactly as printf would write it.

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

class TextBuffer {
public:
    // Written to `out` whenever a row may no longer fit, and by flush().
    static constexpr std::size_t kBytes = 1 << 20;
    static constexpr std::size_t kLongestRow = 4096;

    explicit TextBuffer(std::FILE* out) : m_out(out) {}
    ~TextBuffer() { flush(); }
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    // Makes room for one row of up to kLongestRow bytes besides its texts.
    void beginRow()
    {
        if (m_used > kBytes - kLongestRow)
            flush();
    }
    void flush()
    {
        if (m_used > 0)
            std::fwrite(m_text, 1, m_used, m_out);
        m_used = 0;
    }

    // Any length: what does not fit beside a row goes out at once.
    void text(std::string_view text)
    {
        if (m_used + text.size() + kLongestRow > kBytes) {
            flush();
            if (text.size() + kLongestRow > kBytes) {
                std::fwrite(text.data(), 1, text.size(), m_out);
                return;
            }
        }
        std::memcpy(m_text + m_used, text.data(), text.size());
        m_used += text.size();
    }
    void character(char c) { m_text[m_used++] = c; }
    void integer(long long value) { m_used = static_cast<std::size_t>(std::to_chars(end(), limit(), value).ptr - m_text); }
    // "0x%03X"
    void hex3(std::uint32_t value)
    {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        character('0');
        character('x');
        if (value > 0xFFF) {
            m_used = static_cast<std::size_t>(std::to_chars(end(), limit(), value, 16).ptr - m_text);
            for (std::size_t i = m_used - 1; m_text[i] != 'x'; --i)
                m_text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(m_text[i])));
            return;
        }
        character(kDigits[value >> 8 & 0xF]);
        character(kDigits[value >> 4 & 0xF]);
        character(kDigits[value & 0xF]);
    }
    // "%.2f", remembered by the value's bits: a log's values repeat (each field comes from one data
    // byte), so most are copied from the table rather than formatted again.
    void fixed2(double value)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        Remembered& slot = m_remembered[(bits * 0x9E3779B97F4A7C15u) >> (64 - kRememberedBits)];
        if (slot.length != 0 && slot.bits == bits) {
            std::memcpy(end(), slot.text, sizeof slot.text);
            m_used += slot.length;
            return;
        }
        const std::size_t start = m_used;
        formatFixed2(value);
        const std::size_t length = m_used - start;
        if (length <= sizeof slot.text) {
            slot.bits = bits;
            slot.length = static_cast<std::uint8_t>(length);
            std::memcpy(slot.text, m_text + start, length);
        }
    }

private:
    static constexpr int kRememberedBits = 10;
    struct Remembered {
        std::uint64_t bits = 0;
        std::uint8_t length = 0; // 0: empty
        char text[23];
    };

    // From the value times 100 where its rounding is clear, else by the library's exact conversion
    // (ties, huge values, NaN).
    void formatFixed2(double value)
    {
        const double hundredths = std::fabs(value) * 100;
        if (hundredths < 1e12) {
            const double whole = std::floor(hundredths);
            const double fraction = hundredths - whole;
            // The product's error is far below this margin at these magnitudes; a value this close to
            // a tie is left to the exact conversion.
            if (std::fabs(fraction - 0.5) > 1e-6) {
                auto digits = static_cast<std::uint64_t>(whole) + (fraction > 0.5 ? 1 : 0);
                if (std::signbit(value))
                    character('-');
                integer(static_cast<long long>(digits / 100));
                character('.');
                digits %= 100;
                character(static_cast<char>('0' + digits / 10));
                character(static_cast<char>('0' + digits % 10));
                return;
            }
        }
        m_used = static_cast<std::size_t>(std::to_chars(end(), limit(), value, std::chars_format::fixed, 2).ptr - m_text);
    }

    char* end() { return m_text + m_used; }
    char* limit() { return m_text + kBytes; }

    std::FILE* m_out;
    std::size_t m_used = 0;
    Remembered m_remembered[1 << kRememberedBits] = {};
    char m_text[kBytes];
};
