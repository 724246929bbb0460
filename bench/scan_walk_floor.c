/* The scan floor with the walk included: for the folder on its command
 * line, list its entries and sort their names byte-wise, then in that order
 * open each file, read 18 bytes, close it and print one short line, as
 * bench/scan_floor.c does for paths given ready-made, and walk each
 * subfolder the same way before going on to the next entry: the order of
 * QEVR_scan's rows. It shows what a walk of the tree costs on one thread
 * before any work per file. Built by bench/scan like the other floor. */
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "floor_listing.h"

/* `path` holds the folder's path, `length` bytes, with room up to PATH_MAX
 * for the subfolders' names. */
static void walk(DIR *dir, char *path, size_t length) {
    size_t count = 0;
    struct floor_entry *entries = sorted_entries(dir, &count);
    char buffer[18];
    for (size_t i = 0; i < count; ++i) {
        const char *name = entries[i].name;
        if (!entries[i].is_folder) {
            int fd = openat(dirfd(dir), name, O_RDONLY);
            if (fd >= 0) {
                ssize_t got = read(fd, buffer, sizeof buffer);
                close(fd);
                printf("%s/%s %d\n", path, name, (int)got);
            }
        } else if (length + 1 + strlen(name) < PATH_MAX) {
            DIR *sub = open_subfolder(dir, name);
            if (sub != NULL) {
                path[length] = '/';
                strcpy(path + length + 1, name);
                walk(sub, path, length + 1 + strlen(name));
                path[length] = '\0';
                closedir(sub);
            }
        }
        free(entries[i].name);
    }
    free(entries);
}

int main(int argc, char **argv) {
    if (argc != 2 || strlen(argv[1]) >= PATH_MAX) {
        return 2;
    }
    DIR *dir = opendir(argv[1]);
    if (dir == NULL) {
        return 1;
    }
    static char path[PATH_MAX];
    strcpy(path, argv[1]);
    walk(dir, path, strlen(path));
    closedir(dir);
    return 0;
}
