#include "pauza.h"

#include <cstdlib>
#include <iostream>

// The command processor's text follows the program's output where it stands.
void pauza(bool /*riadok_rozpisany*/)
{
    // The price line has no line end; without the flush it could come after the pause's text.
    std::cout.flush();
    // The run's exit status reports the dialogue, not the wait.
    static_cast<void>(std::system("pause"));
}
