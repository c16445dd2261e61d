// The pool behind ThreadTeam: crews kept between teams give the bits of
// fresh ones for every thread count, are reused rather than started again,
// serve concurrent callers apart, and a forked child starts its own; and
// the choice of threads by the work.
#include "routes/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "tests/routes/route_runs.h"
#include "tests/support/bits.h"
#include "tests/support/process.h"

namespace {

// Every thread that ran a share of one stage of `threads`, and how often.
std::vector<std::thread::id> stage_threads(ThreadTeam& team, int count)
{
    std::mutex mutex;
    std::vector<std::thread::id> ids;
    team.run(count, [&](IndexRange, int) {
        std::lock_guard<std::mutex> lock(mutex);
        ids.push_back(std::this_thread::get_id());
    });
    return ids;
}

bool all_distinct(std::vector<std::thread::id> ids)
{
    std::sort(ids.begin(), ids.end());
    return std::adjacent_find(ids.begin(), ids.end()) == ids.end();
}

}  // namespace

// Thread counts 1 to 8, each first on crews started for it (the pool
// emptied), then 25 times over in turns on the crews kept: the fft route's
// four arrays and the direct route's values keep their bits, and the turns
// start no crew.
TEST(ThreadPool, KeptCrewsGiveTheBitsOfFreshOnesForEveryThreadCount)
{
    const Model model = make_model(0.7, 4, 8);
    const std::vector<GridPoint> points = all_grid_points(model);
    const std::vector<Momentum> q = momenta_of(model, points);
    const std::vector<Complex> z = boson_frequencies(model, 5);
    struct Values {
        FftRun fft;
        std::vector<Complex> direct;
    };
    auto run = [&](int threads) {
        RouteOptions options = plain_options();
        options.threads = threads;
        Values values{run_fft_route(model, options), std::vector<Complex>(q.size() * z.size())};
        direct_bubble(model, q.data(), static_cast<int>(q.size()), z.data(), static_cast<int>(z.size()),
                      values.direct.data(), options);
        return values;
    };
    std::vector<Values> fresh;
    for (int threads = 1; threads <= 8; ++threads) {
        TeamPool::instance().release_idle();
        fresh.push_back(run(threads));
        EXPECT_TRUE(same_bits(fresh.back().fft.bubble_qw, fresh.front().fft.bubble_qw)) << threads << " threads";
        EXPECT_TRUE(same_bits(fresh.back().direct, fresh.front().direct)) << threads << " threads";
    }
    // Crews for every count up to 8, kept: at most pool_idle_crews of them.
    for (int threads = 2; threads <= 8; ++threads) {
        ThreadTeam team(threads);
    }
    const long started = TeamPool::instance().crews_started();
    for (int turn = 0; turn < 25; ++turn) {
        for (int threads = 1; threads <= 8; ++threads) {
            const Values values = run(threads);
            const Values& reference = fresh[static_cast<std::size_t>(threads - 1)];
            EXPECT_TRUE(same_bits(values.fft.green_kw, reference.fft.green_kw)) << threads << " threads, turn " << turn;
            EXPECT_TRUE(same_bits(values.fft.green_rt, reference.fft.green_rt)) << threads << " threads, turn " << turn;
            EXPECT_TRUE(same_bits(values.fft.bubble_rt, reference.fft.bubble_rt))
                << threads << " threads, turn " << turn;
            EXPECT_TRUE(same_bits(values.fft.bubble_qw, reference.fft.bubble_qw))
                << threads << " threads, turn " << turn;
            EXPECT_TRUE(same_bits(values.direct, reference.direct)) << threads << " threads, turn " << turn;
        }
    }
    EXPECT_EQ(TeamPool::instance().crews_started(), started) << "crews started again for a repeated run";
}

// A team that ends gives its crew back: the next team of the size runs on
// the same threads, and one of fewer threads on a crew of at least its size.
TEST(ThreadPool, ATeamRunsOnTheThreadsOfTheTeamBeforeIt)
{
    TeamPool::instance().release_idle();
    std::vector<std::thread::id> first;
    {
        ThreadTeam team(6);
        first = stage_threads(team, 6);
    }
    EXPECT_EQ(TeamPool::instance().idle_threads(), 5);
    const long started = TeamPool::instance().crews_started();
    std::vector<std::thread::id> again;
    std::vector<std::thread::id> fewer;
    {
        ThreadTeam team(6);
        again = stage_threads(team, 6);
    }
    {
        ThreadTeam team(3);
        fewer = stage_threads(team, 3);
    }
    EXPECT_EQ(TeamPool::instance().crews_started(), started);
    EXPECT_EQ(std::set<std::thread::id>(first.begin(), first.end()),
              std::set<std::thread::id>(again.begin(), again.end()));
    for (const std::thread::id& id : fewer) {
        EXPECT_EQ(std::count(first.begin(), first.end(), id), 1);
    }
    EXPECT_TRUE(all_distinct(fewer));
    TeamPool::instance().release_idle();
    EXPECT_EQ(TeamPool::instance().idle_threads(), 0);
}

