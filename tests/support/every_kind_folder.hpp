#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace qevr::testing {

// What stands under one name of an every_kind_folder.
enum class met_kind : std::uint8_t {
    qevrpcm,         // with a comment, each of another frequency
    odd_channels,    // 0 to 3 channels, so some implausible, and the longest comment
    adpcm,           // each of another frequency and length
    not_recognised,  // a few bytes of no header, 0 to 11
    empty,
    fifo,
    directory,
    link,     // to the first name
    missing,  // listed, and gone by the time it is read
};

// A folder of every kind of entry a walk meets, one after another in a
// cycle of them, each unlike its neighbours: files of each verdict, and
// what may stand under a name listed as a file by the time it is read.
// The names are numbers of the same width, so that their order is that
// of their indices.
class every_kind_folder {
public:
    explicit every_kind_folder(std::size_t count);
    every_kind_folder(const every_kind_folder&) = delete;
    every_kind_folder& operator=(const every_kind_folder&) = delete;
    ~every_kind_folder();

    [[nodiscard]] int fd() const { return fd_; }
    [[nodiscard]] std::size_t size() const { return names_.size(); }
    [[nodiscard]] const char* name(std::size_t index) const { return names_[index].c_str(); }
    [[nodiscard]] static met_kind kind(std::size_t index);

    // A writer holds every FIFO open, with bytes waiting that a read would
    // take.
    void fill_fifos();
    // Whether every FIFO still holds its bytes, which stay there.
    [[nodiscard]] bool fifos_untouched() const;

private:
    temp_dir dir_;
    std::vector<std::string> names_;
    std::vector<int> writers_;
    int fd_ = -1;
};

}  // namespace qevr::testing
