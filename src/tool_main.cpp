#include "tool_main.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "check.h"
#include "clean.h"
#include "fill.h"
#include "interrupt.h"
#include "os.h"
#include "std_fds.h"

int
fill_main(int argc, char *argv[], double want_size)
{
	if (ensure_std_fds() != 0)
		return 1;
	os_console_output *console = os_show_output();
	// The help and the version are the whole run: nothing to wait for.
	if (argc >= 2 && print_fill_info(argv[1], stdout)) {
		int status = std::fflush(stdout) != 0 || std::ferror(stdout) ? 1 : 0;
		os_end_output(console);
		return status;
	}
	catch_interrupts();
	// Line buffering on a terminal would cost a write per copy; the run paces the flushes.
	(void)std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
	int status = run_fill(argc, argv, want_size, stdout);
	// The report must be out before the wait, and a report that could not be written
	// makes the run a failure.
	if (std::fflush(stdout) != 0 || std::ferror(stdout))
		status = 1;
	os_end_output(console);
	// A signal that came after the run's last check still ends the process as killed by it,
	// as it would have during the wait.
	if (int sig = release_interrupts(); sig != 0)
		return die_by(sig);
	// In the background of an interactive shell, the read would stop the job until it is
	// brought to the foreground, and the run would never end by itself.
	if (!os_input_would_stop())
		(void)std::getchar();
	return status;
}

namespace
{

// Runs run, a tool whose report is its verdict, on stdout.  A stop signal ends the run
// between two of its steps, and then the process as killed by it, once the report so far is
// out.  Returns its status, or unwritten where the report could not be written: a verdict
// that could not be written is no verdict.
int
verdict_main(const std::function<int(std::FILE *)> &run, int unwritten)
{
	if (ensure_std_fds() != 0)
		return 2;
	os_console_output *console = os_show_output();
	catch_interrupts();
	int status = run(stdout);
	if (std::fflush(stdout) != 0 || std::ferror(stdout))
		status = std::max(status, unwritten);
	os_end_output(console);
	if (int sig = release_interrupts(); sig != 0)
		return die_by(sig);
	return status;
}

} // namespace

int
check_main(int argc, char *argv[], double want_size)
{
	return check_main_with(argc, argv, want_size, {});
}

int
check_main_with(int argc, char *argv[], double want_size, const step_hook &before_read)
{
	return verdict_main(
	    [&](std::FILE *out) { return run_check_with(argc, argv, want_size, out, before_read); },
	    2);
}

int
clean_main(int argc, char *argv[], double want_size)
{
	return clean_main_with(argc, argv, want_size, {});
}

int
clean_main_with(int argc, char *argv[], double want_size, const step_hook &before_removal)
{
	// A report that can't be written halts the removals, each copy moved aside given its
	// name back, where SIGPIPE would end the process with them aside.
	os_ignore_broken_pipe();
	return verdict_main(
	    [&](std::FILE *out) {
		    return run_clean_with(argc, argv, want_size, out, before_removal);
	    },
	    1);
}
