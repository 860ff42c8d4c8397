#pragma once

#include <cstdio>

#include "in_process.h"
#include "step_hook.h"

// Returns run, a tool's run that takes a step hook, as a tool_entry that gives it hook.
inline tool_entry
with_hook(int (*run)(int, char *const[], double, std::FILE *, const step_hook &), step_hook hook)
{
	return [run, hook](int argc, char *const argv[], double want, std::FILE *out) {
		return run(argc, argv, want, out, hook);
	};
}
