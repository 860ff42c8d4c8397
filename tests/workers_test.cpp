/*
 * Checks how worker and remover counts follow from cores, CPU quota, disk kind and an explicit
 * request. The first tests feed plain facts and text to the pure functions, so they give the same
 * result on any machine. The last, on Linux, narrows the real affinity mask and expects the
 * system's own count to follow.
 */
#include <gtest/gtest.h>
#include <string>
#ifdef __linux__
#include <sched.h>
#endif

#include "os.h"
#include "workers.h"

namespace
{

TEST(Workers, ChosenFromCoresQuotaDiskAndTheCommandLine)
{
	// An explicit request beats everything, even the cap of 16: 2 cores asked for 64 give 64.
	// Otherwise the smaller of cores and quota counts, a rotational disk gives 1, and 0 cores
	// still give 1.
	const struct {
		worker_facts f;
		int workers;
	} cases[] = {
	    {{1, 0, -1, 0}, 1},  {{2, 0, -1, 0}, 2},   {{15, 0, 0, 0}, 15}, {{64, 0, 0, 0}, 16},
	    {{15, 2, -1, 0}, 2}, {{2, 8, -1, 0}, 2},   {{15, 0, 1, 0}, 1},  {{15, 2, 1, 0}, 1},
	    {{15, 0, 1, 4}, 4},  {{2, 0, -1, 64}, 64}, {{0, 0, -1, 0}, 1},
	};
	for (const auto &c : cases)
		EXPECT_EQ(pick_workers(c.f), c.workers)
		    << c.f.cores << " cores, limit " << c.f.cpu_limit << ", rotational "
		    << c.f.rotational << ", -j " << c.f.asked;
}

TEST(Workers, RemoversAreHalfAsManyAgainAsTheReadersUpToEight)
{
	// Halves round up: a quota of 3 gives 4.5, so 5. A request of 12 passes the cap of 8.
	const struct {
		worker_facts f;
		int removers;
	} cases[] = {
	    {{1, 0, -1, 0}, 2},  {{2, 0, -1, 0}, 3}, {{4, 0, 0, 0}, 6},    {{15, 0, 0, 0}, 8},
	    {{15, 3, -1, 0}, 5}, {{15, 0, 1, 0}, 1}, {{15, 0, 0, 12}, 12},
	};
	for (const auto &c : cases)
		EXPECT_EQ(pick_removers(c.f), c.removers)
		    << c.f.cores << " cores, limit " << c.f.cpu_limit << ", rotational "
		    << c.f.rotational << ", -j " << c.f.asked;
}

TEST(Workers, ReadsTheQuotaAndTheDisk)
{
	EXPECT_EQ(cpu_max_cores("max 100000\n"), 0);
	EXPECT_EQ(cpu_max_cores("200000 100000\n"), 2);
	// A part of a core counts as a whole one: 1.5 becomes 2.
	EXPECT_EQ(cpu_max_cores("150000 100000\n"), 2);
	EXPECT_EQ(cpu_max_cores("50000 100000\n"), 1);
	// A group and the one above it: the tighter one binds.
	EXPECT_EQ(cpu_max_cores("400000 100000\n300000 100000\n"), 3);
	EXPECT_EQ(cpu_max_cores("max 100000\n200000 100000\n"), 2);
	// Empty or unreadable text reads as no limit, 0.
	EXPECT_EQ(cpu_max_cores(""), 0);
	EXPECT_EQ(cpu_max_cores("garbage"), 0);

	EXPECT_EQ(rotational_flag("1\n"), 1);
	EXPECT_EQ(rotational_flag("0\n"), 0);
	EXPECT_EQ(rotational_flag(""), -1);
}

#ifdef __linux__
// The affinity mask, as taskset sets it, is what the system's count follows.
TEST(Workers, UsableCoresFollowTheAffinityMask)
{
	cpu_set_t all;
	ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
	int cores = CPU_COUNT(&all);
	EXPECT_EQ(os_usable_cores(), cores);
	for (int want : {1, 2}) {
		if (want > cores)
			break;
		cpu_set_t some;
		CPU_ZERO(&some);
		// Takes the lowest allowed CPUs, whose numbers may have gaps; it ends because want is at
		// most cores.
		for (std::size_t cpu = 0, n = 0; n < static_cast<std::size_t>(want); ++cpu)
			if (CPU_ISSET(cpu, &all)) {
				CPU_SET(cpu, &some);
				++n;
			}
		ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
		EXPECT_EQ(os_usable_cores(), want);
		os_dir here;
		ASSERT_EQ(os_open_dir("", here), 0);
		EXPECT_EQ(system_worker_facts(here, 0).cores, want);
	}
	// The mask outlives the test, so it is put back for whatever runs next on this thread.
	ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}
#endif

} // namespace
