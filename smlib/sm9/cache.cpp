/*
 * Serves two process-wide caches: one maps a point's encoding to its pairing with a fixed
 * generator, the other maps a GT element's encoding to a comb table for raising it to secret
 * exponents. Each public call first builds a tagged key in a stack buffer, looks it up with no
 * lock, and on a miss computes the result itself, then offers a freshly allocated entry for
 * insertion. Insertion takes the cache's mutex, re-checks for the key and pushes the entry onto
 * the front of its bucket's list. disable_caches empties both caches and stops all further lookups
 * and insertions.
 */
#include "cache.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

namespace quillon::sm9 {
namespace {

constexpr int bucket_count = 128;
constexpr int max_entries = 128;
constexpr size_t max_key = 384;

// A key is the encoding of the point or element, tagged by kind so the two
// pairings of one cache never meet.
struct cache_key {
    // One byte for the kind tag plus up to 384 bytes of encoding; only the first length bytes are
    // meaningful.
    unsigned char bytes[max_key + 1];
    size_t length;
    size_t index_byte; // the low byte of the x coordinate (of the element)
    // Masking with 127 keeps the bucket in 0..127; this works only because bucket_count is a power
    // of two.
    int bucket() const { return bytes[index_byte] & (bucket_count - 1); }
    bool operator==(const cache_key &o) const
    {
        // Equal length is checked first, so keys of different kinds, with lengths 65, 129 and 385,
        // never reach memcmp together.
        return length == o.length && std::memcmp(bytes, o.bytes, length) == 0;
    }
};

template <class V> struct entry {
    cache_key key;
    V value;
    entry *next;
};

template <class V> class cache {
public:
    ~cache() { clear(); }

    const V *find(const cache_key &k) const
    {
        // Once disable has run, every lookup misses, so callers fall back to computing the value.
        if (!enabled_.load(std::memory_order_acquire))
            return nullptr;
        // The acquire load pairs with the release store in insert, so a reader that sees an entry
        // also sees its key, its value and its next link.
        for (const entry<V> *e = heads_[k.bucket()].load(std::memory_order_acquire); e != nullptr; e = e->next) {
            if (e->key == k)
                return &e->value;
        }
        return nullptr;
    }

    // Publishes a fully built entry; gives it back when the cache is full,
    // off, or already holds the key.
    std::unique_ptr<entry<V>> insert(std::unique_ptr<entry<V>> e)
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The limit of 128 counts the whole cache, not one bucket; a duplicate key is refused,
        // which makes a lost race between two inserters harmless.
        if (!enabled_.load(std::memory_order_relaxed) || count_.load() >= max_entries || find(e->key) != nullptr)
            return e;
        std::atomic<entry<V> *> &head = heads_[e->key.bucket()];
        // next is set before the head is published; readers never see a half-linked entry.
        e->next = head.load(std::memory_order_relaxed);
        head.store(e.release(), std::memory_order_release);
        count_.fetch_add(1);
        return nullptr;
    }

    // Checked before building a comb, so a full or disabled cache costs no table construction.
    bool has_room() const { return enabled_.load(std::memory_order_acquire) && count_.load() < max_entries; }

    void disable()
    {
        std::lock_guard<std::mutex> guard(lock_);
        enabled_.store(false, std::memory_order_release);
        // Runs under the insert lock, so no insert can slip in between turning the cache off and
        // emptying it.
        clear();
    }

private:
    void clear()
    {
        for (auto &head : heads_) {
            entry<V> *e = head.exchange(nullptr);
            while (e != nullptr) {
                entry<V> *next = e->next;
                delete e;
                e = next;
            }
        }
        count_.store(0);
    }

    std::atomic<entry<V> *> heads_[bucket_count] = {};
    std::atomic<bool> enabled_{true};
    std::atomic<int> count_{0};
    std::mutex lock_;
};

cache<fq12> pairings;
cache<comb_table<fq12>> powers;

enum key_kind : unsigned char { kind_p1_with_g2 = 1, kind_g1_with_p2 = 2, kind_gt = 3 };

// The key is 0x01, then x and y of the twist point at offsets 1 and 65 (129 bytes); the bucket
// comes from byte 64, the last byte of x.
void g2_key(cache_key &k, const g2_affine &q)
{
    k.bytes[0] = kind_p1_with_g2;
    to_bytes(k.bytes + 1, q.x);
    to_bytes(k.bytes + 65, q.y);
    k.length = 129;
    k.index_byte = 64;
}

// The key is 0x02, then x and y of the G1 point (65 bytes); the bucket comes from byte 32, the
// last byte of x.
void g1_key(cache_key &k, const g1_affine &p)
{
    k.bytes[0] = kind_g1_with_p2;
    fq_to_bytes(k.bytes + 1, p.x);
    fq_to_bytes(k.bytes + 33, p.y);
    k.length = 65;
    k.index_byte = 32;
}

template <class Compute> void cached_pairing(fq12 &r, const cache_key &k, Compute compute)
{
    if (const fq12 *hit = pairings.find(k)) {
        r = *hit;
        return;
    }
    // On a miss the pairing is computed and r is set whatever insert does; a refused entry is
    // freed when the returned pointer is dropped.
    compute(r);
    auto e = std::make_unique<entry<fq12>>();
    e->key = k;
    e->value = r;
    pairings.insert(std::move(e));
}

} // namespace

void pairing_with_p1(fq12 &r, const g2_affine &q)
{
    cache_key k;
    g2_key(k, q);
    cached_pairing(r, k, [&](fq12 &out) { pair(out, generator_p1(), q); });
}

bool pairing_known(const g2_affine &q)
{
    cache_key k;
    g2_key(k, q);
    return pairings.find(k) != nullptr;
}

void pairing_with_p2(fq12 &r, const g1_affine &p)
{
    cache_key k;
    g1_key(k, p);
    cached_pairing(r, k, [&](fq12 &out) { pair(out, p, generator_p2()); });
}

// The key is 0x03 followed by the 384-byte GT encoding; the bucket comes from its last byte.
void cached_power(fq12 &r, const fq12 &base, const scalar256 &k)
{
    cache_key key;
    key.bytes[0] = kind_gt;
    to_bytes(key.bytes + 1, base);
    key.length = 385;
    key.index_byte = 384;
    if (const comb_table<fq12> *hit = powers.find(key)) {
        comb_power(r, *hit, k);
        return;
    }
    // With no room, the power is computed directly and nothing is built or stored.
    if (!powers.has_room()) {
        secret_power(r, base, k);
        return;
    }
    auto e = std::make_unique<entry<comb_table<fq12>>>();
    e->key = key;
    build_comb(e->value, base);
    // The power is taken from the new table before it is offered, because after the move e no
    // longer owns it.
    comb_power(r, e->value, k);
    powers.insert(std::move(e));
}

void disable_caches()
{
    pairings.disable();
    powers.disable();
}

} // namespace quillon::sm9
