#pragma once
// The records of one sensor's cycle in storage of their own: a frame never allocates, so the
// decoder filling it and the windows copying it cost no trip to the heap. Holds at most
// kMaxFrameRecords; a copy copies only the records held.

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <initializer_list>

#include "protocol/object_message.h"

constexpr std::size_t kMaxFrameRecords = 256; // a frame never holds more; past that the oldest goes

class FrameRecords {
public:
    using value_type = TargetRecord;
    using const_iterator = const TargetRecord*;

    FrameRecords() = default;
    FrameRecords(std::initializer_list<TargetRecord> records)
    {
        for (const TargetRecord& record : records)
            push_back(record);
    }
    FrameRecords(const FrameRecords& other) { *this = other; }
    FrameRecords& operator=(const FrameRecords& other)
    {
        if (this != &other) {
            std::copy_n(other.m_records.begin(), other.m_size, m_records.begin());
            m_size = other.m_size;
        }
        return *this;
    }

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    bool full() const { return m_size == kMaxFrameRecords; }
    const_iterator begin() const { return m_records.data(); }
    const_iterator end() const { return m_records.data() + m_size; }
    const TargetRecord& operator[](std::size_t i) const { return m_records[i]; }
    const TargetRecord& front() const { return m_records[0]; }
    const TargetRecord& back() const { return m_records[m_size - 1]; }

    // The frame must not be full (drop the oldest first).
    void push_back(const TargetRecord& record)
    {
        assert(!full());
        m_records[m_size++] = record;
    }
    // Only for a frame that has filled up: a sensor that never sends its cycle start.
    void pop_front()
    {
        std::copy(m_records.begin() + 1, m_records.begin() + static_cast<std::ptrdiff_t>(m_size), m_records.begin());
        --m_size;
    }
    void clear() { m_size = 0; }

private:
    std::size_t m_size = 0;
    std::array<TargetRecord, kMaxFrameRecords> m_records{};
};
