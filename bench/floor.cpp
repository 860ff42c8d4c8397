// The floor for writing a set, in two forms.  By default the system-call floor: per copy
// one open, one writev of the sample and the index, one close.  With --stdio, the least a
// program can do under the tool's own rule of two writes per copy through a buffered
// stream: fopen, the tool's buffer size, two fwrites, fclose.  Neither prints a report.
// With --two, the system-call floor makes two writes per copy (the sample, then the index)
// in place of the writev: a program that differs from the floor by next to nothing, the
// control that shows how far two runs of the same work spread.  With --sync, the set is put
// on the storage at the end with one flush of the whole file system (syncfs on Linux): the
// durable floor.  Loading the sample, the names and the stop come from the tool's own code,
// so that only the I/O differs.  Usage: bench_floor [--stdio|--two] [--sync] TOTAL SAMPLE
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "bench_flush.h"
#include "block.h"
#include "copy_sequence.h"
#include "fill.h"
#include "sample.h"

namespace
{

// Writes copy with one writev, or with two writes.  Returns the bytes written, or -1.
ssize_t
write_syscalls(const copy_step &copy, const char *bytes, std::size_t size, bool two)
{
	int out = open(copy.name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
	if (out == -1)
		return -1;
	ssize_t n;
	if (two) {
		n = write(out, bytes, size);
		ssize_t m =
		    n == static_cast<ssize_t>(size) ? write(out, copy.text, copy.text_len) : -1;
		n = m < 0 ? -1 : n + m;
	} else {
		iovec iov[2] = {{const_cast<char *>(bytes), size},
		                {const_cast<char *>(copy.text), copy.text_len}};
		n = writev(out, iov, 2);
	}
	return close(out) == 0 ? n : -1;
}

// Writes copy through a stream with buffer buf.  Returns the bytes written, or -1.
ssize_t
write_stdio(const copy_step &copy, const char *bytes, std::size_t size, char *buf,
            std::size_t buf_size)
{
	std::FILE *f = std::fopen(copy.name, "wb");
	if (f == nullptr)
		return -1;
	std::setvbuf(f, buf, _IOFBF, buf_size);
	std::size_t n = std::fwrite(bytes, 1, size, f);
	n += std::fwrite(copy.text, 1, copy.text_len, f);
	return std::fclose(f) == 0 ? static_cast<ssize_t>(n) : -1;
}

} // namespace

int
main(int argc, char *argv[])
{
	bool stdio = false, two = false, sync = false;
	for (; argc > 1 && std::strncmp(argv[1], "--", 2) == 0; --argc, ++argv) {
		if (std::strcmp(argv[1], "--stdio") == 0)
			stdio = true;
		else if (std::strcmp(argv[1], "--two") == 0)
			two = true;
		else if (std::strcmp(argv[1], "--sync") == 0)
			sync = true;
		else
			return 2;
	}
	if (argc < 3)
		return 2;
	double want = std::strtod(argv[1], nullptr);
	sample_name name;
	parse_sample_name(argv[2], name);
	os_dir dir;
	sample s;
	if (open_sample_dir(name, false, dir, stderr) != 0 ||
	    load_sample(dir, name, false, s, stderr) != 0)
		return 1;
	auto size = static_cast<std::size_t>(s.size);
	const char *bytes = s.bytes.get();
	std::size_t buf_size = write_buffer_size(size);
	block_ptr buf = alloc_block(buf_size);
	if (!buf)
		return 1;

	copy_step copy;
	double total = static_cast<double>(size);
	int more;
	while ((more = next_copy(name, total, want, copy)) == 1) {
		ssize_t n = stdio ? write_stdio(copy, bytes, size, buf.get(), buf_size)
		                  : write_syscalls(copy, bytes, size, two);
		if (n < 0)
			return 1;
		total += static_cast<double>(n);
	}
	if (more != 0)
		return 1;
	return sync && flush_file_system(dir.fd) != 0 ? 1 : 0;
}
