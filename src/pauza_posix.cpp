#include "pauza.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <ctime>
#include <iostream>
#include <iterator>

#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

// There is no command processor with a "pause" here, and a shell would let PATH decide what
// runs, so the program waits for the key itself.

namespace {

// The terminal's settings as found, or as the user left them while the program was stopped;
// every way out of the wait puts them back.
termios povodne{};
// The wait's single-key mode, made from them.
termios jeden_znak{};

constexpr std::array<int, 4> ukoncujuce_signaly{SIGINT, SIGTERM, SIGHUP, SIGQUIT};
std::array<struct sigaction, ukoncujuce_signaly.size()> predosle_akcie{};
struct sigaction predosle_zastavenie = {};
struct sigaction predosle_pokracovanie = {};

// Set by the stop key (SIGTSTP); the wait itself stops the program, outside the handler.
volatile std::sig_atomic_t zastavit = 0;

// Set by SIGCONT: the program was stopped and has been continued, by the stop key or from outside
// (SIGSTOP, which no handler sees). Where no shell could continue it (an orphaned process group),
// the kernel discards the stop key and this stays 0.
volatile std::sig_atomic_t pokracoval = 0;

// Set while the terminal is in the wait's single-key mode. Only then is it the program's to put
// back: once a stop has handed it over, its settings and unread input are the user's.
volatile std::sig_atomic_t terminal_nas = 0;

// A key that sends a sequence of bytes, such as an arrow or a function key, is read whole.
constexpr std::size_t najdlhsia_klavesa = 16;

const char* const vyzva = "Pokracujte stlacenim lubovolneho klavesu . . . ";

// Puts back the settings found, if the terminal is in single-key mode and the program in the
// foreground (a terminal that is not the controlling one has no foreground to be in). TCSAFLUSH
// also drops what is still unread, such as the rest of a key that sends several bytes, so none of
// it spills into the shell after the program ends. Signal handlers call it too: everything here is
// async-signal-safe.
void obnov_terminal()
{
    const pid_t popredie = tcgetpgrp(STDIN_FILENO);
    if (terminal_nas != 0 && (popredie == -1 || popredie == getpgrp())) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &povodne);
    }
    terminal_nas = 0; // cleared only after the settings are back, so a signal never skips them
}

// Flushing here drops keys typed before the prompt shows, so only a key pressed after it counts.
void prepni_na_jeden_znak()
{
    jeden_znak = povodne;
    jeden_znak.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    jeden_znak.c_cc[VMIN] = 1;
    jeden_znak.c_cc[VTIME] = 0;
    terminal_nas = 1; // set first, so a signal during the switch still puts the settings back
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &jeden_znak);
}

// Whether the settings are still the wait's single-key mode.
bool v_rezime_jedneho_znaku(const termios& nastavenia)
{
    return nastavenia.c_iflag == jeden_znak.c_iflag && nastavenia.c_oflag == jeden_znak.c_oflag &&
           nastavenia.c_cflag == jeden_znak.c_cflag && nastavenia.c_lflag == jeden_znak.c_lflag &&
           std::equal(std::begin(nastavenia.c_cc), std::end(nastavenia.c_cc),
                      std::begin(jeden_znak.c_cc));
}

// Restores the terminal if it is still the program's, then lets the signal end the program the
// way it would have anyway.
extern "C" void pri_signale(int cislo)
{
    obnov_terminal();
    std::signal(cislo, SIG_DFL);
    std::raise(cislo); // delivered as soon as this handler returns and the signal is unblocked
}

extern "C" void pri_zastaveni(int /*cislo*/)
{
    zastavit = 1;
}

extern "C" void pri_pokracovani(int /*cislo*/)
{
    pokracoval = 1;
}

sigset_t zastavenie_a_pokracovanie()
{
    sigset_t mnozina{};
    sigemptyset(&mnozina);
    sigaddset(&mnozina, SIGTSTP);
    sigaddset(&mnozina, SIGCONT);
    return mnozina;
}

// SIGTSTP and SIGCONT's handler stay blocked except while the wait sleeps, so a stop never lands
// halfway through switching the terminal or writing the prompt, and a continue is always seen by
// the wait. (Blocking SIGCONT holds back only its handler: the program is continued at once.)
void zachytavaj_signaly(sigset_t& povodna_maska)
{
    struct sigaction akcia = {};
    sigfillset(&akcia.sa_mask);
    akcia.sa_handler = pri_signale;
    for (std::size_t i = 0; i < ukoncujuce_signaly.size(); ++i) {
        sigaction(ukoncujuce_signaly[i], nullptr, &predosle_akcie[i]);
        // A signal the program was started to ignore stays ignored.
        if (predosle_akcie[i].sa_handler != SIG_IGN) {
            sigaction(ukoncujuce_signaly[i], &akcia, nullptr);
        }
    }

    const sigset_t zastavenie = zastavenie_a_pokracovanie();
    sigprocmask(SIG_BLOCK, &zastavenie, &povodna_maska);
    sigaction(SIGTSTP, nullptr, &predosle_zastavenie);
    if (predosle_zastavenie.sa_handler != SIG_IGN) {
        akcia.sa_handler = pri_zastaveni;
        sigaction(SIGTSTP, &akcia, nullptr);
    }
    // It only notes what happened, so a call it interrupts goes on as it would without it.
    akcia.sa_handler = pri_pokracovani;
    akcia.sa_flags = SA_RESTART;
    sigaction(SIGCONT, &akcia, &predosle_pokracovanie);
}

