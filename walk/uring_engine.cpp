#include "uring_engine.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "call_retry.hpp"
#include "listing.hpp"
#include "qevr/file_inspection.hpp"
#include "qevr/header_decoder.hpp"

#if QEVR_HAVE_LIBURING
#include <liburing.h>
#endif

namespace qevr::walk {

#if QEVR_HAVE_LIBURING

namespace {

// ThreadSanitizer sees no close the ring makes: it would take a descriptor
// of the same number that another thread opens later for this one, and
// report a race where the kernel orders the two. Under it, the files of a
// batch are closed with plain calls, which it sees.
#if defined(__SANITIZE_THREAD__)
constexpr bool closes_through_the_ring = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool closes_through_the_ring = false;
#else
constexpr bool closes_through_the_ring = true;
#endif
#else
constexpr bool closes_through_the_ring = true;
#endif

constexpr unsigned batch_files = uring_engine::batch_files;
// One submission queue entry per file of a batch; the completion queue the
// kernel makes twice as long holds a batch's closes beside the next one's
// opens.
constexpr unsigned ring_entries = batch_files;
static_assert(batch_files <= probe_pool::max_batch);

// As inspect_at opens a file met in a walk: no link followed, and a FIFO
// opened without waiting for a writer, to be told apart by its fstat.
constexpr int open_flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr unsigned read_size = max_header_size + max_comment_size;

// What a completion is for: the operation in the top byte, the file's
// place in its batch below.
enum class completion_of : std::uint64_t { open = 1, read = 2, close = 3 };

std::uint64_t tag(completion_of what, unsigned index) {
    return static_cast<std::uint64_t>(what) << 56 | index;
}

// Whether the ring can be entered at all: a seccomp filter may refuse
// io_uring_enter while letting io_uring_setup through, and a ring that
// reads nothing is no engine. One no-op tells.
bool completes_a_no_op(io_uring& ring) {
    io_uring_sqe* const entry = ::io_uring_get_sqe(&ring);
    if (entry == nullptr) {
        return false;
    }
    ::io_uring_prep_nop(entry);
    ::io_uring_sqe_set_data64(entry, 0);
    call_retry interrupted;
    int submitted = -EINTR;
    while (submitted == -EINTR && interrupted.again()) {
        submitted = ::io_uring_submit_and_wait(&ring, 1);
    }
    io_uring_cqe* done = nullptr;
    if (submitted < 0 || ::io_uring_peek_cqe(&ring, &done) != 0) {
        return false;
    }
    ::io_uring_cqe_seen(&ring, done);
    return true;
}

// Errors of the engine's own making rather than the file's: the kernel
// could not start a worker for an open and cancelled it (at the limit on
// processes, every open of a name not in the cache is), or was short of
// memory or descriptors for the moment. A plain call alone gives the
// file's verdict.
bool refused_by_the_engine(int error) {
    return error == ECANCELED || error == EAGAIN || error == ENOMEM || error == EMFILE ||
           error == ENFILE || error == EINTR;
}

// The answer the kernel gives an operation it handed to its workers when
// it could start none, as at the limit on processes: once it has, each
// batch that needs a worker would wait for that refusal and then be made
// again with plain calls, several times slower than making them at once.
bool no_worker_could_be_started(int result) {
    return result == -ECANCELED;
}

// A test seam, built only with the test suite (QEVR_TEST_SEAMS) and inert
// unless QEVR_TEST_RING_READ_ERROR is set: it names the error (EAGAIN,
// ECANCELED, ENOMEM or EINTR) that the ring is taken to answer every read
// with, unsubmitted, as a kernel short of workers or memory may; no file
// system refuses one on demand. 0 when unset.
int refusal_for_tests() {
#ifndef QEVR_TEST_SEAMS
    return 0;
#else
    static const int refusal = [] {
        const char* const name = std::getenv("QEVR_TEST_RING_READ_ERROR");
        for (const int error : {EAGAIN, ECANCELED, ENOMEM, EINTR}) {
            if (name != nullptr && std::strcmp(name, ::strerrorname_np(error)) == 0) {
                return error;
            }
        }
        return 0;
    }();
    return refusal;
#endif
}

// The newest setup first; a kernel that lacks a flag refuses it with
// EINVAL, and the next set is tried.
int set_up(io_uring& ring) {
    constexpr std::array<unsigned, 3> flag_sets {
#if defined(IORING_SETUP_DEFER_TASKRUN) && defined(IORING_SETUP_SUBMIT_ALL)
        IORING_SETUP_SUBMIT_ALL | IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN,
#else
        0U,
#endif
#if defined(IORING_SETUP_COOP_TASKRUN) && defined(IORING_SETUP_SUBMIT_ALL)
            IORING_SETUP_SUBMIT_ALL | IORING_SETUP_COOP_TASKRUN,
#else
            0U,
#endif
            0U
    };
    int result = -EINVAL;
    for (const unsigned flags : flag_sets) {
        result = ::io_uring_queue_init(ring_entries, &ring, flags);
        if (result != -EINVAL) {
            break;
        }
    }
    if (result < 0) {
        return result;
    }
    io_uring_probe* probe = ::io_uring_get_probe_ring(&ring);
    const auto supports = [probe](int operation) {
        return ::io_uring_opcode_supported(probe, operation) != 0;
    };
    const bool supported = probe != nullptr && supports(IORING_OP_OPENAT) &&
                           supports(IORING_OP_READ) && supports(IORING_OP_CLOSE);
    if (probe != nullptr) {
        ::io_uring_free_probe(probe);
    }
    if (!supported) {
        ::io_uring_queue_exit(&ring);
        return -EOPNOTSUPP;
    }
    if (!completes_a_no_op(ring)) {
        ::io_uring_queue_exit(&ring);
        return -ENOSYS;
    }
    return 0;
}

}  // namespace

// One thread's ring and what one batch of files needs on it.
struct uring_worker {
    io_uring ring{};
    // absent: none could be set up; failed: it failed in use, and the
    // kernel may still write into the buffers.
    enum class state { unset, ready, absent, failed } ring_state = state::unset;
    // Closes submitted but not yet reaped: their completions come in with
    // the next batch's.
    unsigned closes_in_flight = 0;
    // Whether an open or a read of a batch was refused for want of a worker.
    bool refused_a_worker = false;
    std::array<int, batch_files> fd{};
    std::array<int, batch_files> error{};  // of the open or the fstat
    std::array<file_kind, batch_files> kind{};
    std::array<std::uint64_t, batch_files> size{};
    std::array<int, batch_files> read_result{};
    std::array<std::array<char, read_size>, batch_files> bytes{};

