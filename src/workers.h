#pragma once

#include <string>

#include "copy_name.h"
#include "os.h"

// Reads from the page cache still got faster up to 15 threads, the most measured; more than
// this only add threads that wait.
inline constexpr int WORKERS_MAX = 16;

// The most workers -j may ask for.
inline constexpr int WORKERS_ASKED_MAX = 1024;

// What the number of readers is chosen from.
struct worker_facts {
	int cores = 1;       // the cores the process may run on (its affinity mask)
	int cpu_limit = 0;   // the cores a CPU quota allows, rounded up; 0 for no quota
	int rotational = -1; // 1 where the set lies on a spinning disk, 0 where not, -1 unknown
	int asked = 0;       // the count -j asks for; 0 when not given
	int cached = -1; // the share of the copies tried in the page cache, in percent; -1 unknown
};

// The share of a set in the page cache, in percent, from which it is read on every core even
// on a spinning disk, since it is read from memory, not from the disk.  Where between a cold
// set and a warm one the turn lies was not measured: no spinning disk was at hand.
inline constexpr int CACHED_ENOUGH = 90;

// The copies of a set that probe_cache looks for in the page cache, spread over it.
inline constexpr int CACHE_PROBES = 8;

// The most threads that remove copies: they take turns at the directory's lock for each
// rename and removal, and more than this only wait for each other (20,000 copies of 100
// bytes on tmpfs: 8 or fewer beat 15).
inline constexpr int REMOVERS_MAX = 8;

// Returns whether a set is read one copy at a time, in order: where it lies on a spinning
// disk, whose head would seek between the files of several readers, and not in the page
// cache.
bool reads_in_order(const worker_facts &f);

// Returns the number of threads to prove and remove a set with: half as many again as
// pick_workers gives, rounded up, up to REMOVERS_MAX, since a thread that waits for the
// directory's lock leaves its core to another (20,000 copies of 100 bytes on tmpfs: three
// threads beat two and four on two cores, six and eight beat four on four); one where the
// set is read in order.
int pick_removers(const worker_facts &f);

// Returns the number of threads to read a set with: what -j asks for where given; else one
// where the set is read in order; else the usable cores, within the quota, from 1 to
// WORKERS_MAX.
int pick_workers(const worker_facts &f);

// Returns the cores that cgroup cpu.max lines ("QUOTA PERIOD", or "max PERIOD"), one per
// group, allow together, rounded up: the tightest line binds.  Returns 0 when none sets a
// limit.
int cpu_max_cores(const std::string &text);

// Returns 1 or 0 for a block device's queue/rotational text ("1\n", "0\n"), or -1 when it is
// neither.
int rotational_flag(const std::string &text);

// Returns the facts for a set whose copies lie in dir, as this system tells them, with asked
// from -j; cached unknown.
worker_facts system_worker_facts(const os_dir &dir, int asked);

// Sets f.cached, where the disk under the set spins, to the share of the pages that the page
// cache holds of CACHE_PROBES copies spread over copies 1 to last of n, in dir (those
// found); leaves it unknown where none tells.
void probe_cache(worker_facts &f, const os_dir &dir, const sample_name &n, long long last);
