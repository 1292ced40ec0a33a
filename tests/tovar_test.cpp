#include "tovar.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>

namespace {

constexpr float nakup_na_zaciatku = 14500.3F;
constexpr float predaj_na_zaciatku = 16000.2F;

std::uint32_t bity(float cislo)
{
    return std::bit_cast<std::uint32_t>(cislo);
}

// Captures what the record writes to standard output.
class VypisTovaru : public ::testing::Test
{
protected:
    void SetUp() override
    {
        format.copyfmt(std::cout);
        povodny_buffer = std::cout.rdbuf(zachytene.rdbuf());
    }

    void TearDown() override
    {
        std::cout.rdbuf(povodny_buffer);
        std::cout.copyfmt(format);
    }

    std::string riadok(const tovar& zaznam)
    {
        zaznam.vypis_cenu();
        return zachytene.str();
    }

    // Both prices read back from the price line written with enough digits to give back every
    // bit of a float, so a result can be checked bit for bit.
    std::pair<float, float> presne_ceny(const tovar& zaznam)
    {
        std::cout.precision(std::numeric_limits<float>::max_digits10);
        const std::string text = riadok(zaznam);
        const std::string pred_nakupom = " je :";
        const std::string pred_predajom = " a cena predaja je : ";
        const auto nakup = text.find(pred_nakupom) + pred_nakupom.size();
        const auto predaj = text.find(pred_predajom) + pred_predajom.size();
        return {std::strtof(text.c_str() + nakup, nullptr),
                std::strtof(text.c_str() + predaj, nullptr)};
    }

private:
    std::ostringstream zachytene;
    std::streambuf* povodny_buffer = nullptr;
    std::ios format{nullptr};
};

struct Zmena
{
    const char* nazov;
    float zmena_nakupu;
    float zmena_predaja;
    std::uint32_t nakup;  // expected bit pattern of the purchase price
    std::uint32_t predaj; // expected bit pattern of the sale price
};

void PrintTo(const Zmena& zmena, std::ostream* os)
{
    *os << zmena.zmena_nakupu << " and " << zmena.zmena_predaja;
}

class ZmenaCeny : public VypisTovaru, public ::testing::WithParamInterface<Zmena>
{
};

TEST_P(ZmenaCeny, PricesAreExactSinglePrecisionSums)
{
    const Zmena& zmena = GetParam();
    tovar pc("pc", nakup_na_zaciatku, predaj_na_zaciatku);
    pc.zmen_cenu(zmena.zmena_nakupu, zmena.zmena_predaja);

    const auto [nakup, predaj] = presne_ceny(pc);
    EXPECT_EQ(bity(nakup), zmena.nakup) << nakup;
    EXPECT_EQ(bity(predaj), zmena.predaj) << predaj;
}

// The expected patterns were worked out apart from the program: the exact sum of the two floats
// rounded once to the nearest float.
INSTANTIATE_TEST_SUITE_P(
    OdZaciatocnychCien, ZmenaCeny,
    ::testing::Values(
        // 14600.2998046875 and 16200.2001953125
        Zmena{"separate", 100.0F, 200.0F, 0x46642133, 0x467D20CD},
        // a zero sale-price change of either sign takes the purchase-price change: 16100.2001953125
        Zmena{"zero", 100.0F, 0.0F, 0x46642133, 0x467B90CD},
        Zmena{"negative_zero", 100.0F, -0.0F, 0x46642133, 0x467B90CD},
        Zmena{"both_zero", 0.0F, 0.0F, 0x46629133, 0x467A00CD},
        Zmena{"both_negative_zero", -0.0F, -0.0F, 0x46629133, 0x467A00CD},
        // only the purchase price stays: 16050.2001953125
        Zmena{"zero_purchase_change", 0.0F, 50.0F, 0x46629133, 0x467AC8CD},
        // 14502.7998046875 and 15998.9501953125
        Zmena{"fractions", 2.5F, -1.25F, 0x46629B33, 0x4679FBCD},
        // -5499.7001953125 and -3999.7998046875
        Zmena{"below_zero", -20000.0F, 0.0F, 0xC5ABDD9A, 0xC579FCCC},
        // exactly +0 and 1499.900390625
        Zmena{"to_zero", -14500.3F, 0.0F, 0x00000000, 0x44BB7CD0},
        Zmena{"lost_to_precision", 0.00001F, 0.0F, 0x46629133, 0x467A00CD},
        // a tiny sale-price change is not zero: it is applied, and lost
        Zmena{"tiny_sale_change", 100.0F, 0.0001F, 0x46642133, 0x467A00CD},
        // 1014500.3125 and 1016000.1875
        Zmena{"million", 1000000.0F, 0.0F, 0x4977AE45, 0x49780C03},
        // 998499.8125 and 999999.6875
        Zmena{"just_below_million", 983999.5F, 0.0F, 0x4973C63D, 0x497423FB},
        // 14500.349609375 and exactly 16000.25
        Zmena{"sale_price_halfway", 0.05F, 0.0F, 0x46629166, 0x467A0100}),
    [](const ::testing::TestParamInfo<Zmena>& pripad) { return std::string(pripad.param.nazov); });

struct Riadok
{
    const char* nazov;
    float nakup;
    float predaj;
    const char* text;
};

void PrintTo(const Riadok& riadok, std::ostream* os)
{
    *os << '"' << riadok.text << '"';
}

class RiadokCien : public VypisTovaru, public ::testing::WithParamInterface<Riadok>
{
};

TEST_P(RiadokCien, IsWrittenInTheDefaultFormatWithoutLineEnd)
{
    const Riadok& ocakavany = GetParam();
    const tovar zaznam(ocakavany.nazov, ocakavany.nakup, ocakavany.predaj);
    EXPECT_EQ(riadok(zaznam), ocakavany.text);
}

INSTANTIATE_TEST_SUITE_P(
    Ceny, RiadokCien,
    ::testing::Values(
        Riadok{"pc", 14600.3F, 16100.2F,
               "cena nakupu tovaru pc je :14600.3 a cena predaja je : 16100.2"},
        // six significant digits: 15998.9501953125
        Riadok{"pc", 14502.8F, 15998.95F,
               "cena nakupu tovaru pc je :14502.8 a cena predaja je : 15999"},
        Riadok{"pc", 0.0F, -3999.8F, "cena nakupu tovaru pc je :0 a cena predaja je : -3999.8"},
        Riadok{"pc", -0.0F, 0.0001F, "cena nakupu tovaru pc je :-0 a cena predaja je : 0.0001"},
        Riadok{"pc", 0.00001F, 123456789.0F,
               "cena nakupu tovaru pc je :1e-05 a cena predaja je : 1.23457e+08"},
        Riadok{"pc", 1014500.3125F, 1016000.1875F,
               "cena nakupu tovaru pc je :1.0145e+06 a cena predaja je : 1.016e+06"},
        // rounding carries the sale price into exponent form
        Riadok{"pc", 998499.8125F, 999999.6875F,
               "cena nakupu tovaru pc je :998500 a cena predaja je : 1e+06"},
        Riadok{"pc", 999999.4375F, -1.0e-5F,
               "cena nakupu tovaru pc je :999999 a cena predaja je : -1e-05"},
        // the name is written verbatim
        Riadok{"stolny pocitac", 1.0F, 2.0F,
               "cena nakupu tovaru stolny pocitac je :1 a cena predaja je : 2"},
        Riadok{"", 1.5F, 2.5F, "cena nakupu tovaru  je :1.5 a cena predaja je : 2.5"}));

} // namespace
