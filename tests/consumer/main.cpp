// Decodes one file twice, from memory and through the reader, and prints
// the fields each way gave. Written as an ordinary program of another
// project: it uses exceptions, which the library's own build leaves out.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <qevr/audio_header.hpp>
#include <qevr/header_check.hpp>
#include <qevr/header_decoder.hpp>
#include <qevr/header_reader.hpp>
#include <qevr/version.hpp>

namespace {

// Throws when the file cannot be opened, which main turns into exit status 1; an empty file gives
// an empty vector.
std::vector<char> file_bytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error(std::string("cannot read ") + path);
    }
    // Stream-buffer iterators skip no whitespace, so each byte of a binary header keeps its place.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Takes the header by value, so what check_header changes stays in this copy and main can still
// use its own.
void print(const char* how, qevr::audio_header header, const qevr::comment_text& comment) {
    const qevr::header_problems problems = qevr::find_problems(header);
    qevr::check_header(header);
    const qevr::playing_time time = qevr::compute_playing_time(header);
    // The views carry their length as the precision of %.*s, so no terminating zero is needed; a
    // comment holding "ab\0cd" prints as "ab". The casts match each number to its format.
    std::printf("%s: %.*s %lu Hz %u ch %llu bytes %s %llu ms \"%.*s\"\n", how,
                static_cast<int>(header.format_name.view().size()),
                header.format_name.view().data(), static_cast<unsigned long>(header.frequency),
                static_cast<unsigned>(header.channels),
                static_cast<unsigned long long>(header.data_length),
                header.valid && !problems.any() ? "plausible" : "implausible",
                static_cast<unsigned long long>(time.milliseconds.value),
                static_cast<int>(comment.view().size()), comment.view().data());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    try {
        const std::vector<char> bytes = file_bytes(argv[1]);
        qevr::audio_header header;
        // The whole file is in memory, so the bytes at hand and the total size are the same
        // number.
        if (qevr::decode_header(bytes.data(), bytes.size(), bytes.size(), header) !=
            qevr::header_status::ok) {
            throw std::runtime_error("not a header");
        }
        print("memory", header, qevr::decode_comment(bytes.data(), bytes.size(), header));

        qevr::header_reader reader;
        if (reader.read_header(argv[1], header) != qevr::header_status::ok) {
            throw std::runtime_error("not a header");
        }
        // The comment is read from where read_header stopped, so that call has to come first and
        // supply the length.
        print("file", header, reader.read_comment(header.comment_length));
        reader.close();
    } catch (const std::exception& failure) {
        // The "memory" line may already be out when the reader fails.
        std::printf("%s\n", failure.what());
        return 1;
    }
    // The first version comes from a call into the library, the second from the headers at compile
    // time, so a mismatched pair shows.
    std::printf("library %s, headers %s\n", qevr::library_version(), QEVR_HEADER_VERSION_STRING);
    return 0;
}
