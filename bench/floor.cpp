// The system-call floor for writing a set: per copy one open, one writev of the sample and
// the index, one close.  No stdio and no report.  Names, the stop and the sample's memory
// come from the tool's own code, so that only the I/O differs.  Usage: bench_floor TOTAL SAMPLE
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "block.h"
#include "copy_sequence.h"

int
main(int argc, char *argv[])
{
	if (argc < 3)
		return 2;
	double want = std::strtod(argv[1], nullptr);
	const char *path = argv[2];
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	struct stat st = {};
	if (fd == -1 || fstat(fd, &st) == -1)
		return 1;
	auto size = static_cast<std::size_t>(st.st_size);
	// The tool's own block, so that only the I/O per copy differs.
	block_ptr bytes = alloc_block(size);
	if (!bytes)
		return 1;
	for (std::size_t done = 0; done < size;) {
		ssize_t n = read(fd, bytes.get() + done, size - done);
		if (n <= 0)
			return 1;
		done += static_cast<std::size_t>(n);
	}
	close(fd);

	copy_step copy;
	double total = static_cast<double>(size);
	int more;
	while ((more = next_copy(path, total, want, copy)) == 1) {
		int out = open(copy.name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
		if (out == -1)
			return 1;
		iovec iov[2] = {{bytes.get(), size}, {copy.text, copy.text_len}};
		ssize_t n = writev(out, iov, 2);
		if (n < 0 || close(out) != 0)
			return 1;
		total += static_cast<double>(n);
	}
	return more == 0 ? 0 : 1;
}
