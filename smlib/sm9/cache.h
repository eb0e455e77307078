// The pairing and exponentiation caches: pairings with a fixed generator
// (e(P1, Q), e(P, P2)) and the combs of GT bases raised to secret powers,
// computed once per distinct key. 128 buckets by the low 7 bits of the key,
// at most 128 entries each, never evicted. Readers take no lock: an entry is
// complete before it is published at the head of its bucket. Inserts are
// serialised, each cache by its own lock.
#ifndef QUILLON_SM9_CACHE_H
#define QUILLON_SM9_CACHE_H

#include "secret_power.h"

namespace quillon::sm9 {

// e(P1, Q) and e(P, P2), from the cache when present.
void pairing_with_p1(fq12 &r, const g2_affine &q);
void pairing_with_p2(fq12 &r, const g1_affine &p);

// True when e(P1, Q) is cached: Q was read and checked before.
bool pairing_known(const g2_affine &q);

// base^k for a secret k; a base seen before is raised through its comb.
void cached_power(fq12 &r, const fq12 &base, const scalar256 &k);

// Empties both caches and turns them off for the rest of the process.
void disable_caches();

} // namespace quillon::sm9

#endif
