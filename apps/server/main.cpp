// orvanel-server: the Orvanel connection service.

#include "options.hpp"
#include "server.hpp"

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
  try {
    return orvanel_server::run_server(*options);
  } catch (const std::exception& e) {
    std::cerr << "orvanel-server: " << e.what() << "\n";
    return 1;
  }
}
