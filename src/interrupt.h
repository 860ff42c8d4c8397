#pragma once

#include <cstdio>

// A stop asked for by a signal: the one piece of global state the tool has.  A run checks
// interrupt_signal() at its safe points (while the sample loads, between the pieces of a
// copy, after each copy) and ends there, its report whole and no part of a copy left under
// a copy's name.

// Catches the signals that ask a process to stop (SIGINT, SIGTERM, SIGHUP; SIGINT and
// SIGBREAK on Windows), except those already ignored, as under nohup or in a background job.
// The first one is recorded; later ones change nothing, so that the run still ends at its
// next safe point with its report written.
void catch_interrupts();

// Returns the first stop signal received, or 0 when there was none.
int interrupt_signal();

// Prints "error : interrupted by SIGNAL" on out where a stop signal came.  Returns whether one
// did.
bool report_interrupt(std::FILE *out);

// Gives the stop signals their default actions back.  Returns interrupt_signal(), read after
// that, so that no signal slips between the check and the change.
int release_interrupts();

// Ends the process as killed by sig, with the default action.  Returns only where that
// action does not end it (the signal blocked): then 128 + sig, the status a shell shows for it.
int die_by(int sig);

// Returns the name of sig, such as "SIGINT".
const char *signal_name(int sig);
