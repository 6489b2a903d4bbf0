#pragma once
// The figures kxbench prints at its end: one row a figure (its median,
// minimum and maximum, its target and whether it is met), then the notes
// that say what was measured.
#include <string>

#include "stats.h"

namespace kxbench {

enum class Goal { at_least, at_most, none };

// printf of one number.
std::string format(const char* fmt, double value);

// A figure judged by its median; target_fmt prints the target (by default
// as the figure).
void add_row(const std::string& name, const Stat& s, const char* fmt, Goal goal = Goal::none,
             double target = 0, const char* target_fmt = nullptr);
// A figure of one value (a deterministic run), with its target as text and
// whether it is met; result "" for none.
void add_value_row(const std::string& name, const std::string& value, const std::string& target,
                   const std::string& result);

// A table of its own, printed before the figures; not met counts as a
// figure not met.
void add_block(const std::string& text, bool met);

// Told at once on standard error, and printed after the table.
void note(const std::string& text);

void print_table(int runs);
bool every_target_met();

}  // namespace kxbench