// Teams alive at once on several threads each hold a crew of their own: no
// thread serves two of them, and every share runs once.
TEST(ThreadPool, ConcurrentTeamsShareNoThread)
{
    constexpr int callers = 4;
    constexpr int threads = 5;
    constexpr int stages = 200;
    std::vector<std::vector<std::thread::id>> seen(callers);
    std::vector<int> wrong(callers, 0);
    std::atomic<int> alive{0};
    std::vector<std::thread> workers;
    for (int c = 0; c < callers; ++c) {
        workers.emplace_back([&, c] {
            ThreadTeam team(threads);
            alive.fetch_add(1);
            // Every team made before any ends, so all are alive at once.
            while (alive.load() < callers) {
                std::this_thread::yield();
            }
            for (int s = 0; s < stages; ++s) {
                std::vector<int> hits(17, 0);
                std::mutex mutex;
                team.run(17, [&](IndexRange range, int) {
                    std::lock_guard<std::mutex> lock(mutex);
                    seen[static_cast<std::size_t>(c)].push_back(std::this_thread::get_id());
                    for (int i = range.begin; i < range.end; ++i) {
                        ++hits[static_cast<std::size_t>(i)];
                    }
                });
                wrong[static_cast<std::size_t>(c)] += std::count(hits.begin(), hits.end(), 1) == 17 ? 0 : 1;
            }
            alive.fetch_add(1);
            while (alive.load() < 2 * callers) {
                std::this_thread::yield();
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    std::vector<std::set<std::thread::id>> ids;
    for (int c = 0; c < callers; ++c) {
        EXPECT_EQ(wrong[static_cast<std::size_t>(c)], 0) << "caller " << c;
        ids.emplace_back(seen[static_cast<std::size_t>(c)].begin(), seen[static_cast<std::size_t>(c)].end());
        EXPECT_EQ(ids.back().size(), static_cast<std::size_t>(threads)) << "caller " << c;
    }
    for (int a = 0; a < callers; ++a) {
        for (int b = a + 1; b < callers; ++b) {
            for (const std::thread::id& id : ids[static_cast<std::size_t>(a)]) {
                EXPECT_EQ(ids[static_cast<std::size_t>(b)].count(id), 0u) << "callers " << a << " and " << b;
            }
        }
    }
}

// A child forked while the pool holds idle crews has none of their threads:
// its teams start their own and run every share on a thread of its own.
TEST(ThreadPool, AForkedChildStartsItsOwnThreads)
{
    {
        ThreadTeam team(4);
        stage_threads(team, 4);
    }
    ASSERT_GT(TeamPool::instance().idle_threads(), 0);
    constexpr int wrong_threads = 10;
    const ProcessResult result = run_in_child([] {
        ThreadTeam team(4);
        const std::vector<std::thread::id> ids = stage_threads(team, 4);
        std::_Exit(ids.size() == 4 && all_distinct(ids) ? 0 : wrong_threads);
    });
    ASSERT_TRUE(result.exited) << "signal " << result.signal << "\n" << result.err;
    EXPECT_EQ(result.status, 0);
}

// One thread for work too small to share; one per work_per_share operations
// of every stage above, up to the threads asked for.
TEST(ThreadsForWork, OneThreadUnlessEveryShareHasItsWork)
{
    struct Case {
        double work;
        int stages;
        int threads;
        int chosen;
    };
    const double share = work_per_share;
    const Case cases[] = {
        {0.0, 1, 8, 1},
        {share, 1, 8, 1},
        {2.0 * share - 1.0, 1, 8, 1},
        {2.0 * share, 1, 8, 2},
        {2.0 * share, 1, 1, 1},
        {5.5 * share, 1, 8, 5},
        {9.0 * 5.5 * share, 9, 8, 5},
        {9.0 * 1.5 * share, 9, 15, 1},
        {1e12, 9, 15, 15},
        {1e12, 0, 3, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(threads_for_work(c.work, c.stages, c.threads), c.chosen)
            << c.work << " operations, " << c.stages << " stages, " << c.threads << " threads";
    }
}
