// The scales of the live chart, chosen as plotting libraries choose them: a few round tick values,
// each with a label that has as many decimals as the step between the ticks needs. Plain functions
// of the range, with no drawing in them.
#pragma once

#include <string>
#include <vector>

namespace chartaxis {

struct Tick {
    double value;
    std::string label;   // UTF-8; a negative value starts with the minus sign U+2212
};

// A value axis: the range a panel shows and its ticks from low to high. The first tick is `low`,
// the last `high`.
struct ValueAxis {
    double low;
    double high;
    std::vector<Tick> ticks;
};

// The axis for values from `low` to `high` (finite, low <= high). The step is 1, 2 or 5 times a
// power of ten, the smallest that needs at most 6 ticks (it then needs at least 3); the range is
// the multiples of the step next to the data (a value within a billionth of a step of a multiple
// counts as on it), so it never crosses zero where the data doesn't.
// A single value gets a range of 10 % on either side of it (0 to 1 for zero).
ValueAxis valueAxis(double low, double high);

// The time axis of a span of `seconds` that ends at 0: ticks back from 0 at multiples of a step of
// whole seconds (1, 2, 5, 10, 15, 30) or whole minutes (1, 2, 5, 10, 15, 30, 60, ...), the
// smallest step that needs at most 6 ticks. Values in seconds, 0 last; labels in seconds or, for a
// step of whole minutes, in minutes: "−45 s", "−2 min", "0 s".
std::vector<Tick> timeTicks(double seconds);

}  // namespace chartaxis
