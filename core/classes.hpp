// The registration routines of the fifteen signal classes, in the order the
// library entry calls them.
#pragma once

void chop_setup();
void diode_setup();
void foldback_setup();
void foldover_setup();
void rectify_setup();
void round_setup();
void saturate_setup();
