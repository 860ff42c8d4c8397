#include <gtest/gtest.h>
#include <string>
#ifdef __linux__
#include <algorithm>
#include <fstream>
#include <sched.h>
#endif

#include "copy_name.h"
#include "os.h"
#include "scratch.h"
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

// A spinning disk keeps one reader in order only where the cache does not hold the set: a
// warm set is read from memory, on every core.
TEST(Workers, ASpinningDiskReadsInOrderOnlyWhereTheCacheLacksTheSet)
{
	const struct {
		int rotational;
		int cached;
		bool in_order;
		int workers;
		int removers;
	} cases[] = {
	    {1, -1, true, 1, 1},   {1, 0, true, 1, 1},     {1, 89, true, 1, 1},
	    {1, 90, false, 15, 8}, {1, 100, false, 15, 8}, {0, -1, false, 15, 8},
	    {0, 0, false, 15, 8},  {-1, -1, false, 15, 8}, {-1, 0, false, 15, 8},
	};
	for (const auto &c : cases) {
		worker_facts f{15, 0, c.rotational, 0, c.cached};
		EXPECT_EQ(reads_in_order(f), c.in_order)
		    << "rotational " << c.rotational << ", cached " << c.cached;
		EXPECT_EQ(pick_workers(f), c.workers)
		    << "rotational " << c.rotational << ", cached " << c.cached;
		EXPECT_EQ(pick_removers(f), c.removers)
		    << "rotational " << c.rotational << ", cached " << c.cached;
		// What -j asks for is taken, cached or not.
		f.asked = 3;
		EXPECT_EQ(pick_workers(f), 3);
	}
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

// Returns the share of the pages of copies 1 to last of the sample path in the cache, as
// probe_cache tells it where the disk spins.
int
cached_share_of(const std::string &path, long long last)
{
	sample_name n;
	parse_sample_name(path.c_str(), n);
	os_dir d;
	EXPECT_EQ(os_open_dir(path.substr(0, n.leaf).c_str(), d), 0);
	worker_facts f{15, 0, 0, 0};
	probe_cache(f, d, n, last);
	// A disk that does not spin is read on every core whatever the cache holds.
	EXPECT_EQ(f.cached, -1);
	f.rotational = 1;
	probe_cache(f, d, n, last);
	return f.cached;
}

// Copies just written are in the cache, and none once their pages are dropped; a set that
// stops short counts the copies that are there.
TEST(Workers, TheCacheIsAskedOfTheCopiesSpreadOverTheSet)
{
	scratch_dir dir;
	const std::string sample = pattern(64 << 10);
	write_file(dir / "data.bin", sample);
	const int copies = 20;
	for (int i = 1; i <= copies; ++i)
		write_file(dir / ("data_" + std::to_string(i) + ".bin"),
		           sample + std::to_string(i));
	int written = cached_share_of(dir / "data.bin", copies);
	if (written == -1)
		GTEST_SKIP() << "this system does not tell which pages it caches";
	EXPECT_EQ(written, 100);

	os_dir d;
	ASSERT_EQ(os_open_dir(dir.path.c_str(), d), 0);
	// Only pages on the storage can be dropped.
	ASSERT_EQ(os_flush_volume(d), 0);
	for (int i = 1; i <= copies; ++i) {
		std::string name = "data_" + std::to_string(i) + ".bin";
		int fd = os_open_at(d, name.c_str(), OS_READ_ENTRY);
		ASSERT_NE(fd, -1);
		EXPECT_EQ(os_bypass_cache(fd, 0, 0), 0);
		long long cached = 0;
		long long pages = 0;
		ASSERT_EQ(os_cached_pages(fd, cached, pages), 0);
		EXPECT_GT(pages, 1);
		os_close(fd);
		if (cached != 0)
			GTEST_SKIP() << "this file system keeps the pages of its files (tmpfs)";
	}
	EXPECT_EQ(cached_share_of(dir / "data.bin", copies), 0);

	// Of a set of 1,000 copies only the first 20 are there, and of those the probes find
	// only the first, read again.
	EXPECT_EQ(read_file(dir / "data_1.bin"), sample + "1");
	EXPECT_EQ(cached_share_of(dir / "data.bin", 1000), 100);
	// Copy 1 is one of the eight probes, all of one size.
	EXPECT_EQ(cached_share_of(dir / "data.bin", copies), 100 / CACHE_PROBES);
}

TEST(Workers, ReadsTheQuotaAndTheDisk)
{
	EXPECT_EQ(cpu_max_cores("max 100000\n"), 0);
	EXPECT_EQ(cpu_max_cores("200000 100000\n"), 2);
	EXPECT_EQ(cpu_max_cores("150000 100000\n"), 2);
	EXPECT_EQ(cpu_max_cores("50000 100000\n"), 1);
	// A group and the one above it: the tighter one binds.
	EXPECT_EQ(cpu_max_cores("400000 100000\n300000 100000\n"), 3);
	EXPECT_EQ(cpu_max_cores("max 100000\n200000 100000\n"), 2);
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
	ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

// Returns the slots of this process's table of descriptors, or -1 where it can't be read.
long
descriptor_slots()
{
	std::ifstream status("/proc/self/status");
	for (std::string line; std::getline(status, line);)
		if (line.rfind("FDSize:", 0) == 0)
			return std::stol(line.substr(7));
	return -1;
}

// Linux grows a table of descriptors that threads share only after an RCU grace period,
// while every thread that opens a file waits: the table must hold what was asked for
// before the reading threads start.
TEST(Workers, TheDescriptorTableIsGrownWhenTheFilesAreAllowed)
{
	long before = descriptor_slots();
	ASSERT_GT(before, 0);
	long want = before + 1000;
	long allowed = os_allow_open_files(want);
	EXPECT_GE(descriptor_slots(), std::min(want, allowed));
}
#endif

} // namespace
