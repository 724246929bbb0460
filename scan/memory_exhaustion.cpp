#include "memory_exhaustion.hpp"

#include <atomic>
#include <csignal>
#include <new>

#include <pthread.h>
#include <unistd.h>

#include "run_scan.hpp"
#include "scan_texts.hpp"

namespace qevr::scan {
namespace {

output::output_buffer* rows_of_scan = nullptr;
pthread_t owner{};
// Another thread found no memory, and waits for the owner to end the scan.
std::atomic<bool> handed_over{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");
// Touched only on the owner's thread and in its signal handler.
volatile std::sig_atomic_t owner_busy = 0;
volatile std::sig_atomic_t owner_ending = 0;

// The one the owner is woken with: free for the program, never sent to
// it by anyone else.
int hand_over_signal() {
    return SIGRTMIN;
}

// On the owner's thread only: no row is half formatted when memory is
// asked for, and only the lines buffered whole are written.
[[noreturn]] void end_on_owner() {
    owner_ending = 1;
    if (rows_of_scan != nullptr) {
        static_cast<void>(flush_whole_lines(*rows_of_scan));
    }
    // If even this cannot be written, the status says it all.
    [[maybe_unused]] const ssize_t written =
        ::write(STDERR_FILENO, texts::memory_exhausted.data(), texts::memory_exhausted.size());
    ::_exit(exit_status::failure);
}

// Called by operator new, on whichever thread found no memory. It cannot
// return without memory to give, so a thread that does not own the rows
// waits until the owner has ended the process.
void on_lack_of_memory() {
    if (::pthread_equal(::pthread_self(), owner) != 0) {
        end_on_owner();
    }
    handed_over.store(true, std::memory_order_seq_cst);
    static_cast<void>(::pthread_kill(owner, hand_over_signal()));
    for (;;) {
        ::pause();
    }
}

void on_hand_over(int /*signal*/) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (handed_over.load(std::memory_order_seq_cst) && owner_busy == 0 && owner_ending == 0) {
        end_on_owner();
    }
}

}  // namespace

end_scan_when_memory_runs_out::end_scan_when_memory_runs_out(output::output_buffer& rows) {
    rows_of_scan = &rows;
    owner = ::pthread_self();
    struct sigaction action {};
    action.sa_handler = on_hand_over;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // a hand-over while busy waits for the row's end
    static_cast<void>(::sigaction(hand_over_signal(), &action, nullptr));
    std::set_new_handler(&on_lack_of_memory);
}

end_scan_when_memory_runs_out::~end_scan_when_memory_runs_out() {
    const rows_in_use in_use;
    rows_of_scan = nullptr;
}

rows_in_use::rows_in_use() {
    owner_busy = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

rows_in_use::~rows_in_use() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    owner_busy = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (handed_over.load(std::memory_order_seq_cst) && owner_ending == 0) {
        end_on_owner();
    }
}

}  // namespace qevr::scan
