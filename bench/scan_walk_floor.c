/* The scan floor with the folder's listing included: for the one folder on
 * its command line, list its entries, sort their names byte-wise, then for
 * each open it, read 18 bytes, close it and print one short line, as
 * bench/scan_floor.c does for paths given ready-made. It shows what a walk
 * of the folder costs before any work per file. Built by bench/scan like
 * the other floor. */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "floor_listing.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        return 2;
    }
    DIR *dir = opendir(argv[1]);
    if (dir == NULL) {
        return 1;
    }
    size_t count = 0;
    char **names = sorted_regular_names(dir, &count);
    char buffer[18];
    for (size_t i = 0; i < count; ++i) {
        int fd = openat(dirfd(dir), names[i], O_RDONLY);
        if (fd < 0) {
            continue;
        }
        ssize_t got = read(fd, buffer, sizeof buffer);
        close(fd);
        printf("%s/%s %d\n", argv[1], names[i], (int)got);
    }
    closedir(dir);
    return 0;
}
