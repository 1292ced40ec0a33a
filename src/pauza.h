#pragma once

// Holds the console open at the end of a run until the user presses a key, after flushing all
// output. Where nobody can press a key (input is not a terminal) it returns at once.
void pauza();