    uring_worker() = default;
    uring_worker(const uring_worker&) = delete;
    uring_worker& operator=(const uring_worker&) = delete;
    ~uring_worker() {
        if (ring_state == state::ready) {
            ::io_uring_queue_exit(&ring);
        }
    }

    bool ready() {
        if (ring_state == state::unset) {
            ring_state = set_up(ring) == 0 ? state::ready : state::absent;
        }
        return ring_state == state::ready;
    }

    io_uring_sqe* next_entry() {
        io_uring_sqe* entry = ::io_uring_get_sqe(&ring);
        if (entry == nullptr) {
            ::io_uring_submit(&ring);
            entry = ::io_uring_get_sqe(&ring);
        }
        return entry;
    }

    // Submits what is prepared and waits for `wanted` completions of opens
    // or reads, taking in passing those of the last batch's closes. False
    // when the ring fails, or refuses for the moment through every retry:
    // the batch is then read without it.
    template <typename Take>
    bool complete(unsigned wanted, const Take& take) {
        unsigned got = 0;
        call_retry refused;
        while (got < wanted) {
            const int submitted = ::io_uring_submit_and_wait(&ring, wanted - got);
            if (submitted < 0 &&
                ((submitted != -EINTR && submitted != -EAGAIN && submitted != -EBUSY) ||
                 !refused.again())) {
                return false;
            }
            io_uring_cqe* cqe = nullptr;
            unsigned head = 0;
            unsigned seen = 0;
            io_uring_for_each_cqe(&ring, head, cqe) {
                ++seen;
                const auto what = static_cast<completion_of>(cqe->user_data >> 56);
                if (what == completion_of::close) {
                    --closes_in_flight;
                    continue;
                }
                take(what, static_cast<unsigned>(cqe->user_data & 0xFFFF), cqe->res);
                ++got;
            }
            ::io_uring_cq_advance(&ring, seen);
            if (seen > 0) {
                refused.reset();
            }
        }
        return true;
    }

