// The registration routines of the fifteen signal classes, in the order the
// library entry calls them.
#pragma once

void chop_setup();
void decimate_setup();
void diode_setup();
void foldback_setup();
void foldover_setup();
void freqdiv_setup();
void freqshift_setup();
void harmgen_setup();
void rectify_setup();
void round_setup();
void saturate_setup();
void sieve_setup();
void split_setup();
void ustep_setup();
void vowel_setup();
