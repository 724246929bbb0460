/* The walking floor (bench/scan_walk_floor.c) on THREADS threads: list and
 * sort the folder, then each thread opens, reads 18 bytes of and closes an
 * equal share of the files in a row, its lines kept in a buffer of its own;
 * the lines are printed in the folder's order once every thread is done.
 * Built by bench/scan with -pthread.
 *   scan_threads_floor THREADS FOLDER */
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "floor_listing.h"

struct share {
    int dir_fd;
    const char *folder;
    char **names;
    size_t first, last;
    char *lines;
    size_t used, room;
};

static void *read_share(void *arg) {
    struct share *s = arg;
    char buffer[18];
    for (size_t i = s->first; i < s->last; ++i) {
        int fd = openat(s->dir_fd, s->names[i], O_RDONLY);
        if (fd < 0) {
            continue;
        }
        ssize_t got = read(fd, buffer, sizeof buffer);
        close(fd);
        if (s->room - s->used < 4096) {
            s->room *= 2;
            s->lines = realloc(s->lines, s->room);
        }
        s->used += (size_t)snprintf(s->lines + s->used, s->room - s->used, "%s/%s %d\n", s->folder,
                                    s->names[i], (int)got);
    }
    return NULL;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        return 2;
    }
    const int threads = atoi(argv[1]);
    DIR *dir = opendir(argv[2]);
    if (dir == NULL || threads < 1 || threads > 256) {
        return 1;
    }
    size_t count = 0;
    char **names = sorted_regular_names(dir, &count);
    struct share *shares = calloc((size_t)threads, sizeof *shares);
    pthread_t *ids = calloc((size_t)threads, sizeof *ids);
    for (int t = 0; t < threads; ++t) {
        shares[t] = (struct share){dirfd(dir),
                                   argv[2],
                                   names,
                                   count * (size_t)t / (size_t)threads,
                                   count * (size_t)(t + 1) / (size_t)threads,
                                   malloc(65536),
                                   0,
                                   65536};
        pthread_create(&ids[t], NULL, read_share, &shares[t]);
    }
    for (int t = 0; t < threads; ++t) {
        pthread_join(ids[t], NULL);
        fwrite(shares[t].lines, 1, shares[t].used, stdout);
    }
    return 0;
}
