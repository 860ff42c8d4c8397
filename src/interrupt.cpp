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
	if (received == 0) {
		received = sig;
		return;
	}
	// A second signal is for a user who will not wait for a large copy to finish.  On POSIX
	// the signal is blocked while its handler runs, so the default action comes on return.
	os_die_by(sig);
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
