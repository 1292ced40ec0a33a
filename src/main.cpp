#include "pauza.h"
#include "tovar.h"

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

constexpr float nakupna_cena = 14500.3F;
constexpr float predajna_cena = 16000.2F;

// Reads the answer and the amounts, applies them and writes the new prices. Returns false, with
// the prices untouched and unwritten, on an answer other than 0 and 1 and on any number that
// could not be read: a value that was never read must not pick the path or the amounts.
bool zmen_ceny(tovar& pc)
{
    int volba = 0;
    if (!(std::cin >> volba)) {
        return false;
    }

    float zmena = 0.0F;
    float zmena2 = 0.0F;
    if (volba == 0) {
        std::cout << "zadaj zmenu" << std::endl;
        if (!(std::cin >> zmena)) {
            return false;
        }
    } else if (volba == 1) {
        std::cout << "zadaj zmeny" << std::endl;
        if (!(std::cin >> zmena >> zmena2)) {
            return false;
        }
    } else {
        return false;
    }

    // After the answer 0 the second change stays 0, which applies the one change to both prices.
    pc.zmen_cenu(zmena, zmena2);
    pc.vypis_cenu();
    return true;
}

} // namespace

int main()
{
    tovar pc(std::string("pc"), nakupna_cena, predajna_cena);

    std::cout << "chces menit obe sumy? (0-nie, 1-ano)" << std::endl;
    const bool zmenene = zmen_ceny(pc);
    if (!zmenene) {
        std::cout << "zle si zadal " << std::endl;
    }

    pauza();
    return zmenene ? EXIT_SUCCESS : EXIT_FAILURE;
}
