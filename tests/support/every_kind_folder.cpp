#include "every_kind_folder.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "header_files.hpp"

namespace qevr::testing {
namespace {

constexpr std::array<met_kind, 9> cycle{
    met_kind::qevrpcm,        met_kind::odd_channels, met_kind::adpcm,
    met_kind::not_recognised, met_kind::fifo,         met_kind::directory,
    met_kind::link,           met_kind::missing,      met_kind::empty};

constexpr std::size_t first_number = 100000;
constexpr std::string_view fifo_bytes = "QEVRPCM4";

}  // namespace

met_kind every_kind_folder::kind(std::size_t index) {
    return cycle[index % cycle.size()];
}

every_kind_folder::every_kind_folder(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = std::to_string(first_number + i);
        const std::string path = (dir_.path() / name).string();
        const auto n = static_cast<std::uint32_t>(i);
        switch (kind(i)) {
        case met_kind::qevrpcm:
            dir_.write(name, qevrpcm_file({.frequency = n, .comment = name}));
            break;
        case met_kind::odd_channels:
            dir_.write(name, qevrpcm_file({.channels = static_cast<std::uint8_t>(i % 4),
                                           .comment = std::string(255, 'c')}));
            break;
        case met_kind::adpcm:
            dir_.write(name, adpcm_file('2', 8000 + n, i * 7));
            break;
        case met_kind::not_recognised:
            dir_.write(name, to_bytes(("RIFF" + name).substr(0, i % 12)));
            break;
        case met_kind::empty:
            dir_.write(name, {});
            break;
        case met_kind::fifo:
            ::mkfifo(path.c_str(), 0600);
            break;
        case met_kind::directory:
            ::mkdir(path.c_str(), 0700);
            break;
        case met_kind::link:
            ::symlink(std::to_string(first_number).c_str(), path.c_str());
            break;
        case met_kind::missing:
            break;
        }
        names_.push_back(name);
    }
    fd_ = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

every_kind_folder::~every_kind_folder() {
    for (const int writer : writers_) {
        ::close(writer);
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void every_kind_folder::fill_fifos() {
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (kind(i) != met_kind::fifo) {
            continue;
        }
        const int writer =
            ::open((dir_.path() / names_[i]).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0 && ::write(writer, fifo_bytes.data(), fifo_bytes.size()) ==
                               static_cast<ssize_t>(fifo_bytes.size())) {
            writers_.push_back(writer);
        } else if (writer >= 0) {
            ::close(writer);
        }
    }
}

bool every_kind_folder::fifos_untouched() const {
    std::size_t fifos = 0;
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (kind(i) == met_kind::fifo) {
            ++fifos;
        }
    }
    bool untouched = writers_.size() == fifos;
    for (const int writer : writers_) {
        std::array<char, fifo_bytes.size()> waiting{};
        const bool held =
            ::read(writer, waiting.data(), waiting.size()) == static_cast<ssize_t>(waiting.size());
        untouched = untouched && held;
        if (held) {
            static_cast<void>(::write(writer, waiting.data(), waiting.size()));
        }
    }
    return untouched;
}

}  // namespace qevr::testing
