// Points of G1 and G2 at the interface: reading (with the curve and
// subgroup checks) and writing.
#ifndef QUILLON_SM9_CODEC_H
#define QUILLON_SM9_CODEC_H

#include "../pairing/pairing.h"

namespace quillon::sm9 {

using namespace pairing;

// 04/06/07 || x || y (65 bytes) or 02/03 || x (33 bytes). False for
// anything not on the curve, the point at infinity included, and for a
// hybrid form (06 even, 07 odd) that disagrees with y's low bit.
bool read_g1(g1_affine &r, const unsigned char *in);
// x || y without the form byte (64 bytes).
bool read_g1_bare(g1_affine &r, const unsigned char in[64]);
// 04/06/07 || x || y with x, y in Fq2 (129 bytes; a hybrid form gives the
// low bit of y's last byte), on the twist and in the
// order-N subgroup. For keys: nothing depends on the coordinates but the
// verdict.
bool read_g2(g2_affine &r, const unsigned char *in);
// The same for a master public key Ppub-s: one met before (its pairing is
// cached) was checked then and is not checked again.
bool read_master_g2(g2_affine &r, const unsigned char *in);

void write_g1(unsigned char out[65], const g1_affine &p);
void write_g1_bare(unsigned char out[64], const g1_affine &p);
void write_g2(unsigned char out[129], const g2_affine &q);

// Converts a finite point; false for infinity.
bool g1_to_bytes(unsigned char out[65], const g1_point &p);
bool g2_to_bytes(unsigned char out[129], const g2_point &p);

} // namespace quillon::sm9

#endif
