#include "walk_thread.hpp"

#include <atomic>
#include <cerrno>
#include <deque>
#include <new>
#include <span>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "walk/io_engine.hpp"
#include "walk/uring_engine.hpp"

namespace qevr::python {
namespace {

// Rows a batch holds at most: enough that taking the GIL back and waking
// the walk are a small share of a batch's time.
constexpr std::size_t batch_rows = 256;
// While Python waits for rows, those read are handed over after this long
// even when fewer, or those of a slow disk would wait for a batch to fill.
// Not sooner: on a warm tree of small folders, handing over each 32 rows
// made qevr.scan 1.2 to 1.35 times QEVR_scan's time, as the thread woken
// shares the walk's processor for a while; batches of 256 take the same
// time as the tool.
constexpr std::chrono::milliseconds eager_after(20);
// Batches waiting for Python at most; the walk pauses beyond them.
constexpr std::size_t batches_waiting = 4;

}  // namespace

void row_batch::clear() {
    paths.clear();
    path_ends.clear();
    given.clear();
    rows.clear();
}

struct walk_channel {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<row_batch> for_python;  // in order
    std::vector<row_batch> spare;      // taken, for reuse
    bool done = false;                 // the walk is over: no more batches
    bool cancelled = false;            // Python has gone: the walk stops
    bool answered = false;             // the engine said whether it reads
    bool uring_refused = false;
    bool out_of_memory = false;  // the walk ran out of memory: rows are missing
    std::atomic<bool> python_waits{false};
    std::atomic<bool> stop{false};  // cancelled, for the walk's threads

    // On the walk's thread.
    row_batch filling;
    std::chrono::steady_clock::time_point handed_at = std::chrono::steady_clock::now();

    // False once Python has gone.
    bool hand_over() {
        std::unique_lock<std::mutex> held(lock);
        changed.wait(held, [this] { return cancelled || for_python.size() < batches_waiting; });
        if (cancelled) {
            return false;
        }
        for_python.push_back(std::move(filling));
        filling = row_batch{};
        if (!spare.empty()) {
            filling = std::move(spare.back());
            spare.pop_back();
        }
        filling.clear();
        handed_at = std::chrono::steady_clock::now();
        changed.notify_all();
        return true;
    }

    bool take(std::string_view path, std::size_t given, const walk::file_row& row) {
        filling.paths.append(path);
        filling.path_ends.push_back(filling.paths.size());
        filling.given.push_back(given);
        filling.rows.push_back(row);
        const std::size_t size = filling.size();
        const bool eager = python_waits.load(std::memory_order_relaxed) &&
                           std::chrono::steady_clock::now() - handed_at >= eager_after;
        return (size < batch_rows && !eager) || hand_over();
    }

    void finish() {
        const std::lock_guard<std::mutex> held(lock);
        if (filling.size() > 0 && !cancelled) {
            for_python.push_back(std::move(filling));
        }
        done = true;
        answered = true;
        changed.notify_all();
    }
};

namespace {

bool python_has_gone(void* channel) {
    return static_cast<walk_channel*>(channel)->stop.load(std::memory_order_relaxed);
}

}  // namespace

walk_thread::walk_thread(walk_request request)
    : request_(std::move(request)), channel_(std::make_unique<walk_channel>()) {
    for (std::string& path : request_.paths) {
        paths_.push_back(path.data());
    }
    for (const std::string& pattern : request_.includes) {
        state_.filter.includes.push_back(pattern.c_str());
    }
    for (const std::string& pattern : request_.excludes) {
        state_.filter.excludes.push_back(pattern.c_str());
    }
    state_.uring.choose(request_.io);
    state_.waits = {&python_has_gone, channel_.get()};
    walk::budget_descriptors(state_, walk::free_descriptors());
    state_.sink = [this](std::string_view path, const walk::file_row& row) {
        return put(path, row);
    };
    if (!request_.rules.empty()) {
        walk::judge_rows_of_walk(state_, request_.rules);
    }
}

bool walk_thread::put(std::string_view path, const walk::file_row& row) {
    return channel_->take(path, state_.given, row);
}

walk_thread::~walk_thread() {
    if (!running_) {
        return;
    }
    {
        const std::lock_guard<std::mutex> held(channel_->lock);
        channel_->cancelled = true;
        channel_->stop.store(true);
        channel_->changed.notify_all();
    }
    ::pthread_join(thread_, nullptr);
}

start_outcome walk_thread::start() {
    if (::pthread_create(&thread_, nullptr, &walk_thread::run, this) != 0) {
        return start_outcome::no_thread;
    }
    running_ = true;
    if (request_.io != walk::io_engine::uring) {
        return start_outcome::started;
    }
    std::unique_lock<std::mutex> held(channel_->lock);
    channel_->changed.wait(held, [this] { return channel_->answered; });
    return channel_->uring_refused ? start_outcome::uring_refused : start_outcome::started;
}

void* walk_thread::run(void* self) {
    static_cast<walk_thread*>(self)->walk();
    return nullptr;
}

void walk_thread::walk() {
    walk_channel& channel = *channel_;
    // A ring serves the thread that set it up: asked here, where the walk
    // reads.
    if (request_.io == walk::io_engine::uring && !state_.uring.usable()) {
        const std::lock_guard<std::mutex> held(channel.lock);
        channel.uring_refused = true;
        channel.done = true;
        channel.answered = true;
        channel.changed.notify_all();
        return;
    }
    {
        const std::lock_guard<std::mutex> held(channel.lock);
        channel.answered = true;
        channel.changed.notify_all();
    }
    try {
        walk::walk_given(state_, paths_, request_.listed);
    } catch (const std::bad_alloc&) {
        // Ends the scan after the rows already taken, which Python is
        // still given, and tells it why the rest are missing.
        const std::lock_guard<std::mutex> held(channel.lock);
        channel.out_of_memory = true;
    }
    channel.finish();
}

bool walk_thread::next(row_batch& into, std::chrono::milliseconds patience) {
    walk_channel& channel = *channel_;
    std::unique_lock<std::mutex> held(channel.lock);
    channel.python_waits.store(true, std::memory_order_relaxed);
    const bool ready = channel.changed.wait_for(
        held, patience, [&channel] { return !channel.for_python.empty() || channel.done; });
    channel.python_waits.store(false, std::memory_order_relaxed);
    if (!ready) {
        return false;
    }
    into.clear();
    if (!channel.for_python.empty()) {
        into = std::move(channel.for_python.front());
        channel.for_python.pop_front();
        channel.changed.notify_all();
    }
    return true;
}

bool walk_thread::ran_out_of_memory() const {
    const std::lock_guard<std::mutex> held(channel_->lock);
    return channel_->out_of_memory;
}

void walk_thread::give_back(row_batch&& batch) {
    const std::lock_guard<std::mutex> held(channel_->lock);
    channel_->spare.push_back(std::move(batch));
}

}  // namespace qevr::python
