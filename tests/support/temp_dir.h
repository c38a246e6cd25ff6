#pragma once
// A fresh temporary folder for one test, removed with everything in it.

#include <string>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    // Writes `text` to the file `name` in the folder; returns its path.
    std::string write(const std::string& name, const std::string& text) const;

private:
    std::string m_path;
};

// Writes `text` to the file at `path` (made anew); throws when it cannot.
void writeTextFile(const std::string& path, const std::string& text);