void vrat_signaly(const sigset_t& povodna_maska)
{
    for (std::size_t i = 0; i < ukoncujuce_signaly.size(); ++i) {
        sigaction(ukoncujuce_signaly[i], &predosle_akcie[i], nullptr);
    }
    sigaction(SIGTSTP, &predosle_zastavenie, nullptr);
    sigaction(SIGCONT, &predosle_pokracovanie, nullptr);
    sigprocmask(SIG_SETMASK, &povodna_maska, nullptr);
}

// Stops the program as the stop key would have, with the terminal as it was found. Returns
// whether it was stopped and has since been continued; false where nothing could stop it.
bool zastav_sa()
{
    zastavit = 0;
    pokracoval = 0;
    obnov_terminal();

    struct sigaction predvolena = {};
    predvolena.sa_handler = SIG_DFL;
    struct sigaction nasa = {};
    sigaction(SIGTSTP, &predvolena, &nasa);
    std::raise(SIGTSTP); // held while blocked; the program stops as soon as it is unblocked
    const sigset_t zastavenie = zastavenie_a_pokracovanie();
    sigprocmask(SIG_UNBLOCK, &zastavenie, nullptr);
    sigprocmask(SIG_BLOCK, &zastavenie, nullptr);
    sigaction(SIGTSTP, &nasa, nullptr);
    return pokracoval != 0;
}

// Takes the terminal back after a stop. In the background this touch of the terminal stops the
// program again (SIGTTOU) until it is brought back; it fails only where no shell can bring it
// back. It also drops the keys typed while the program was stopped. Returns false when the
// terminal can no longer be had.
bool vezmi_terminal_spat()
{
    if (tcflush(STDIN_FILENO, TCIFLUSH) != 0) {
        return false;
    }
    // Every continue so far, one held back while this took the terminal included, is answered.
    sigset_t pokracovanie{};
    sigemptyset(&pokracovanie);
    sigaddset(&pokracovanie, SIGCONT);
    const timespec hned{};
    while (sigtimedwait(&pokracovanie, nullptr, &hned) == SIGCONT) {
    }
    pokracoval = 0;
    termios teraz{};
    if (tcgetattr(STDIN_FILENO, &teraz) != 0) {
        return false;
    }
    // After the stop key the program put the settings back itself. After a stop from outside (a
    // signal it cannot catch) a shell with job control put back its own, as after the key; where
    // the terminal is still in single-key mode, nothing took it, and the settings found at the
    // start stay the ones to leave. Otherwise these are the user's, changed or not.
    if (terminal_nas == 0 || !v_rezime_jedneho_znaku(teraz)) {
        povodne = teraz;
        terminal_nas = 0;
    }
    return true;
}

// Sleeps until a key comes and takes it. Returns false when the stop key came first, or when the
// program was stopped from outside and has been continued.
bool pockaj_na_klavesu(const sigset_t& povodna_maska)
{
    fd_set vstup{};
    do {
        FD_ZERO(&vstup);
        FD_SET(STDIN_FILENO, &vstup);
        if (pselect(STDIN_FILENO + 1, &vstup, nullptr, nullptr, nullptr, &povodna_maska) >= 0) {
            std::array<char, najdlhsia_klavesa> klavesy{};
            while (read(STDIN_FILENO, klavesy.data(), klavesy.size()) < 0 && errno == EINTR) {
            }
            return true;
        }
    } while (errno == EINTR && zastavit == 0 && pokracoval == 0);
    return errno != EINTR; // a terminal that cannot be waited on ends the wait too
}

} // namespace

void pauza(bool riadok_rozpisany)
{
    // The wait is for a person who reads the output on the terminal and answers at it. With
    // either end elsewhere (a script, a pipe, a file) nobody sees the prompt, so nothing waits.
    if (isatty(STDOUT_FILENO) == 0 || tcgetattr(STDIN_FILENO, &povodne) != 0) {
        std::cout.flush();
        return;
    }

    sigset_t povodna_maska{};
    zachytavaj_signaly(povodna_maska);

    // All output, the price line too, is out already. TCSAFLUSH lets the terminal take it before
    // it drops the keys typed ahead, so a key pressed in answer to the result still counts.
    prepni_na_jeden_znak();
    std::cout << (riadok_rozpisany ? "\n" : "") << vyzva << std::flush;
    while (!pockaj_na_klavesu(povodna_maska)) {
        // Continued after a stop from outside, or the stop key, which stops the program first:
        // either way the terminal is taken back as after the key.
        const bool zastaveny = pokracoval != 0 || zastav_sa();
        if (zastaveny && !vezmi_terminal_spat()) {
            break;
        }
        prepni_na_jeden_znak();
        if (zastaveny) {
            // Back in the foreground after the shell's own lines, which end with a line end.
            // Where nothing stopped, the one prompt is still there and nothing shows the key.
            std::cout << vyzva << std::flush;
        }
    }

    obnov_terminal();
    vrat_signaly(povodna_maska);
    std::cout << std::endl;
}
