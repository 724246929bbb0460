/*
 * Hands the command line to run_scan, whose result becomes the exit status.
 */
#include "run_scan.hpp"

int main(int argc, char** argv) {
    return qevr::scan::run_scan(argc, argv);
}
