#include "copy_claim.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "copy_sequence.h"
#include "interrupt.h"
#include "os.h"

namespace
{

// The names of c: as stored, the file name within step.name, and the temporary one.
struct claim_names {
	copy_step step;
	char temp[NAME_BUFFER_SIZE + TEMP_NAME_EXTRA];
	const char *name = nullptr;
};

// Fills names for c under cl.  Returns 0, or -1 where they don't fit.
int
name_claim(const copy_claims &cl, const checked_copy &c, claim_names &names)
{
	if (read_name_of(*cl.rules, c, names.step, names.temp) != 0)
		return -1;
	names.name = names.step.name + cl.rules->name->leaf;
	return 0;
}

// Marks c as not to be read for err, met moving it aside.
void
refuse(checked_copy &c, int err)
{
	c.moved = false;
	if (err == ENOENT) {
		c.v = MISSING;
		return;
	}
	c.v = DAMAGED;
	// EXDEV: a mount point, which can't be renamed, bears the name.
	c.f = err == EXDEV ? MOUNTED : FAILED;
	c.what = "cannot remove";
	c.err = err;
}

} // namespace

bool
claim_copy(copy_claims &cl, checked_copy &c, random_pool &random)
{
	claim_names names;
	// A taken temporary name is someone else's: another is drawn.
	for (int tries = 0; tries < 4; ++tries) {
		c.moved = true;
		if (draw_random(random, c.random) != 0 || name_claim(cl, c, names) != 0) {
			refuse(c, errno);
			return false;
		}
		if (os_rename_aside(*cl.rules->dir, names.name, names.temp) == 0)
			return true;
		if (errno != EEXIST)
			break;
	}
	refuse(c, errno);
	return false;
}

bool
may_remove(copy_claims &cl)
{
	using namespace std::chrono;
	if (cl.halt->load(std::memory_order_relaxed))
		return false;
	if (interrupt_signal() != 0) {
		cl.halt->store(true);
		return false;
	}
	long long now = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
	long long asked = cl.asked_at.load(std::memory_order_relaxed);
	constexpr long long EVERY = 100'000'000;
	if ((asked == 0 || now - asked >= EVERY) &&
	    cl.asked_at.compare_exchange_strong(asked, now) && !os_takes_writes(cl.report)) {
		cl.halt->store(true);
		return false;
	}
	return true;
}

void
settle_copy(copy_claims &cl, checked_copy &c)
{
	if (!c.moved) {
		let_go(c);
		return;
	}
	claim_names names;
	if (name_claim(cl, c, names) != 0) { // named once already, when it was claimed
		c.end = STRANDED;
		c.end_err = ENAMETOOLONG;
		let_go(c);
		return;
	}
	const os_dir &dir = *cl.rules->dir;
	if (c.v == GOOD && same_mount(c.file, cl.dir_info) && may_remove(cl)) {
		if (cl.before_removal)
			cl.before_removal(c.index);
		int gone = os_remove_temp(dir, names.temp, c.file, c.held);
		if (gone == 0) {
			c.end = REMOVED;
			cl.removed.fetch_add(1, std::memory_order_relaxed);
			return;
		}
		if (gone == -1 && errno == ENOENT) { // taken from under its temporary name
			c.v = MISSING;
			c.end = UNMOVED;
			return;
		}
		if (gone == 1) { // another file under the temporary name: not the one proven
			c.v = DAMAGED;
			c.f = REPLACED;
		} else {
			c.end = UNREMOVED;
			c.end_err = errno;
		}
	}
	let_go(c);
	if (os_rename_back(dir, names.temp, names.name) == 0) {
		if (c.end != UNREMOVED)
			c.end = RESTORED;
	} else if (errno == ENOENT) {
		// Taken from under its temporary name: gone, though not by this run.
		c.v = MISSING;
		c.end = UNMOVED;
	} else {
		c.end = STRANDED;
		c.end_err = errno;
	}
}
