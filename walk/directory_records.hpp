#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include <dirent.h>

namespace qevr::walk {

// One of the records getdents64 fills a buffer with; the name ends with a
// zero byte within the record, as the kernel writes it.
struct directory_record {
    std::string_view name;
    unsigned char type = DT_UNKNOWN;
};

// The entries for the directory itself and its parent, in every listing.
inline bool is_dot_or_dot_dot(std::string_view name) {
    return name == "." || name == "..";
}

// Hands each record of the `size` bytes at `records` to `take`, in order.
// The records are in struct dirent64's layout and are read by offset, since
// the buffer holds bytes, not structs. False at the first record that makes
// no sense, which the kernel never gives, after those before it.
template <typename Take>
bool for_each_record(const char* records, std::size_t size, const Take& take) {
    constexpr std::size_t record_length_at = offsetof(struct dirent64, d_reclen);
    constexpr std::size_t type_at = offsetof(struct dirent64, d_type);
    constexpr std::size_t name_at = offsetof(struct dirent64, d_name);
    for (std::size_t at = 0; at < size;) {
        unsigned short record_length = 0;
        if (size - at <= name_at) {
            return false;
        }
        std::memcpy(&record_length, records + at + record_length_at, sizeof record_length);
        if (record_length <= name_at || record_length > size - at) {
            return false;
        }
        const char* const name = records + at + name_at;
        take(directory_record{std::string_view(name, ::strnlen(name, record_length - name_at)),
                              static_cast<unsigned char>(records[at + type_at])});
        at += record_length;
    }
    return true;
}

}  // namespace qevr::walk
