"""What the program writes, worked out on its own: how the console reads the answer and the
amounts, the single-precision sums and the price line. Tests compare the real program with it."""

import sys
from fractions import Fraction

# Numbers typed with thousands of digits are read exactly, as the program's library reads them.
if hasattr(sys, "set_int_max_str_digits"):
    sys.set_int_max_str_digits(0)

OTAZKA = "chces menit obe sumy? (0-nie, 1-ano)\n"
ZADAJ_ZMENU = "zadaj zmenu\n"
ZADAJ_ZMENY = "zadaj zmeny\n"
ZLE = "zle si zadal \n"
# The wait's prompt on POSIX systems, where the wait is the program's own.
POKRACUJTE = "Pokracujte stlacenim lubovolneho klavesu . . . "


def nezapisane(reason):
    """What the program says on standard error when its output cannot be written, for REASON,
    the system's text for the error."""
    return f"tovar: vystup sa nepodarilo zapisat: {reason}\n"

NAKUP = 14500.2998046875  # 14500.3 as a float
PREDAJ = 16000.2001953125  # 16000.2 as a float

WHITE_SPACE = b" \t\n\v\f\r"
INT32 = range(-(2**31), 2**31)


def price_line(nakup, predaj):
    """The price line for two prices given as the text they are written as."""
    return f"cena nakupu tovaru pc je :{nakup} a cena predaja je : {predaj}"


def to_float32(value):
    """Rounds an exact number to the nearest float, ties to even; None when it overflows."""
    value = Fraction(value)
    if value == 0:
        return 0.0
    magnitude = abs(value)
    exponent = magnitude.numerator.bit_length() - magnitude.denominator.bit_length()
    if Fraction(2) ** exponent > magnitude:
        exponent -= 1
    quantum = Fraction(2) ** (max(exponent, -126) - 23)
    steps = round(magnitude / quantum)  # Fraction rounds halves to even
    rounded = steps * quantum
    if rounded >= Fraction(2) ** 128:
        return None
    result = float(rounded)
    return -result if value < 0 else result


def add_float32(a, b):
    return to_float32(Fraction(a) + Fraction(b))


class Input:
    """Formatted extraction from a byte string: skip white space, take the longest run of
    characters that may continue a number, and fail when that run is no number."""

    def __init__(self, data):
        self.data = data
        self.pos = 0

    def _peek(self):
        return self.data[self.pos : self.pos + 1]

    def _take_digits(self):
        start = self.pos
        while self._peek().isdigit():
            self.pos += 1
        return self.data[start : self.pos]

    def _skip_white_space(self):
        while self._peek() and self._peek() in WHITE_SPACE:
            self.pos += 1

    def read_int(self):
        self._skip_white_space()
        start = self.pos
        if self._peek() in (b"+", b"-"):
            self.pos += 1
        if not self._take_digits():
            return None
        value = int(self.data[start : self.pos])
        return value if value in INT32 else None

    def read_float(self):
        self._skip_white_space()
        negative = self._peek() == b"-"
        if self._peek() in (b"+", b"-"):
            self.pos += 1
        mantissa = self._take_digits()
        fraction = b""
        if self._peek() == b".":
            self.pos += 1
            fraction = self._take_digits()
        if not mantissa + fraction:
            return None
        exponent = 0
        if self._peek() in (b"e", b"E"):
            self.pos += 1
            sign = -1 if self._peek() == b"-" else 1
            if self._peek() in (b"+", b"-"):
                self.pos += 1
            digits = self._take_digits()
            if not digits:
                return None  # "1e" and "1e+" are taken whole and are no number
            exponent = sign * int(digits)
        digits = (mantissa + fraction).lstrip(b"0")
        # The decimal order of magnitude settles overflow and underflow without working out
        # powers of ten with an exponent that may have thousands of digits.
        order = len(digits) - len(fraction) + exponent
        if not digits or order < -50:
            return 0.0
        if order > 40:
            return None
        value = int(digits) * Fraction(10) ** (exponent - len(fraction))
        return to_float32(-value if negative else value)


def expected(data):
    """The exact output and exit status of one run on the given standard input."""
    vstup = Input(data)
    out = OTAZKA
    volba = vstup.read_int()
    if volba == 0:
        out += ZADAJ_ZMENU
        zmeny = [vstup.read_float(), 0.0]
    elif volba == 1:
        out += ZADAJ_ZMENY
        zmena = vstup.read_float()
        zmeny = [zmena, vstup.read_float() if zmena is not None else None]
    else:
        return out + ZLE, 1
    if None in zmeny:
        return out + ZLE, 1
    zmena_nakupu, zmena_predaja = zmeny
    if zmena_predaja == 0:
        zmena_predaja = zmena_nakupu
    nakup = add_float32(NAKUP, zmena_nakupu)
    predaj = add_float32(PREDAJ, zmena_predaja)
    return out + price_line("%g" % nakup, "%g" % predaj), 0
