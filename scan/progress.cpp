#include "progress.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string_view>

#include <sys/ioctl.h>
#include <unistd.h>

#include "output/output_buffer.hpp"
#include "scan_texts.hpp"

namespace qevr::scan {
namespace {

// A few times a second: often enough to show a scan moving, seldom enough
// that the line costs nothing beside it.
constexpr std::chrono::milliseconds interval(250);

void append_count(std::string& line, std::uint64_t count, std::string_view one,
                  std::string_view many) {
    line += std::to_string(count);
    line += count == 1 ? one : many;
}

// At least two digits.
void append_two_digits(std::string& line, std::uint64_t value) {
    line += static_cast<char>('0' + value / 10);
    line += static_cast<char>('0' + value % 10);
}

// The columns the line may take: one less than the terminal has, so that
// the cursor stays on the line and a terminal never wraps it. Asked at
// each redraw, so that a resized window is followed; 80 columns without a
// terminal to ask, as when --progress writes to a file.
std::size_t line_room() {
    constexpr std::size_t default_columns = 80;
    winsize size{};
    const std::size_t columns = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0
                                    ? size.ws_col
                                    : default_columns;
    return columns - 1;
}

}  // namespace

bool wants_progress(progress_choice choice) {
    switch (choice) {
    case progress_choice::on:
        return true;
    case progress_choice::off:
        return false;
    case progress_choice::automatic:
        break;
    }
    return ::isatty(STDERR_FILENO) == 1 && ::isatty(STDOUT_FILENO) != 1;
}

scan_progress::~scan_progress() {
    stop();
}

// pthread_create and not std::thread, which would end the process by
// throwing where a thread cannot be started: the scan then goes on without
// the line.
void scan_progress::start() {
#ifdef QEVR_TEST_SEAMS
    // The tests' one way to make an allocation fail on another thread than
    // the rows': built only with the suite, inert unless their environment
    // names it.
    no_memory_for_test_ = std::getenv("QEVR_SCAN_TEST_PROGRESS_WITHOUT_MEMORY") != nullptr;
#endif
    started_ = true;
    started_at_ = std::chrono::steady_clock::now();
    running_ = ::pthread_create(&thread_, nullptr, show, this) == 0;
}

void* scan_progress::show(void* self) {
    static_cast<scan_progress*>(self)->show_until_stopped();
    return nullptr;
}

void scan_progress::show_until_stopped() {
    std::unique_lock<std::mutex> held(lock_);
    while (!wake_.wait_for(held, interval, [this] { return stopping_; })) {
        draw_line();
    }
}

void scan_progress::draw_line() {
    if (const std::new_handler handler = std::get_new_handler();
        no_memory_for_test_ && handler != nullptr) {
        handler();  // as operator new does when it finds no memory
    }
    const std::size_t files = files_.load(std::memory_order_relaxed);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started_at_);
    const auto per_second = static_cast<std::uint64_t>(files) * 1000U /
                            static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 1));
    std::string line(texts::progress_start);
    append_count(line, files, texts::file_read, texts::files_read);
    line += texts::progress_separator;
    line += std::to_string(not_ok_.load(std::memory_order_relaxed));
    line += texts::not_ok;
    line += texts::progress_separator;
    line += std::to_string(per_second);
    line += texts::files_per_second;
    // The line is rewritten in place: what a longer one left is blanked.
    // Its text is ASCII, a byte a column.
    const std::size_t room = line_room();
    const std::size_t size = std::min(line.size() - 1, room);
    line.resize(size + 1);
    const std::size_t blanked = std::min(line_size_, room);
    if (size < blanked) {
        line.append(blanked - size, ' ');
    }
    line_size_ = size;
    write(line);
}

// What is on standard error goes there in one write, and the first that
// fails is remembered.
void scan_progress::write(std::string_view text) {
    output::output_buffer err;
    err.fd = STDERR_FILENO;
    put(err, text);
    if (!flush(err) && write_error_.load(std::memory_order_relaxed) == 0) {
        write_error_.store(err.error, std::memory_order_relaxed);
    }
}

void scan_progress::stop() {
    if (!running_) {
        return;
    }
    {
        const std::lock_guard<std::mutex> held(lock_);
        stopping_ = true;
    }
    wake_.notify_one();
    ::pthread_join(thread_, nullptr);
    running_ = false;
}

void scan_progress::finish(bool summary, bool interrupted) {
    stop();
    if (!started_ && !summary) {
        return;
    }
    std::string text;
    if (line_size_ > 0) {
        text += '\r';
        text.append(std::min(line_size_, line_room()), ' ');
        text += '\r';
    }
    text += texts::progress_start.substr(1);
    std::size_t files = 0;
    for (const std::size_t count : per_status_) {
        files += count;
    }
    append_count(text, files, texts::file, texts::files);
    const char* separator = ": ";
    for (std::size_t status = 0; status < per_status_.size(); ++status) {
        if (per_status_[status] > 0) {
            text += separator;
            text += std::to_string(per_status_[status]);
            text += ' ';
            text += walk::status_names[status];
            separator = ", ";
        }
    }
    text += texts::ok_files_play;
    text += std::to_string(hours_);
    text += ':';
    append_two_digits(text, rest_ms_ / 60'000);
    text += ':';
    append_two_digits(text, rest_ms_ / 1000 % 60);
    text += '.';
    text += static_cast<char>('0' + rest_ms_ / 100 % 10);
    append_two_digits(text, rest_ms_ % 100);
    if (time_beyond_count_) {
        text += texts::or_more;
    }
    if (interrupted) {
        text += texts::interrupted;
    }
    text += '\n';
    write(text);
}

}  // namespace qevr::scan
