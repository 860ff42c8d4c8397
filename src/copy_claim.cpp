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

// Opens and locks the file under name in dir, to be moved aside, so that it is held before
// it bears a temporary name.  Returns the descriptor; -1 where there is none to hold (the
// rename then tells what bears the name, and a file that can't be opened is no copy to
// prove), or -1 with c MISSING where another run holds it: a sample_clean about to move it
// aside, or a sample_fill that has just renamed it into place.
int
lock_claim(const os_dir &dir, const char *name, checked_copy &c)
{
	int fd = os_open_at(dir, name, OS_READ_ENTRY);
	if (fd == -1 || os_lock_file(fd) != 1)
		return fd;
	os_close(fd);
	c.moved = false;
	c.v = MISSING;
	return -1;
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
			let_go(c);
			return false;
		}
		if (tries == 0 && (c.lock = lock_claim(*cl.rules->dir, names.name, c)) == -1 &&
		    c.v == MISSING)
			return false;
		if (os_rename_aside(*cl.rules->dir, names.name, names.temp) == 0)
			return true;
		if (errno != EEXIST)
			break;
	}
	refuse(c, errno);
	int err = errno;
	let_go(c);
	errno = err;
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

namespace
{

// settle_copy, with c's lock held by the caller until c is settled.
void
settle_claim(copy_claims &cl, checked_copy &c, int &lock)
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
		// The lock goes with the name, held until the removal's last step: on Windows the
		// file goes only once no other handle reads it.
		if (lock != -1) {
			let_go(c);
			c.held = lock;
			lock = -1;
		}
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

} // namespace

void
settle_copy(copy_claims &cl, checked_copy &c)
{
	int lock = c.lock;
	c.lock = -1;
	settle_claim(cl, c, lock);
	if (lock != -1)
		os_close(lock);
}
