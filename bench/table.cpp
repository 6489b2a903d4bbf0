/*
 * Collects results in lists that last as long as the process, and prints them together at the end.
 * Benchmarks add rows, blocks and notes in the order they run; print_table then writes blocks,
 * rows and notes, and every_target_met reduces the verdicts to one answer. Nothing clears the
 * lists, so a second print would repeat everything.
 */
#include "table.h"

#include <cstdio>
#include <vector>

namespace kxbench {
namespace {

// Figures are stored already formatted, so rows with different units and precision can share the
// columns.
struct Row {
    std::string name;
    std::string median, min, max;
    std::string target;
    std::string result;  // "met", "NOT MET", or "" where there is no target
};

std::vector<Row> g_rows;
std::vector<std::string> g_notes;
std::vector<std::string> g_blocks;
// Blocks carry their verdict in their text, where it cannot be looked up, so it is kept here; one
// miss makes it false for good.
bool g_blocks_met = true;

void print_rows(int runs) {
    std::printf("\n%-52s %9s %9s %9s  %-9s %s\n", "benchmark", "median", "min", "max", "target",
                "result");
    std::printf("%s\n", std::string(96, '-').c_str());
    for (const auto& r : g_rows) {
        std::printf("%-52s %9s %9s %9s  %-9s %s\n", r.name.c_str(), r.median.c_str(), r.min.c_str(),
                    r.max.c_str(), r.target.c_str(), r.result.c_str());
    }
    std::printf("\n%d runs of each figure.\n", runs);
}

}  // namespace

std::string format(const char* fmt, double value) {
    // Longer results are cut to 63 characters.
    char text[64];
    std::snprintf(text, sizeof text, fmt, value);
    return text;
}

void add_row(const std::string& name, const Stat& s, const char* fmt, Goal goal, double target,
             const char* target_fmt) {
    Row r{name, format(fmt, s.median()), format(fmt, s.min()), format(fmt, s.max()), "", ""};
    if (goal != Goal::none) {
        r.target = std::string(goal == Goal::at_least ? ">= " : "<= ") +
                   format(target_fmt != nullptr ? target_fmt : fmt, target);
        // The unrounded median is compared: 1.00504 prints as 1.0050 with %.4f, yet misses a
        // target of at most 1.005.
        const bool met = goal == Goal::at_least ? s.median() >= target : s.median() <= target;
        r.result = met ? "met" : "NOT MET";
    }
    g_rows.push_back(r);
}

void add_value_row(const std::string& name, const std::string& value, const std::string& target,
                   const std::string& result) {
    // The single value stands in the median column, with minimum and maximum left blank.
    g_rows.push_back(Row{name, value, "", "", target, result});
}

void add_block(const std::string& text, bool met) {
    g_blocks.push_back(text);
    g_blocks_met = g_blocks_met && met;
}

void note(const std::string& text) {
    g_notes.push_back(text);
    std::fprintf(stderr, "  %s\n", text.c_str());
}

void print_table(int runs) {
    for (const auto& b : g_blocks) std::printf("\n%s", b.c_str());
    if (!g_rows.empty()) print_rows(runs);
    std::printf("\n");
    for (const auto& n : g_notes) std::printf("%s\n", n.c_str());
}

bool every_target_met() {
    if (!g_blocks_met) return false;
    for (const auto& r : g_rows) {
        // Matches the exact text, so callers of add_value_row must spell a miss this way for it to
        // count.
        if (r.result == "NOT MET") return false;
    }
    return true;
}

}  // namespace kxbench
