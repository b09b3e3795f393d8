// orvanel-server: the Orvanel connection service.

#include "options.hpp"
#include "server.hpp"

#include <malloc.h>

#include <exception>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto options = orvanel_server::parse_options(args);
  if (!options) {
    std::cerr << "orvanel-server: " << options.error() << "\n"
              << "Try 'orvanel-server --help'.\n";
    return 2;
  }
  if (options->help) {
    std::cout << orvanel_server::usage();
    return 0;
  }
  // Messages of up to 8 MiB come and go all the time: buffers from 256 KiB up get mappings of
  // their own, so they grow without copying and are given back when freed. (The allocator's own
  // adaptive threshold would move them onto the heap after the first one is freed, where the
  // memory stays with the process.)
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  try {
    return orvanel_server::run_server(*options);
  } catch (const std::exception& e) {
    std::cerr << "orvanel-server: " << e.what() << "\n";
    return 1;
  }
}
