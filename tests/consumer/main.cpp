// Prints the name and playing time of a header, or why there is none.
#include <cstdio>

#include <qevr/audio_header.hpp>
#include <qevr/header_check.hpp>
#include <qevr/header_reader.hpp>

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    qevr::header_reader reader;
    qevr::audio_header header;
    if (reader.read_header(argv[1], header) != qevr::header_status::ok) {
        std::puts("not a header");
        return 1;
    }
    qevr::check_header(header);
    if (!header.valid) {
        std::puts("implausible");
        return 1;
    }
    const qevr::duration playing_time = qevr::compute_duration(header);
    const qevr::comment_text comment = reader.read_comment(header.comment_length);
    reader.close();
    std::printf("%.*s %llu:%02u %.*s\n", static_cast<int>(header.format_name.view().size()),
                header.format_name.view().data(),
                static_cast<unsigned long long>(playing_time.minutes), playing_time.seconds,
                static_cast<int>(comment.view().size()), comment.view().data());
    return 0;
}
