#include "pauza.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

// The command processor's text follows the program's output where it stands.
void pauza(bool /*riadok_rozpisany*/)
{
    // The price line has no line end; without the flush it could come after the pause's text.
    std::cout.flush();
    // The run's exit status reports the dialogue, not the wait. A wait that did not happen is
    // still told, so that a window that closed at once has a reason.
    const int vysledok = std::system("pause");
    if (vysledok == -1) {
        std::cerr << std::string("tovar: prikaz pause sa nepodarilo spustit: ") +
                         std::strerror(errno) + "\n";
    } else if (vysledok != 0) {
        std::cerr << "tovar: prikaz pause skoncil so stavom " + std::to_string(vysledok) + "\n";
    }
}