    bool open_all(std::size_t first, std::size_t count, const file_namer& name, bool to_workers) {
        for (unsigned i = 0; i < count; ++i) {
            io_uring_sqe* entry = next_entry();
            if (entry == nullptr) {
                return false;
            }
            const walked_name file = name(first + i);
            ::io_uring_prep_openat(entry, file.dir_fd, file.name, open_flags, 0);
            if (to_workers) {
                ::io_uring_sqe_set_flags(entry, IOSQE_ASYNC);
            }
            ::io_uring_sqe_set_data64(entry, tag(completion_of::open, i));
            fd[i] = -1;
        }
        return complete(static_cast<unsigned>(count),
                        [this](completion_of, unsigned i, int result) {
                            fd[i] = result >= 0 ? result : -1;
                            error[i] = result >= 0 ? 0 : -result;
                            refused_a_worker |= no_worker_could_be_started(result);
                        });
    }

    // The fstat that tells a regular file, and its size, before anything is
    // read: io_uring's statx takes no open file of its own and is always
    // handed to a kernel thread, which cost more than this call per file.
    void look_at_all(std::size_t count) {
        for (unsigned i = 0; i < count; ++i) {
            struct stat status {};
            if (fd[i] >= 0 && ::fstat(fd[i], &status) != 0) {
                error[i] = errno;
            } else if (fd[i] >= 0) {
                kind[i] = kind_of(status.st_mode);
                size[i] = static_cast<std::uint64_t>(status.st_size);
            }
        }
    }

    bool is_read(unsigned i) const {
        return fd[i] >= 0 && error[i] == 0 && kind[i] == file_kind::regular;
    }

    // From the file's current position, as inspect_descriptor reads, so
    // that a read the library makes on from there continues this one.
    bool read_all(std::size_t count) {
        unsigned reads = 0;
        for (unsigned i = 0; i < count; ++i) {
            if (!is_read(i)) {
                continue;
            }
            if (refusal_for_tests() != 0) {
                read_result[i] = -refusal_for_tests();
                continue;
            }
            io_uring_sqe* entry = next_entry();
            if (entry == nullptr) {
                return false;
            }
            ::io_uring_prep_read(entry, fd[i], bytes[i].data(), read_size, ~std::uint64_t{0});
            ::io_uring_sqe_set_data64(entry, tag(completion_of::read, i));
            ++reads;
        }
        return complete(reads, [this](completion_of, unsigned i, int result) {
            read_result[i] = result;
            refused_a_worker |= no_worker_could_be_started(result);
        });
    }

    // Every field of `row` is set but for a file skipped, whose row is
    // never looked at.
    // `name` gives the file's name for a retry with a plain call, the only
    // time it is needed.
    probe_result take_row(const file_namer& name, std::size_t batch_start, unsigned i,
                          file_row& row) const {
        if (fd[i] < 0 && refused_by_the_engine(error[i])) {
            const walked_name file = name(batch_start + i);
            return probe_walked_file(file.dir_fd, file.name, row);
        }
        file_inspection inspection;
        if (fd[i] < 0 || error[i] != 0) {
            // An open that failed, or an fstat after it, as inspect_at has them.
            inspection.status = fd[i] < 0 ? header_status::open_failed : header_status::read_failed;
            inspection.error = error[i];
            return take_walked_file(inspection, row);
        }
        const bool failed = read_result[i] < 0;
        // A read the engine could not make is made again with a plain call
        // from where it was to start, the file's position.
        const int read_error = !failed                                  ? 0
                               : refused_by_the_engine(-read_result[i]) ? EAGAIN
                                                                        : -read_result[i];
        const first_read first{.kind = kind[i],
                               .size = size[i],
                               .bytes = bytes[i].data(),
                               .count = failed ? 0 : static_cast<std::size_t>(read_result[i]),
                               .error = read_error};
        return take_walked_file(inspect_first_read(fd[i], first, inspected_kinds::regular_only),
                                row);
    }

