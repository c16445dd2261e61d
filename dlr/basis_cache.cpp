#include "dlr/basis_cache.h"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <list>
#include <mutex>
#include <utility>

namespace bubble::detail {

namespace {

struct Key {
    std::uint64_t lambda;
    std::uint64_t eps;
    bool operator==(const Key& other) const { return lambda == other.lambda && eps == other.eps; }
};

std::uint64_t bits_of(double value)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

struct Entry {
    Key key;
    std::shared_ptr<const DlrBasisFit> value;
    std::size_t bytes;
};

// The entries, the most recently used first.
struct Cache {
    std::mutex mutex;
    std::list<Entry> entries;
    long builds = 0;
};

Cache& cache()
{
    // Never destroyed: a thread still running at exit may call in.
    static Cache* the_cache = new Cache;
    return *the_cache;
}

// A copy whose vectors hold exactly their elements, so that what an entry
// holds is what dlr_cache_entry_bytes states.
template <typename T>
std::vector<T> exact(const std::vector<T>& values)
{
    return std::vector<T>(values.begin(), values.end());
}

}  // namespace

std::shared_ptr<const DlrBasisFit> cached_dlr_basis(double lambda, double eps)
{
    const Key key{bits_of(lambda), bits_of(eps)};
    Cache& c = cache();
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        for (auto it = c.entries.begin(); it != c.entries.end(); ++it) {
            if (it->key == key) {
                c.entries.splice(c.entries.begin(), c.entries, it);
                return c.entries.front().value;
            }
        }
    }
    DlrBasis basis = dlr_basis(lambda, eps);
    auto built = std::make_shared<DlrBasisFit>();
    built->basis.lambda = basis.lambda;
    built->basis.eps = basis.eps;
    built->basis.omega = exact(basis.omega);
    built->basis.nodes = exact(basis.nodes);
    std::vector<double>().swap(basis.omega);
    std::vector<DlrNode>().swap(basis.nodes);
    built->fit = dlr_fit(built->basis);
    std::shared_ptr<const DlrBasisFit> value = std::move(built);

    std::list<Entry> evicted;
    std::lock_guard<std::mutex> lock(c.mutex);
    ++c.builds;
    // Another thread may have built the same key meanwhile: the same bits,
    // so either serves; the one kept is returned.
    for (auto it = c.entries.begin(); it != c.entries.end(); ++it) {
        if (it->key == key) {
            c.entries.splice(c.entries.begin(), c.entries, it);
            return c.entries.front().value;
        }
    }
    c.entries.push_front(Entry{key, value, dlr_cache_entry_bytes(value->basis.rank())});
    while (c.entries.size() > static_cast<std::size_t>(dlr_cache_capacity)) {
        evicted.splice(evicted.begin(), c.entries, std::prev(c.entries.end()));
    }
    return value;
}

std::size_t dlr_cache_entry_bytes(int rank)
{
    const std::size_t r = rank > 0 ? static_cast<std::size_t>(rank) : 0;
    // The basis's frequencies and nodes, the fit's r x r matrix and pivots;
    // the shared block of make_shared and the list's node, each with the
    // few words of a control block or links (bounded by 128 bytes apiece).
    return r * sizeof(double) + r * sizeof(DlrNode) + r * r * sizeof(double) + r * sizeof(int) +
           sizeof(DlrBasisFit) + sizeof(Entry) + 2 * 128;
}

std::size_t dlr_cache_bytes()
{
    Cache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    std::size_t bytes = 0;
    for (const Entry& entry : c.entries) {
        bytes += entry.bytes;
    }
    return bytes;
}

long dlr_cache_builds()
{
    Cache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.builds;
}

void clear_dlr_basis_cache()
{
    std::list<Entry> cleared;
    Cache& c = cache();
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        cleared.swap(c.entries);
    }
}

}  // namespace bubble::detail
