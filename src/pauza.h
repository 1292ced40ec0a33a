#pragma once

// Holds the console open at the end of a run until the user presses a key, after flushing all
// output. Where nobody sees the output or can press a key (standard output or input is not a
// terminal) it returns at once.
// riadok_rozpisany: the last line written has no line end yet, so a prompt of the program's own
// starts a new line.
void pauza(bool riadok_rozpisany);
