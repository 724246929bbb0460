#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "name_filter.hpp"
#include "qevr/file_inspection.hpp"

namespace qevr::walk {

// What a mode says a file is: a walk reads regular files, enters
// directories and passes everything else by.
[[nodiscard]] file_kind kind_of(mode_t mode);

enum class entry_kind : std::uint8_t {
    regular,
    directory,
    skipped,  // a link, FIFO, socket or device, or a name gone since the listing
    unknown,  // its type could not be learnt: fstatat's errno is kept
};

// One entry of a listing: its name lives in the listing's pool. 16 bytes,
// as a walk holds every entry of each directory on its path: a name fits
// in the 16 bits of its directory record's length.
struct listed_entry {
    std::size_t offset = 0;
    std::uint16_t size = 0;
    entry_kind kind = entry_kind::skipped;
};
static_assert(sizeof(listed_entry) <= 16);

// The subdirectories and the wanted regular files of one directory, sorted
// byte-wise by name.
struct listing {
    std::string names;  // each name followed by a zero byte, for openat
    std::vector<listed_entry> entries;

    [[nodiscard]] std::string_view name(const listed_entry& entry) const {
        return {names.data() + entry.offset, entry.size};
    }
    [[nodiscard]] const char* c_name(const listed_entry& entry) const {
        return names.data() + entry.offset;
    }
};

// getdents64 reads its records into this, aligned to 8 bytes: 32 KiB, as
// the C library's readdir reads.
using listing_buffer = std::vector<std::uint64_t>;
[[nodiscard]] inline listing_buffer make_listing_buffer() {
    return listing_buffer(4096);
}

// Adds the entries of one buffer of records of the directory open as
// `dir_fd` to `list`: its subdirectories, and the regular files `filter`
// wants. Returns 0, or the errno of the first type that could not be
// learnt, or EIO for records that make no sense, which the kernel never
// gives.
int take_records(int dir_fd, const char* records, std::size_t size, const name_filter& filter,
                 listing& list);

// The whole listing of the directory open as `dir_fd`, so that it can be
// sorted; only the directories on a walk's way down hold theirs at the
// same time. Returns 0, or when it lacks entries the errno of the first
// failure: a read of the directory, or a type that was not learnt.
int read_listing(int dir_fd, listing_buffer& buffer, const name_filter& filter, listing& list);

// The entries of the directory at `path` as a walk lists them (no link
// followed, nothing but its subdirectories and regular files) and in its
// order: what a caller that cuts a tree into parts lists, so that its
// parts hold what a walk of the whole would read.
struct folder_entry {
    std::string name;
    bool directory = false;
};
struct folder_listing {
    std::vector<folder_entry> entries;
    // Of the open or the listing, where the walk gives a row of its own;
    // the entries are then those it read.
    int error = 0;
};
[[nodiscard]] folder_listing list_folder(const char* path);

}  // namespace qevr::walk
