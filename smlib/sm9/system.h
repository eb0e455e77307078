// The process-wide SM9 parameters built by qv_sm9_sys_init: the
// configuration record and the fixed-base tables of P1 and P2.
#ifndef QUILLON_SM9_SYSTEM_H
#define QUILLON_SM9_SYSTEM_H

#include "secret_power.h"

namespace quillon::sm9 {

// Bytes 0..3: hid per use (signature, key exchange, encapsulation,
// encryption); 4: curve identifier; 5: pairing identifier.
struct config_record {
    unsigned char hid[4];
    unsigned char curve_id;
    unsigned char pairing_id;
    uint32_t hash_length;
};

enum hid_use { hid_sign = 0, hid_key_exchange = 1, hid_encapsulation = 2, hid_encryption = 3 };

struct system_params {
    config_record config;
    g1_affine p1_powers[256]; // 2^i * P1
    g2_affine p2_powers[256]; // 2^i * P2
    comb_table<g1_point> p1_comb;
    comb_table<g2_point> p2_comb;
};

// The parameters; built on first use when the caller skipped qv_sm9_sys_init.
const system_params *params();

unsigned char hid_for(hid_use use);

// k * P1 and k * P2 for secret (or public) k, through the combs.
void p1_multiple(g1_point &r, const scalar256 &k);
void p2_multiple(g2_point &r, const scalar256 &k);

} // namespace quillon::sm9

#endif
