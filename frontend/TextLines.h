// What the host's two text formats, patterns and patch files, read alike:
// the file, its lines, the words of a line, whole numbers, and words quoted
// back in a message. Called on the host's own thread while a file is read.
// Header only, so every build that compiles one of the two readers (the
// host, the tests, the fuzzers, the LV2 presets) takes it without more.
#pragma once

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace textfile {

constexpr size_t kShownMax = 24; // longest word repeated back in a message

// A word repeated back safely: non-printable bytes escaped, long ones cut.
inline std::string Shown(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size() && i < kShownMax; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7f) {
            out += char(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    if (s.size() > kShownMax) out += "...";
    return out;
}

inline std::string Quote(const std::string& s) { return "'" + Shown(s) + "'"; }

// A whole decimal number, or -1 when it is none. Numbers too long for any
// bound come back as a huge value, so the range check names the bounds.
inline long long Whole(const std::string& s) {
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return -1;
    if (s.size() > 12) return 1LL << 40;
    long long v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

// Where a comment starts: at a word that starts with '#' (patterns, where
// "C#4" is a note), or at any '#' (patch files).
enum class Comment { AtWord, AtAnyHash };

// Words of one line, split at spaces and tabs, up to the comment.
inline std::vector<std::string> Words(const std::string& line, Comment comment) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size() || line[i] == '#') break;
        size_t start = i;
        const bool hashEnds = comment == Comment::AtAnyHash;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && !(hashEnds && line[i] == '#')) ++i;
        words.push_back(line.substr(start, i - start));
    }
    return words;
}

// Takes a CRLF line's '\r' off, then checks the line is text: at most
// `maxLine` bytes and no control character but tab. False with `problem`
// saying why otherwise.
inline bool TextLine(std::string& line, size_t maxLine, std::string& problem) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > maxLine) {
        problem = "line longer than " + std::to_string(maxLine) + " bytes";
        return false;
    }
    for (char ch : line) {
        unsigned char c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7f) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "control character 0x%02x (not a text file?)", c);
            problem = buf;
            return false;
        }
    }
    return true;
}

// Hands each line of `text` (without its '\n'; the last needs none) to
// `line(text, number)`, numbered from 1, until one returns false.
template <class Line>
bool EachLine(const std::string& text, Line&& line) {
    size_t start = 0;
    int number = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (!line(text.substr(start, end - start), ++number)) return false;
        start = end + 1;
    }
    return true;
}

// Reads `f` to its end, or only until `text` holds more than `max` bytes
// (the parser then refuses it as too large). False on a read error, with
// its errno in `readErrno`.
inline bool ReadText(FILE* f, size_t max, std::string& text, int& readErrno) {
    char buf[1 << 16];
    for (;;) {
        size_t n = std::fread(buf, 1, sizeof buf, f);
        text.append(buf, n);
        if (text.size() > max) return true;
        if (n < sizeof buf) {
            if (!std::ferror(f)) return true;
            readErrno = errno;
            return false;
        }
    }
}

} // namespace textfile
