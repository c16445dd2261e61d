// The rows of a long text output formed in parallel and written in order.
//
// The rows 0 .. rows-1 are cut into chunks of consecutive rows, the same cut
// for every thread count; each chunk is formed whole by one thread into a
// buffer of its own, and the chunks go to the stream in the order of their
// rows.  A row's text depends on its index alone, so the bytes written are
// the same for 1 thread or many.  At most two chunks per thread are in
// flight, formed or waiting to be written: the memory is bounded by
// ordered_rows_bytes() whatever the number of rows.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string_view>
#include <vector>

namespace bubble::command {

// A field's text made once and copied whole into each row: up to 31
// characters.  A row copies all 32 bytes and moves on by the length, one
// fixed-size copy instead of a call that copies a length it must first
// read; the buffer therefore keeps fixed_text_slack bytes beyond the last
// row's bound.
struct FixedText {
    char text[31] = {};
    unsigned char length = 0;
};
static_assert(sizeof(FixedText) == 32);
constexpr std::size_t fixed_text_slack = sizeof(FixedText);

// piece must have at most 31 characters (a double's shortest text has 24).
inline FixedText fixed_text(std::string_view piece)
{
    FixedText t;
    t.length = static_cast<unsigned char>(piece.size() < sizeof t.text ? piece.size() : sizeof t.text);
    std::memcpy(t.text, piece.data(), t.length);
    return t;
}

inline char* append(char* at, const FixedText& t)
{
    std::memcpy(at, &t, sizeof t);
    return at + t.length;
}

// Forms the rows first .. last-1 at `at`, each of at most the row bound of
// the call that takes it, and returns the end of their text.  Called from
// several threads at once: it must only read what it shares.
using FormRows = std::function<char*(std::size_t first, std::size_t last, char* at)>;

// How the rows are cut and how many threads form them.
struct RowChunks {
    std::size_t rows_per_chunk = 1;
    std::size_t chunks = 0;
    std::size_t buffer_bytes = 0;  // of each chunk's buffer
    int team = 1;                  // threads, the calling one included
    std::size_t buffers = 1;       // in flight at most
};

// The text of a chunk, some 256 KiB: large enough that the threads meet a
// few thousand rows apart, small enough that 2 per thread stay a few MiB.
constexpr std::size_t chunk_text_bytes = std::size_t{1} << 18;

inline RowChunks row_chunks(std::size_t rows, std::size_t row_bytes, int threads)
{
    RowChunks c;
    c.rows_per_chunk = row_bytes < chunk_text_bytes ? chunk_text_bytes / row_bytes : 1;
    c.chunks = (rows + c.rows_per_chunk - 1) / c.rows_per_chunk;
    c.buffer_bytes = c.rows_per_chunk * row_bytes + fixed_text_slack;
    const std::size_t wanted = threads > 1 ? static_cast<std::size_t>(threads) : 1;
    c.team = static_cast<int>(wanted < c.chunks ? wanted : (c.chunks > 0 ? c.chunks : 1));
    c.buffers = c.team > 1 ? 2 * static_cast<std::size_t>(c.team) : 1;
    return c;
}

// The stack of each thread that forms rows: a row needs a few hundred bytes
// of it (a point's text and std::to_chars' own), so 256 KiB is ample, where
// a thread that asks for none maps 8 MiB as a rule (the soft limit on the
// stack), which a limit on the address space counts whole.  With its guard
// page.
constexpr std::size_t row_thread_stack_bytes = std::size_t{256} << 10;
constexpr std::size_t row_thread_guard_bytes = std::size_t{64} << 10;

// What write_ordered_rows() holds: the buffers, and the stacks and start-up
// state of the threads it starts beside the calling one.
inline std::size_t ordered_rows_bytes(std::size_t rows, std::size_t row_bytes, int threads)
{
    const RowChunks c = row_chunks(rows, row_bytes, threads);
    const std::size_t started = static_cast<std::size_t>(c.team - 1);
    return c.buffers * (c.buffer_bytes + 64) + started * (row_thread_stack_bytes + row_thread_guard_bytes + 1024) +
           1024;
}

namespace detail {

extern "C" inline void* run_row_worker(void* work)
{
    (*static_cast<const std::function<void()>*>(work))();
    return nullptr;
}

// A thread on a stack of row_thread_stack_bytes running work, or false
// where the system does not start one.
inline bool start_row_thread(pthread_t& thread, const std::function<void()>& work)
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return false;
    }
    bool started = pthread_attr_setstacksize(&attributes, row_thread_stack_bytes) == 0 &&
                   pthread_attr_setguardsize(&attributes, row_thread_guard_bytes) == 0;
    started = started && pthread_create(&thread, &attributes, run_row_worker,
                                        const_cast<std::function<void()>*>(&work)) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}

}  // namespace detail

