#pragma once
// kelvanore-snapshot's array picture: the array view with a mounting file, fed the log's cycles
// like the other windows, saved as array.png, and its mounting check as array-check.csv.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "test_tool/views/array_view.h"

class DecoderStats;

class ArraySnapshot {
public:
    static constexpr int kWidth = 800;
    static constexpr int kHeight = 700;

    // Reads the mounting file; its errors ("file:line: what") are in errors(), its valid lines used.
    ArraySnapshot(const std::string& mountingFile, const DecoderStats& stats);

    ArrayView& view() { return *m_view; }
    const std::vector<std::string>& errors() const { return m_view->mountingErrors(); }

    // Shows everything taken in, solves the check, and writes both files into `folder`.
    bool save(const std::filesystem::path& folder, std::vector<std::filesystem::path>& saved, std::string& error);

private:
    std::unique_ptr<ArrayView> m_view;
};
