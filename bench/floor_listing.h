/* What every walking floor does before its work per file: list a folder's
 * regular files and subfolders and sort their names byte-wise, as
 * QEVR_scan's walk does, so that files and subfolders come interleaved by
 * name and each subfolder is walked before the next entry. The floors on
 * threads and on io_uring list the whole tree this way first, then read.
 * Included by each floor, which bench/scan builds alone. */
#ifndef QEVR_BENCH_FLOOR_LISTING_H
#define QEVR_BENCH_FLOOR_LISTING_H

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

struct floor_entry {
    char *name;
    int is_folder;
};

/* strcmp compares as unsigned char: byte-wise order. */
static inline int by_name(const void *a, const void *b) {
    return strcmp(((const struct floor_entry *)a)->name, ((const struct floor_entry *)b)->name);
}

/* The sorted regular files and subfolders of `dir`; their number in *count.
 * An entry of unknown type is left out: the trees measured are on file
 * systems whose listings carry types, where QEVR_scan does no stat either. */
static inline struct floor_entry *sorted_entries(DIR *dir, size_t *count) {
    size_t room = 64;
    struct floor_entry *entries = malloc(room * sizeof *entries);
    *count = 0;
    for (struct dirent *entry; (entry = readdir(dir)) != NULL;) {
        const int is_folder = entry->d_type == DT_DIR;
        if (!is_folder && entry->d_type != DT_REG) {
            continue;
        }
        if (is_folder && (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)) {
            continue;
        }
        if (*count == room) {
            room *= 2;
            entries = realloc(entries, room * sizeof *entries);
        }
        entries[(*count)++] = (struct floor_entry){strdup(entry->d_name), is_folder};
    }
    qsort(entries, *count, sizeof *entries, by_name);
    return entries;
}

/* A subfolder of the open folder `parent`, opened for listing. */
static inline DIR *open_subfolder(DIR *parent, const char *name) {
    const int fd = openat(dirfd(parent), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return NULL;
    }
    DIR *dir = fdopendir(fd);
    if (dir == NULL) {
        close(fd);
    }
    return dir;
}

/* The folders a floor may keep open. QEVR_scan raises its soft limit on
 * open files to the hard one at start; the floors that keep a tree's
 * folders open do the same, or a tree of 10,000 folders would not fit, and
 * leave 256 for the files in flight and the folders being listed. */
static inline size_t folder_descriptors(void) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur > 512 ? (size_t)limit.rlim_cur - 256 : 0;
}

/* A whole tree in the walk's order: its files, each with the folder it is
 * in. A folder keeps its descriptor so that its files are opened relative
 * to it, as QEVR_scan opens them; past the descriptor budget a folder is
 * closed once listed, and its files are opened by their whole path, which
 * costs more but keeps the floor running under a low limit. */
struct floor_file {
    size_t folder;
    char *name;
};

struct floor_tree {
    char **paths; /* each folder's path, as the lines show it */
    int *fds;     /* each folder's descriptor, or -1 once let go */
    size_t folders, folder_room;
    struct floor_file *files;
    size_t count, room;
    size_t fds_left;
};

static inline size_t add_folder(struct floor_tree *tree, char *path) {
    if (tree->folders == tree->folder_room) {
        tree->folder_room = tree->folder_room == 0 ? 256 : tree->folder_room * 2;
        tree->paths = realloc(tree->paths, tree->folder_room * sizeof *tree->paths);
        tree->fds = realloc(tree->fds, tree->folder_room * sizeof *tree->fds);
    }
    tree->paths[tree->folders] = path;
    tree->fds[tree->folders] = -1;
    return tree->folders++;
}

static inline void add_file(struct floor_tree *tree, size_t folder, char *name) {
    if (tree->count == tree->room) {
        tree->room = tree->room == 0 ? 4096 : tree->room * 2;
        tree->files = realloc(tree->files, tree->room * sizeof *tree->files);
    }
    tree->files[tree->count++] = (struct floor_file){folder, name};
}

/* Lists `dir`, the folder numbered `folder`, and the tree below it, in
 * order. Recursion is enough here: the trees measured are a few levels. */
static inline void list_folder(struct floor_tree *tree, DIR *dir, size_t folder) {
    size_t count = 0;
    struct floor_entry *entries = sorted_entries(dir, &count);
    for (size_t i = 0; i < count; ++i) {
        if (!entries[i].is_folder) {
            add_file(tree, folder, entries[i].name);
            continue;
        }
        DIR *sub = open_subfolder(dir, entries[i].name);
        if (sub == NULL) {
            free(entries[i].name);
            continue;
        }
        const char *parent = tree->paths[folder];
        char *path = malloc(strlen(parent) + strlen(entries[i].name) + 2);
        sprintf(path, "%s/%s", parent, entries[i].name);
        free(entries[i].name);
        const size_t index = add_folder(tree, path);
        list_folder(tree, sub, index);
        if (tree->fds_left > 0) {
            --tree->fds_left;
            tree->fds[index] = dup(dirfd(sub));
        }
        closedir(sub);
    }
    free(entries);
}

/* The tree under `root`, keeping at most `fds` folder descriptors; 0, or -1
 * when the root cannot be listed. */
static inline int list_tree(struct floor_tree *tree, const char *root, size_t fds) {
    *tree = (struct floor_tree){0};
    tree->fds_left = fds;
    DIR *dir = opendir(root);
    if (dir == NULL) {
        return -1;
    }
    const size_t index = add_folder(tree, strdup(root));
    list_folder(tree, dir, index);
    tree->fds[index] = dup(dirfd(dir));
    closedir(dir);
    return 0;
}

/* Where a file is opened from: its folder's descriptor and its name, or
 * the current folder and its whole path, written into `path`. */
static inline int file_base(const struct floor_tree *tree, size_t i, char *path, size_t size,
                            const char **name) {
    const struct floor_file *file = &tree->files[i];
    if (tree->fds[file->folder] >= 0) {
        *name = file->name;
        return tree->fds[file->folder];
    }
    snprintf(path, size, "%s/%s", tree->paths[file->folder], file->name);
    *name = path;
    return AT_FDCWD;
}

#endif
