#pragma once

#include <functional>

// A test's way to act between two of a run's own calls, where a race would otherwise need
// luck: called with the index of the copy about to be created, removed or judged.
using step_hook = std::function<void(long long index)>;
