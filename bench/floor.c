/* The least any process can do here: open the path, read 18 bytes, write
 * them to standard output, exit. The benchmark builds it with the same
 * compiler as the tool, twice: plain static, the least a run can cost, and
 * as a static PIE with the release binary's hardening, the least a run
 * hardened the same way can cost. */
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char **argv) {
    char buffer[18];
    if (argc < 2) {
        return 1;
    }
    int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
        return 1;
    }
    ssize_t count = read(fd, buffer, sizeof buffer);
    if (count > 0 && write(1, buffer, (size_t)count) != count) {
        return 1;
    }
    return 0;
}
