/*
 * Runs batches of indexed jobs on threads that outlive each batch; start() publishes one, and
 * wait() must return before the next start().
 */
#include "work_pool.h"

#include <system_error>

work_pool::work_pool(int workers, std::function<void(int, std::size_t)> job) : job_(std::move(job))
{
	// The thread calling wait() also runs jobs, so workers = 4 starts only threads 0 to 2.
	for (int i = 0; i + 1 < workers; ++i) {
		try {
			threads_.emplace_back([this, i] { serve(i); });
		} catch (const std::system_error &) {
			break; // fewer threads only make the run slower
		}
	}
}

work_pool::~work_pool()
{
	{
		std::lock_guard<std::mutex> lock(mutex_);
		quit_ = true;
	}
	wake_.notify_all();
	for (std::thread &t : threads_)
		t.join();
}

void
work_pool::start(std::size_t count)
{
	{
		std::lock_guard<std::mutex> lock(mutex_);
		count_ = count;
		next_.store(0, std::memory_order_relaxed);
		// Counts every thread, even those that will find no index left, so wait() outlasts all
		// reads of count_.
		busy_ = threads_.size();
		++generation_;
	}
	wake_.notify_all();
}

void
work_pool::wait()
{
	run_items(workers() - 1);
	std::unique_lock<std::mutex> lock(mutex_);
	done_.wait(lock, [this] { return busy_ == 0; });
}

void
work_pool::run_items(int worker)
{
	for (std::size_t i; (i = next_.fetch_add(1, std::memory_order_relaxed)) < count_;)
		job_(worker, i);
}

void
work_pool::serve(int worker)
{
	unsigned long seen = 0;
	for (;;) {
		{
			std::unique_lock<std::mutex> lock(mutex_);
			// The generation test catches a notify sent before this thread slept, and stops it
			// rejoining a finished batch.
			wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
			if (quit_)
				return;
			seen = generation_;
		}
		run_items(worker);
		std::lock_guard<std::mutex> lock(mutex_);
		if (--busy_ == 0)
			done_.notify_one();
	}
}
