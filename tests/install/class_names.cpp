// Prints every object name the library registers, one a line: the library
// class, each signal class and each alias, as kolvane_setup makes them. The
// install and package checks create every one of these from the installed
// module, so a class that lands later is covered without a list to update.

#include <cstdio>

#include "tests/perform/stub_host.hpp"

int main() {
    const stub::Registry &library = stub::library();
    for (const auto &c : library.classes) std::printf("%s\n", c.name.c_str());
    for (const auto &alias : library.aliases) std::printf("%s\n", alias.name.c_str());
    return 0;
}
