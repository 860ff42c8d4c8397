// The floor for writing a set, in two forms.  By default the system-call floor: per copy
// one open, one writev of the sample and the index, one close.  With --stdio, the least a
// program can do under the tool's own rule of two writes per copy through a buffered
// stream: fopen, the tool's buffer size, two fwrites, fclose.  Neither prints a report.
// Loading the sample, the names and the stop come from the tool's own code, so that only the
// I/O differs.  Usage: bench_floor [--stdio] TOTAL SAMPLE
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "block.h"
#include "copy_sequence.h"
#include "fill.h"
#include "sample.h"

namespace
{

// Writes copy with one writev.  Returns the bytes written, or -1.
ssize_t
write_syscalls(const copy_step &copy, const char *bytes, std::size_t size)
{
	int out = open(copy.name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
	if (out == -1)
		return -1;
	iovec iov[2] = {{const_cast<char *>(bytes), size},
	                {const_cast<char *>(copy.text), copy.text_len}};
	ssize_t n = writev(out, iov, 2);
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
	bool stdio = argc > 1 && std::strcmp(argv[1], "--stdio") == 0;
	if (stdio) {
		--argc;
		++argv;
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
		                  : write_syscalls(copy, bytes, size);
		if (n < 0)
			return 1;
		total += static_cast<double>(n);
	}
	return more == 0 ? 0 : 1;
}
