/* The least a process can do per file when given many: for each path on
 * the command line, open it, read 18 bytes, close it and print one short
 * line. bench/scan builds it statically, with the same compiler as
 * QEVR_scan, as the reference for a scan's cost per file. */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char **argv) {
    char buffer[18];
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        int fd = open(argv[i], O_RDONLY);
        if (fd < 0) {
            status = 1;
            continue;
        }
        ssize_t count = read(fd, buffer, sizeof buffer);
        close(fd);
        printf("%s %d\n", argv[i], (int)count);
    }
    return status;
}
