#pragma once

#include <gtest/gtest.h>
#include <string>

#include "fill.h"
#include "in_process.h"
#include "scratch.h"

// A set of twelve copies of a 300-byte sample: 300 + 9 * 301 + 3 * 302 = 3915 bytes.
inline constexpr double SET_TOTAL = 3915;

// A fixture with that set written, data.bin and data_1.bin to data_12.bin, in a scratch
// directory of its own.
class small_set : public testing::Test
{
      protected:
	void SetUp() override
	{
		write_file(sample, pattern(300));
		ASSERT_EQ(run_in_process(run_fill, {sample}, SET_TOTAL).status, 0);
	}

	// Returns the path of copy i.
	std::string copy(int i) const
	{
		return dir / ("data_" + std::to_string(i) + ".bin");
	}

	scratch_dir dir;
	std::string sample = dir / "data.bin";
};
