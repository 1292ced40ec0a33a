/* The same dialogue written in plain C with stdio, as the yardstick for the program's start-up
 * and run: the same texts, reads and single-precision sums. */
#include <stdio.h>

int main(void)
{
    float nakup = 14500.3F;
    float predaj = 16000.2F;
    float zmena = 0.0F;
    float zmena2 = 0.0F;
    int volba = 0;

    puts("chces menit obe sumy? (0-nie, 1-ano)");
    fflush(stdout);
    if (scanf("%d", &volba) != 1 || (volba != 0 && volba != 1)) {
        puts("zle si zadal ");
        return 1;
    }
    puts(volba == 0 ? "zadaj zmenu" : "zadaj zmeny");
    fflush(stdout);
    if (scanf("%f", &zmena) != 1 || (volba == 1 && scanf("%f", &zmena2) != 1)) {
        puts("zle si zadal ");
        return 1;
    }
    if (zmena2 == 0.0F) {
        zmena2 = zmena;
    }
    nakup += zmena;
    predaj += zmena2;
    printf("cena nakupu tovaru %s je :%g a cena predaja je : %g", "pc", (double)nakup,
           (double)predaj);
    return 0;
}
