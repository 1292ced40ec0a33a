#pragma once

#include <iostream>
#include <string>
#include <utility>

// One item of goods: its name and its purchase and sale price.
class tovar
{
public:
    tovar(std::string meno, float nakup, float predaj)
        : nazov(std::move(meno)), cena_nakupu(nakup), cena_predaja(predaj)
    {}

    // A sale-price change that compares equal to zero (+0 or -0) means "the same change as the
    // purchase price", so both prices move together.
    void zmen_cenu(float zmena_nakupu, float zmena_predaja)
    {
        if (zmena_predaja == 0.0F) {
            zmena_predaja = zmena_nakupu;
        }
        cena_nakupu += zmena_nakupu;
        cena_predaja += zmena_predaja;
    }

    // No line end and no flush: the caller decides what follows the line.
    void vypis_cenu() const
    {
        std::cout << "cena nakupu tovaru " << nazov << " je :" << cena_nakupu
                  << " a cena predaja je : " << cena_predaja;
    }

private:
    std::string nazov;
    float cena_nakupu;
    float cena_predaja;
};
