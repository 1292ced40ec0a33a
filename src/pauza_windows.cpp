#include "pauza.h"

#include <cstdlib>
#include <iostream>

void pauza()
{
    // The price line has no line end; without the flush it could come after the pause's text.
    std::cout.flush();
    // The run's exit status reports the dialogue, not the wait.
    static_cast<void>(std::system("pause"));
}
