// The process's kept bases: the same bits as a basis built anew, one build
// per key however often and from however many threads it is asked for, keys
// told apart by their bits, the least recently used given up beyond the
// capacity, and nothing kept for a key the basis refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "dlr/basis_cache.h"
#include "dlr/dlr.h"

namespace {

using bubble::detail::cached_dlr_basis;
using bubble::detail::clear_dlr_basis_cache;
using bubble::detail::dlr_basis;
using bubble::detail::dlr_cache_builds;
using bubble::detail::dlr_cache_bytes;
using bubble::detail::dlr_cache_capacity;
using bubble::detail::dlr_cache_entry_bytes;
using bubble::detail::dlr_fit;
using bubble::detail::DlrBasisFit;
using bubble::detail::DlrNode;

template <typename T>
bool same_bytes(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// The kept entry against dlr_basis and dlr_fit called directly, to the bit.
void expect_built_anew(const DlrBasisFit& kept, double lambda, double eps)
{
    const auto basis = dlr_basis(lambda, eps);
    const auto fit = dlr_fit(basis);
    EXPECT_TRUE(same_bytes(kept.basis.omega, basis.omega)) << lambda << ", " << eps;
    EXPECT_TRUE(same_bytes(kept.basis.nodes, basis.nodes)) << lambda << ", " << eps;
    EXPECT_EQ(std::memcmp(&kept.basis.lambda, &lambda, sizeof lambda), 0);
    EXPECT_EQ(std::memcmp(&kept.basis.eps, &eps, sizeof eps), 0);
    EXPECT_EQ(kept.fit.rank, fit.rank);
    EXPECT_TRUE(same_bytes(kept.fit.lu, fit.lu)) << lambda << ", " << eps;
    EXPECT_TRUE(same_bytes(kept.fit.pivots, fit.pivots)) << lambda << ", " << eps;
}

struct Key {
    double lambda;
    double eps;
};

// Small and large cut-offs, loose and tight tolerances.
const Key keys[] = {{1.0, 1e-6}, {80.0, 1e-12}, {1e4, 1e-10}, {8e8, 1e-14}};

}  // namespace

TEST(BasisCache, KeepsTheBitsOfABasisBuiltAnewAndBuildsItOnce)
{
    clear_dlr_basis_cache();
    for (const Key& key : keys) {
        const long builds = dlr_cache_builds();
        const std::shared_ptr<const DlrBasisFit> first = cached_dlr_basis(key.lambda, key.eps);
        EXPECT_EQ(dlr_cache_builds(), builds + 1) << key.lambda;
        const std::shared_ptr<const DlrBasisFit> second = cached_dlr_basis(key.lambda, key.eps);
        EXPECT_EQ(dlr_cache_builds(), builds + 1) << key.lambda << ": built again";
        EXPECT_EQ(first.get(), second.get()) << key.lambda;
        expect_built_anew(*second, key.lambda, key.eps);
    }
    // What the entries hold at most, as the memory tests count it.
    std::size_t bytes = 0;
    for (const Key& key : keys) {
        bytes += dlr_cache_entry_bytes(cached_dlr_basis(key.lambda, key.eps)->basis.rank());
    }
    EXPECT_EQ(dlr_cache_bytes(), bytes);
    clear_dlr_basis_cache();
    EXPECT_EQ(dlr_cache_bytes(), 0u);
}

// Keys are the doubles' bits: one ulp apart in either is another basis.
TEST(BasisCache, KeysDifferingByOneUlpAreBuiltApart)
{
    clear_dlr_basis_cache();
    const double lambda = 160.0;
    const double eps = 1e-12;
    const Key near[] = {{lambda, eps},
                        {std::nextafter(lambda, 0.0), eps},
                        {lambda, std::nextafter(eps, 1.0)},
                        {std::nextafter(lambda, 1e12), std::nextafter(eps, 0.0)}};
    const long builds = dlr_cache_builds();
    for (const Key& key : near) {
        const std::shared_ptr<const DlrBasisFit> kept = cached_dlr_basis(key.lambda, key.eps);
        EXPECT_EQ(std::memcmp(&kept->basis.lambda, &key.lambda, sizeof key.lambda), 0);
        EXPECT_EQ(std::memcmp(&kept->basis.eps, &key.eps, sizeof key.eps), 0);
    }
    EXPECT_EQ(dlr_cache_builds(), builds + 4);
}

// Beyond the capacity the least recently used key goes: asking for a key
// moves it to the front, so the one passed over is the one rebuilt.
TEST(BasisCache, GivesUpTheLeastRecentlyUsedBeyondItsCapacity)
{
    clear_dlr_basis_cache();
    const double eps = 1e-8;
    for (int i = 0; i < dlr_cache_capacity; ++i) {
        cached_dlr_basis(1.0 + i, eps);
    }
    cached_dlr_basis(1.0, eps);  // the oldest, used again
    long builds = dlr_cache_builds();
    cached_dlr_basis(1.0 + dlr_cache_capacity, eps);  // evicts 2.0
    EXPECT_EQ(dlr_cache_builds(), builds + 1);
    cached_dlr_basis(1.0, eps);
    EXPECT_EQ(dlr_cache_builds(), builds + 1) << "the key used last was given up";
    cached_dlr_basis(2.0, eps);
    EXPECT_EQ(dlr_cache_builds(), builds + 2) << "the least recently used key was kept";
    // An entry held by a caller outlives its eviction.
    const std::shared_ptr<const DlrBasisFit> held = cached_dlr_basis(3.0, eps);
    clear_dlr_basis_cache();
    expect_built_anew(*held, 3.0, eps);
}

TEST(BasisCache, KeepsNothingForARefusedKey)
{
    clear_dlr_basis_cache();
    const long builds = dlr_cache_builds();
    EXPECT_THROW(cached_dlr_basis(0.0, 1e-8), std::invalid_argument);
    EXPECT_THROW(cached_dlr_basis(10.0, 1e-16), std::invalid_argument);
    EXPECT_EQ(dlr_cache_builds(), builds);
    EXPECT_EQ(dlr_cache_bytes(), 0u);
}

// Many threads asking for a few keys at once, cleared meanwhile: every
// answer has the bits of the key's basis.  Each key is built at most once
// per thread that found it missing, and once the keys are kept no thread
// builds again.
TEST(BasisCache, ThreadsAskingAtOnceAllGetTheSameBits)
{
    clear_dlr_basis_cache();
    const Key asked[] = {{40.0, 1e-10}, {400.0, 1e-12}, {4e3, 1e-8}};
    std::vector<DlrBasisFit> reference;
    for (const Key& key : asked) {
        const auto basis = dlr_basis(key.lambda, key.eps);
        reference.push_back(DlrBasisFit{basis, dlr_fit(basis)});
    }
    constexpr int threads = 8;
    constexpr int rounds = 40;
    std::vector<int> wrong(threads, 0);
    auto ask = [&](int t, bool clearing) {
        for (int i = 0; i < rounds; ++i) {
            const std::size_t k = static_cast<std::size_t>((i + t) % 3);
            const std::shared_ptr<const DlrBasisFit> kept = cached_dlr_basis(asked[k].lambda, asked[k].eps);
            const bool same = same_bytes(kept->basis.omega, reference[k].basis.omega) &&
                              same_bytes(kept->basis.nodes, reference[k].basis.nodes) &&
                              same_bytes(kept->fit.lu, reference[k].fit.lu) &&
                              same_bytes(kept->fit.pivots, reference[k].fit.pivots);
            wrong[static_cast<std::size_t>(t)] += same ? 0 : 1;
            if (clearing && i % 10 == 0) {
                clear_dlr_basis_cache();
            }
        }
    };
    for (bool clearing : {true, false}) {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back(ask, t, clearing && t == 0);
        }
        for (std::thread& worker : workers) {
            worker.join();
        }
    }
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(wrong[static_cast<std::size_t>(t)], 0) << "thread " << t;
    }
    const long builds = dlr_cache_builds();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back(ask, t, false);
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(dlr_cache_builds(), builds) << "kept keys built again";
}
