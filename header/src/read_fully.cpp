#include "read_fully.hpp"

#include <cerrno>

#include <unistd.h>

namespace qevr {

std::size_t read_fully(int fd, char* buffer, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t count = ::read(fd, buffer + filled, size - filled);
        if (count > 0) {
            filled += static_cast<std::size_t>(count);
        } else if (count == 0 || errno != EINTR) {
            break;
        }
    }
    return filled;
}

}  // namespace qevr