    // Closes without waiting: the next batch's submission reaps them. A
    // submission that fails takes none of them, so each is closed with a
    // plain call, and the ring is not used again.
    void close_all(std::size_t count) {
        if (!closes_through_the_ring) {
            close_what_is_open(count);
            return;
        }
        unsigned prepared = 0;
        for (unsigned i = 0; i < count; ++i) {
            if (fd[i] < 0) {
                continue;
            }
            io_uring_sqe* entry = next_entry();
            if (entry == nullptr) {
                ::close(fd[i]);
                fd[i] = -1;
                continue;
            }
            ::io_uring_prep_close(entry, fd[i]);
            ::io_uring_sqe_set_data64(entry, tag(completion_of::close, i));
            ++prepared;
        }
        if (::io_uring_submit(&ring) < 0) {
            ring_state = state::failed;
            close_what_is_open(count);
            return;
        }
        closes_in_flight += prepared;
        fd.fill(-1);
    }

    // Whatever this batch opened, closed with plain calls, once the ring
    // has failed half way.
    void close_what_is_open(std::size_t count) {
        for (unsigned i = 0; i < count; ++i) {
            if (fd[i] >= 0) {
                ::close(fd[i]);
                fd[i] = -1;
            }
        }
    }

    bool read_batch(std::size_t first, const file_namer& name, std::span<file_row> rows,
                    std::span<probe_result> results, bool opens_to_workers) {
        const std::size_t count = rows.size();
        const bool opened = open_all(first, count, name, opens_to_workers);
        if (opened) {
            look_at_all(count);
        }
        if (!opened || !read_all(count)) {
            ring_state = state::failed;
            close_what_is_open(count);
            return false;
        }
        for (unsigned i = 0; i < count; ++i) {
            results[i] = take_row(name, first, i, rows[i]);
        }
        close_all(count);
        return true;
    }
};

uring_engine::uring_engine(io_engine choice) : choice_(choice) {
}

uring_engine::~uring_engine() {
    // A ring that failed may still have reads in flight into its buffers.
    for (std::unique_ptr<uring_worker>& worker : workers_) {
        if (worker && worker->ring_state == uring_worker::state::failed) {
            static_cast<void>(worker.release());
        }
    }
}

bool uring_engine::usable() {
    if (!asked_) {
        asked_ = true;
        if (choice_ != io_engine::threads) {
            workers_.push_back(std::make_unique<uring_worker>());
            usable_ = workers_.front()->ready();
        }
    }
    return usable_;
}

void uring_engine::read_files(probe_pool& pool, std::size_t files, const file_namer& name,
                              const row_taker& take, const idle_work& idle) {
    if (workers_refused_.load(std::memory_order_relaxed)) {
        read_walked_on_threads(pool, files, name, take, idle);
        return;
    }
    const unsigned threads = pool.threads_for(files);
    while (workers_.size() < threads) {
        workers_.push_back(std::make_unique<uring_worker>());
    }
    pool.run_batches(
        files, batch_files,
        [this, &name](unsigned worker, std::size_t first, std::span<file_row> rows,
                      std::span<probe_result> results) {
            uring_worker& self = *workers_[worker];
            // A thread without a ring of its own, or of a scan whose batches
            // the kernel's workers refused, reads as the thread engine does.
            if (workers_refused_.load(std::memory_order_relaxed) || !self.ready() ||
                !self.read_batch(first, name, rows, results,
                                 opens_to_workers_.load(std::memory_order_relaxed))) {
                for (std::size_t i = 0; i < rows.size(); ++i) {
                    const walked_name file = name(first + i);
                    results[i] = probe_walked_file(file.dir_fd, file.name, rows[i]);
                }
            }
            if (self.refused_a_worker) {
                workers_refused_.store(true, std::memory_order_relaxed);
            }
        },
        take, idle);
}

#else  // a build without liburing reads on threads alone

struct uring_worker {};

uring_engine::uring_engine(io_engine choice) : choice_(choice) {
}

uring_engine::~uring_engine() = default;

bool uring_engine::usable() {
    asked_ = true;
    usable_ = false;
    static_cast<void>(choice_);
    return usable_;
}

void uring_engine::read_files(probe_pool&, std::size_t, const file_namer&, const row_taker&,
                              const idle_work&) {
}

#endif

}  // namespace qevr::walk
