#include "pauza.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <iostream>

#include <termios.h>
#include <unistd.h>

// There is no command processor with a "pause" here, and a shell would let PATH decide what
// runs, so the program waits for the key itself.

namespace {

// The terminal's settings as found; every way out of the wait puts them back.
termios povodne{};

constexpr std::array<int, 4> ukoncujuce_signaly{SIGINT, SIGTERM, SIGHUP, SIGQUIT};
std::array<struct sigaction, ukoncujuce_signaly.size()> predosle_akcie{};

// A key that sends a sequence of bytes, such as an arrow or a function key, is read whole.
constexpr std::size_t najdlhsia_klavesa = 16;

// TCSAFLUSH also drops what is still unread, such as the rest of a key that sends several bytes,
// so none of it spills into the shell after the program ends.
void obnov_terminal()
{
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &povodne);
}

// Restores the terminal, then lets the signal end the program the way it would have anyway.
extern "C" void pri_signale(int cislo)
{
    obnov_terminal();
    std::signal(cislo, SIG_DFL);
    std::raise(cislo); // delivered as soon as this handler returns and the signal is unblocked
}

void zachytavaj_signaly()
{
    struct sigaction akcia = {};
    akcia.sa_handler = pri_signale;
    sigfillset(&akcia.sa_mask);
    for (std::size_t i = 0; i < ukoncujuce_signaly.size(); ++i) {
        sigaction(ukoncujuce_signaly[i], nullptr, &predosle_akcie[i]);
        // A signal the program was started to ignore stays ignored.
        if (predosle_akcie[i].sa_handler != SIG_IGN) {
            sigaction(ukoncujuce_signaly[i], &akcia, nullptr);
        }
    }
}

void vrat_signaly()
{
    for (std::size_t i = 0; i < ukoncujuce_signaly.size(); ++i) {
        sigaction(ukoncujuce_signaly[i], &predosle_akcie[i], nullptr);
    }
}

} // namespace

void pauza()
{
    if (tcgetattr(STDIN_FILENO, &povodne) != 0) {
        std::cout.flush();
        return; // not a terminal: a script or a pipe must never be held up
    }

    zachytavaj_signaly();
    termios jeden_znak = povodne;
    jeden_znak.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    jeden_znak.c_cc[VMIN] = 1;
    jeden_znak.c_cc[VTIME] = 0;
    // Flushing here drops keys typed ahead, so only a key pressed after this ends the wait.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &jeden_znak);

    // The unterminated price line goes out only now, with the prompt: a key pressed as soon as
    // the result shows must not be taken for one typed ahead.
    std::cout << "\nPokracujte stlacenim lubovolneho klavesu . . . " << std::flush;
    std::array<char, najdlhsia_klavesa> klavesy{};
    while (read(STDIN_FILENO, klavesy.data(), klavesy.size()) < 0 && errno == EINTR) {
    }

    obnov_terminal();
    vrat_signaly();
    std::cout << std::endl;
}
