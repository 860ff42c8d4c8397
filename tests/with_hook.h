#pragma once

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#ifndef _WIN32
#include <unistd.h>
#endif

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

#ifndef _WIN32
// Returns a hook that, at step at, renames the directory base/set to base/moved and puts a
// symbolic link to base/other in its place: a run in set must not follow it.
inline step_hook
swap_set_for_link(const std::string &base, long long at)
{
	return [base, at](long long index) {
		if (index != at)
			return;
		ASSERT_EQ(std::rename((base + "/set").c_str(), (base + "/moved").c_str()), 0);
		ASSERT_EQ(symlink("other", (base + "/set").c_str()), 0);
	};
}
#endif
