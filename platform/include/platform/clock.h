// Time of day as text, and a monotonic wall clock.
#pragma once

// Writes the local time of day as the user's locale formats it (LC_TIME from
// the environment), without an AM/PM marker and without a date, into `buf`
// (cap units, always terminated). Returns the number of units written.
// Without `seconds` the seconds and the separator before them are left out.
int time_of_day_text(char16_t* buf, int cap, bool seconds = true);

// Milliseconds of a monotonic wall clock; only differences mean anything.
double clock_ms();
