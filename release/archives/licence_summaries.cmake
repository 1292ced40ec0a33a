# What each Debian source package's libraries are licensed under, in a few words, as its copyright
# file says; the notices give the file itself in full. A source package without a line here fails
# the packaging, so that a new library in the link is read before it ships.
set(licence_of_glibc "GNU LGPL 2.1 or later (the right to relink applies: see below)")
set(licence_of_gcc-12
    "GNU GPL 3 or later with the GCC Runtime Library Exception 3.1: no conditions on tovar")
set(licence_of_gcc-mingw-w64 "${licence_of_gcc-12}")
set(licence_of_mingw-w64
    "ZPL 2.1 (runtime), expat (winpthreads), public domain, BSD-style: notices below")

