// The transform work areas of a route's threads.
#pragma once

#include <vector>

#include "lattice/model.h"
#include "transforms/scratch.h"

namespace bubble::detail {

// One set of transform work areas per thread for the model, or none at all
// (threads = 0: every transform then takes areas of its own).  Acquired
// together; what was acquired is released when a later acquisition fails.
class ThreadScratch {
public:
    ThreadScratch(const Model& model, int threads)
    {
        areas_.reserve(static_cast<std::size_t>(threads));
        try {
            for (int t = 0; t < threads; ++t) {
                areas_.push_back(acquire_transform_scratch(model));
            }
        } catch (...) {
            release();
            throw;
        }
    }
    ~ThreadScratch() { release(); }
    ThreadScratch(const ThreadScratch&) = delete;
    ThreadScratch& operator=(const ThreadScratch&) = delete;

    TransformScratch* of(int t) { return areas_.empty() ? nullptr : &areas_[static_cast<std::size_t>(t)]; }

private:
    void release()
    {
        for (TransformScratch& s : areas_) {
            release_transform_scratch(s);
        }
        areas_.clear();
    }

    std::vector<TransformScratch> areas_;
};

}  // namespace bubble::detail
