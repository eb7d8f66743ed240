// The registration routines of the fifteen signal classes, in the order the
// library entry calls them.
#pragma once

void chop_setup();
void freqshift_setup();
void vowel_setup();
