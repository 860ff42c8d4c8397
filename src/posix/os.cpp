#include "os.h"

#include <csignal>

void
os_catch_signal(int sig, void (*handler)(int))
{
	struct sigaction old = {};
	if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
		return;
	struct sigaction sa = {};
	sa.sa_handler = handler;
	sa.sa_flags = SA_RESTART;
	sigemptyset(&sa.sa_mask);
	(void)sigaction(sig, &sa, nullptr);
}

void
os_default_signal(int sig)
{
	struct sigaction old = {};
	if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
		return;
	(void)std::signal(sig, SIG_DFL);
}
