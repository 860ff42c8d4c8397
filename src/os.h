#pragma once

// Every call into the operating system that the standard library does not offer, with one
// implementation for POSIX (posix/os.cpp) and one for Windows (win/os.cpp).

// Makes handler catch sig, unless sig is ignored.  System calls that it interrupts go on
// where the system can restart them.
void os_catch_signal(int sig, void (*handler)(int));

// Gives sig its default action, unless it is ignored.
void os_default_signal(int sig);
