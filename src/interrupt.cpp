#include "interrupt.h"

#include <csignal>

#include "os.h"

namespace
{

volatile std::sig_atomic_t received = 0;

constexpr int STOP_SIGNALS[] = {
    SIGINT,
    SIGTERM,
#ifdef SIGHUP
    SIGHUP,
#endif
#ifdef SIGBREAK
    SIGBREAK,
#endif
};

extern "C" void
on_stop(int sig)
{
	// A second signal only repeats the first: the run already stops within a moment, and
	// ending the process here would cut its report mid-line and leave the copy being
	// written under its name.
	if (received == 0)
		received = sig;
	os_keep_catching(sig, on_stop);
}

} // namespace

void
catch_interrupts()
{
	for (int s : STOP_SIGNALS)
		os_catch_signal(s, on_stop);
}

int
interrupt_signal()
{
	return received;
}

bool
report_interrupt(std::FILE *out)
{
	int sig = received;
	if (sig != 0)
		std::fprintf(out, "error : interrupted by %s\n", signal_name(sig));
	return sig != 0;
}

int
release_interrupts()
{
	for (int s : STOP_SIGNALS)
		os_default_signal(s);
	return received;
}

int
die_by(int sig)
{
	os_die_by(sig);
	return 128 + sig;
}

const char *
signal_name(int sig)
{
	switch (sig) {
	case SIGINT:
		return "SIGINT";
	case SIGTERM:
		return "SIGTERM";
#ifdef SIGHUP
	case SIGHUP:
		return "SIGHUP";
#endif
#ifdef SIGBREAK
	case SIGBREAK:
		return "SIGBREAK";
#endif
	default:
		return "a signal";
	}
}