// The rows to out, each of at most row_bytes characters, formed on `threads`
// threads (fewer where there are fewer chunks).  Every thread takes the next
// chunk not yet taken once its buffer is free; the calling thread also
// writes the chunks in order, and forms one itself while the next to be
// written is not ready.  A thread that the system cannot start leaves its
// chunks to the others, the calling thread at least: the text is the same.
inline void write_ordered_rows(std::ostream& out, std::size_t rows, std::size_t row_bytes, int threads,
                               const FormRows& form)
{
    const RowChunks c = row_chunks(rows, row_bytes, threads);
    auto range = [&](std::size_t chunk, char* buffer) {
        const std::size_t first = chunk * c.rows_per_chunk;
        const std::size_t last = first + c.rows_per_chunk < rows ? first + c.rows_per_chunk : rows;
        return static_cast<std::size_t>(form(first, last, buffer) - buffer);
    };
    if (c.team == 1) {
        const std::unique_ptr<char[]> buffer(new char[c.buffer_bytes]);
        for (std::size_t chunk = 0; chunk < c.chunks; ++chunk) {
            out.write(buffer.get(), static_cast<std::streamsize>(range(chunk, buffer.get())));
        }
        return;
    }
    // Chunk k lives in buffer k % buffers: it may be formed once chunk
    // k - buffers has been written.  length[b] is the text of the chunk in
    // buffer b once formed, `ready` says whether it is.
    const std::size_t buffers = c.buffers;
    const std::unique_ptr<char[]> storage(new char[buffers * c.buffer_bytes]);
    std::vector<std::size_t> length(buffers, 0);
    std::vector<unsigned char> ready(buffers, 0);
    std::mutex mutex;
    std::condition_variable buffer_free;
    std::condition_variable chunk_ready;
    std::size_t taken = 0;
    std::size_t written = 0;
    bool stopping = false;

    auto form_chunk = [&](std::size_t chunk, std::unique_lock<std::mutex>& lock) {
        const std::size_t b = chunk % buffers;
        lock.unlock();
        const std::size_t n = range(chunk, storage.get() + b * c.buffer_bytes);
        lock.lock();
        length[b] = n;
        ready[b] = 1;
    };
    const std::function<void()> worker = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        while (true) {
            buffer_free.wait(lock, [&] { return stopping || taken == c.chunks || taken < written + buffers; });
            if (stopping || taken == c.chunks) {
                return;
            }
            const std::size_t chunk = taken++;
            form_chunk(chunk, lock);
            if (chunk == written) {
                chunk_ready.notify_one();
            }
        }
    };
    std::vector<pthread_t> team(static_cast<std::size_t>(c.team - 1));
    std::size_t started = 0;
    while (started < team.size() && detail::start_row_thread(team[started], worker)) {
        ++started;
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (written < c.chunks) {
            const std::size_t b = written % buffers;
            if (ready[b] != 0) {
                lock.unlock();
                out.write(storage.get() + b * c.buffer_bytes, static_cast<std::streamsize>(length[b]));
                lock.lock();
                ready[b] = 0;
                ++written;
                buffer_free.notify_one();
            } else if (taken < c.chunks && taken < written + buffers) {
                form_chunk(taken++, lock);
            } else {
                chunk_ready.wait(lock);
            }
        }
        stopping = true;
    }
    buffer_free.notify_all();
    for (std::size_t t = 0; t < started; ++t) {
        pthread_join(team[t], nullptr);
    }
}

}  // namespace bubble::command
