// Reading the data file line by line from memory, as DOS text mode hands
// the lines over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loader/hvloader_lines.h"

namespace {

struct Read {
    int result;
    std::string line;
};

// Reads until SREC_LINE_END, which is not itself recorded. The file struct points into text, so
// text must outlive the loop.
std::vector<Read> ReadAll(const std::string& text) {
    SREC_FILE file = {text.data(), text.size(), 0};
    char line[kSRecLineSize];
    std::vector<Read> out;
    for (int got; (got = ReadSRecLine(&file, line, sizeof line)) != SREC_LINE_END;)
        out.push_back({got, line});
    // Holds for the Ctrl-Z cases too: the position must end at the full size although no line
    // after the Ctrl-Z is handed over.
    EXPECT_EQ(file.Pos, text.size());
    return out;
}

// EXPECT_EQ on the vectors compares their elements with this.
bool operator==(const Read& a, const Read& b) {
    return a.result == b.result && a.line == b.line;
}

// GoogleTest prints a Read through this when a comparison fails; 20 characters and the length are
// enough to tell a 514-character line.
void PrintTo(const Read& r, std::ostream* os) {
    *os << r.result << ":\"" << r.line.substr(0, 20) << "\" (" << r.line.size() << ")";
}

TEST(SRecLines, LineEndsNulsAndLengthsAsTextModeReadsThem) {
    // 514 characters is the most a line may hold: with one X more the result is SREC_LINE_LONG,
    // the first 514 are kept, and the next read starts at S9.
    const std::string longest(514, 'S');
    const struct {
        const char* what;
        // A std::string, so that a case can hold a NUL by giving its length. "NUL inside" takes 8
        // bytes, which leaves out the last LF, so its S2 ends with the file.
        std::string text;
        std::vector<Read> lines;
    } cases[] = {
        {"empty", "", {}},
        {"LF", "S1\nS2\n", {{SREC_LINE_OK, "S1"}, {SREC_LINE_OK, "S2"}}},
        {"CR LF", "S1\r\nS2\r\n", {{SREC_LINE_OK, "S1"}, {SREC_LINE_OK, "S2"}}},
        {"no line end at the end", "S1\nS2", {{SREC_LINE_OK, "S1"}, {SREC_LINE_OK, "S2"}}},
        {"a CR ending the file", "S1\r", {{SREC_LINE_OK, "S1"}}},
        {"CR CR LF keeps one CR", "S1\r\r\n", {{SREC_LINE_OK, "S1\r"}}},
        {"CR alone is no line end", "S0\rS1\r", {{SREC_LINE_OK, "S0\rS1"}}},
        {"a blank line", "\nS1\n", {{SREC_LINE_OK, ""}, {SREC_LINE_OK, "S1"}}},
        {"NUL inside",
         std::string("S1\0"
                     "23\nS2\n",
                     8),
         {{SREC_LINE_NUL, "S1"}, {SREC_LINE_OK, "S2"}}},
        {"NUL first", std::string("\0S1\n", 4), {{SREC_LINE_NUL, ""}}},
        {"the longest line, CR LF",
         longest + "\r\n" + "S9\r\n",
         {{SREC_LINE_OK, longest}, {SREC_LINE_OK, "S9"}}},
        {"the longest line, LF", longest + "\n", {{SREC_LINE_OK, longest}}},
        // DOS editors end a text file with a Ctrl-Z, which text mode reads
        // as its end.
        {"Ctrl-Z after the last line",
         "S1\r\nS9\r\n\x1A",
         {{SREC_LINE_OK, "S1"}, {SREC_LINE_OK, "S9"}}},
        {"Ctrl-Z ending the last line",
         "S1\nS9\r\x1A",
         {{SREC_LINE_OK, "S1"}, {SREC_LINE_OK, "S9"}}},
        {"nothing read past a Ctrl-Z", "S1\n\x1AS2\nS3\n", {{SREC_LINE_OK, "S1"}}},
        {"a Ctrl-Z inside a line", "S1\x1AS2\nS3\n", {{SREC_LINE_OK, "S1"}}},
        {"one character more",
         longest + "X\r\nS9\n",
         {{SREC_LINE_LONG, longest}, {SREC_LINE_OK, "S9"}}},
    };
    for (const auto& c : cases) {
        // Names the case for the position check inside ReadAll as well, which does not know which
        // text it was given.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ReadAll(c.text), c.lines);
    }
}

}  // namespace
