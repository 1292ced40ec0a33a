#include "pauza.h"
#include "tovar.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

constexpr float nakupna_cena = 14500.3F;
constexpr float predajna_cena = 16000.2F;

// Why standard output first failed, taken at once: reading the amounts afterwards may set errno.
int chyba_vystupu = 0;

void zapamataj_chybu_vystupu()
{
    if (!std::cout && chyba_vystupu == 0) {
        chyba_vystupu = errno != 0 ? errno : EIO;
    }
}

// Writes one line of the dialogue and shows it before the program waits for input.
void napis_riadok(const char* riadok)
{
    std::cout << riadok << std::endl;
    zapamataj_chybu_vystupu();
}

// Reads the answer and the amounts, applies them and writes the new prices. Returns false, with
// the prices untouched and unwritten, on an answer other than 0 and 1 and on any number that
// could not be read: a value that was never read must not pick the path or the amounts.
bool spytaj_sa_na_zmenu(tovar& pc)
{
    int volba = 0;
    if (!(std::cin >> volba)) {
        return false;
    }

    float zmena = 0.0F;
    float zmena2 = 0.0F;
    if (volba == 0) {
        napis_riadok("zadaj zmenu");
        if (!(std::cin >> zmena)) {
            return false;
        }
    } else if (volba == 1) {
        napis_riadok("zadaj zmeny");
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

// Shows all output. A run whose output was lost must not pass for one that showed it, so the
// reason goes to standard error and the caller gets a failure.
bool vystup_zapisany()
{
    std::cout.flush();
    zapamataj_chybu_vystupu();
    if (chyba_vystupu == 0) {
        return true;
    }
    // One write, so the line is not broken up by other output to the same place.
    std::cerr << std::string("tovar: vystup sa nepodarilo zapisat: ") +
                     std::strerror(chyba_vystupu) + "\n";
    return false;
}

} // namespace

int main()
{
    tovar pc(std::string("pc"), nakupna_cena, predajna_cena);

    napis_riadok("chces menit obe sumy? (0-nie, 1-ano)");
    const bool zmenene = spytaj_sa_na_zmenu(pc);
    if (!zmenene) {
        napis_riadok("zle si zadal ");
    }
    const bool zobrazene = vystup_zapisany();

    // Only the price line is left without a line end.
    pauza(zmenene);
    return zmenene && zobrazene ? EXIT_SUCCESS : EXIT_FAILURE;
}
