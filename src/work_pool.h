#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Threads that run job(worker, item) for the items of one batch at a time, each item once,
// while the thread that owns the pool does other work; it joins in when it waits.  Workers
// are numbered from 0; the owner is worker threads().
class work_pool
{
      public:
	// Starts up to workers - 1 threads, fewer where the system won't give them: the owner
	// is the last worker, so the pool works even with no thread at all.
	work_pool(int workers, std::function<void(int, std::size_t)> job);
	~work_pool();
	work_pool(const work_pool &) = delete;
	work_pool &operator=(const work_pool &) = delete;

	// Returns the number of workers, the owner included.
	int workers() const
	{
		return static_cast<int>(threads_.size()) + 1;
	}

	// Hands the items 0 to count - 1 to the threads.  The batch before must have been
	// waited for.
	void start(std::size_t count);

	// Runs items of the batch until none is left, then returns once every thread is done
	// with it.
	void wait();

      private:
	void run_items(int worker);
	void serve(int worker);

	std::function<void(int, std::size_t)> job_;
	std::vector<std::thread> threads_;
	std::mutex mutex_;
	std::condition_variable wake_;
	std::condition_variable done_;
	std::size_t count_ = 0;
	std::atomic<std::size_t> next_{0};
	std::size_t busy_ = 0;         // threads not yet done with the batch
	unsigned long generation_ = 0; // counts the batches started
	bool quit_ = false;
};
