/*
 * Process entry point; hands control to start-up, which never returns.
 */
#include "orvanel_desktop_lib/run.hpp"

namespace orvanel_desktop {

[[noreturn]] void main() { orvanel_desktop_lib::run(); }

}  // namespace orvanel_desktop

int main() { orvanel_desktop::main(); }
