/*
 * Turns the command-line arguments into an Options value, or into an error for the first thing
 * found wrong. parse_options walks the arguments once, finds each flag's value and gives numbers
 * to parse_number, or to parse_seconds_ms where a fraction of a second is allowed. Both helpers
 * answer bad text with an empty optional, which parse_options turns into a message naming the
 * flag. A flag that is not given keeps its default from Options; one given twice keeps the last
 * value.
 */
#include "options.hpp"

#include <charconv>
#include <limits>

namespace orvanel_server {
namespace {

// The whole text must be the number: from_chars takes no leading space or plus sign, and ptr must
// reach end, so "80x" fails. Both bounds are inclusive.
template <class T>
std::optional<T> parse_number(const std::string& text, T min, T max) {
  T value{};
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // A number too big for T sets ec, so 65536 read as a uint16_t is refused instead of wrapping to
  // 0.
  if (text.empty() || ec != std::errc{} || ptr != end || value < min || value > max) return std::nullopt;
  return value;
}

// Seconds with an optional fraction ("45", "0.5") as milliseconds within [min_ms, max_ms].
std::optional<unsigned> parse_seconds_ms(const std::string& text, unsigned min_ms, unsigned max_ms) {
  const auto dot = text.find('.');
  // The cap of max_ms / 1000 keeps the multiplication below from overflowing. Without a dot,
  // substr takes the whole text; ".5" leaves an empty whole part and is refused.
  auto whole = parse_number<unsigned>(text.substr(0, dot), 0, max_ms / 1000);
  if (!whole) return std::nullopt;
  unsigned ms = *whole * 1000;
  if (dot != std::string::npos) {
    const std::string frac = text.substr(dot + 1);
    if (frac.empty() || frac.size() > 3) return std::nullopt;
    // Zeros added on the right make the fraction a count of milliseconds: "0.5" gives "500", so
    // 500 ms, and "1.25" gives "250", so 1250 ms in all.
    auto f = parse_number<unsigned>(frac + std::string(3 - frac.size(), '0'), 0, 999);
    if (!f) return std::nullopt;
    ms += *f;
  }
  // The whole part was only checked alone: with a limit of 3600000, "3600.5" gets this far and is
  // refused here as 3600500.
  if (ms < min_ms || ms > max_ms) return std::nullopt;
  return ms;
}

}  // namespace

// The defaults quoted here are plain text, not taken from Options, so a changed default has to be
// changed in both places.
std::string usage() {
  return "Usage: orvanel-server [options]\n"
         "The Orvanel connection service: registration, session pairing, signalling and relay\n"
         "over a WebSocket at the path /ws.\n"
         "\n"
         "Options:\n"
         "  --listen ADDR          address to listen on (default 127.0.0.1)\n"
         "  --port N               TCP port (default 8090; 0 picks a free port)\n"
         "  --data-dir DIR         keep the address of each installation in DIR/addresses.sqlite3\n"
         "                         (default: in memory, lost on restart)\n"
         "  --tls-cert FILE        PEM certificate chain; with --tls-key, serve wss:// only\n"
         "  --tls-key FILE         PEM private key\n"
         "  --max-connections N    bound on open connections (default 100000; less when the\n"
         "                         open-file limit cannot hold that many); a tenth of it is\n"
         "                         kept for installations that have had a session\n"
         "  --max-per-address N    bound on open connections from one source network (an IPv4\n"
         "                         address or an IPv6 /64): N, or 1% of the cap when that is\n"
         "                         more (default 256); four times that per /56, sixteen per /48\n"
         "  --idle-timeout S       ping a silent client after S/2 seconds, close it after S\n"
         "                         (default 60)\n"
         "  --request-timeout S    end a connect request nobody answered after S seconds\n"
         "                         (default 45; a fraction such as 0.5 is allowed)\n"
         "  --memory-budget MIB    bound on the memory held for all clients' messages and\n"
         "                         queues together (default 1024)\n"
         "  --stall-timeout S      close a client that has read nothing of what waits for it\n"
         "                         for S seconds (default 30)\n"
         "  --bookkeeping-memory MIB  bound on what the service remembers of source networks\n"
         "                         (rate limits, presence ledgers) together; the least recently\n"
         "                         used go first (default 64)\n"
         "  --threads N            I/O threads, each serving its share of the connections\n"
         "                         (default: one per processor this process may run on)\n"
         "  --help                 show this text\n"
         "\n"
         "The bound address is printed on standard output once the service listens.\n";
}

orvanel::Result<Options> parse_options(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string flag = args[i];
    std::optional<std::string> value;
    // Only the first '=' splits, so "--data-dir=/a=b" gives "/a=b". The value is copied before
    // resize cuts it off the flag. "--port=" has an empty value, not a missing one, so the next
    // argument is left alone.
    if (auto eq = flag.find('='); flag.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = flag.substr(eq + 1);
      flag.resize(eq);
    }
    // Reading goes on after --help, so a bad flag further on still makes the result an error.
    if (flag == "--help" || flag == "-h") {
      if (value) return orvanel::make_error("bad flag", "--help takes no value");
      o.help = true;
      continue;
    }
    // Checked before a value is looked for, so a mistyped last flag is reported as unknown, not as
    // lacking a value. A new flag needs an entry here and a branch below; with the entry alone,
    // its value would be read and ignored.
    const bool known = flag == "--listen" || flag == "--port" || flag == "--data-dir" || flag == "--tls-cert" ||
                       flag == "--tls-key" || flag == "--max-connections" ||
                       flag == "--max-per-address" || flag == "--idle-timeout" ||
                       flag == "--request-timeout" || flag == "--memory-budget" || flag == "--stall-timeout" ||
                       flag == "--bookkeeping-memory" || flag == "--threads";
    if (!known) return orvanel::make_error("unknown flag", flag);
    if (!value) {
      if (i + 1 >= args.size()) return orvanel::make_error("missing value", flag);
      // Moving i on keeps the loop from reading the value as the next flag.
      value = args[++i];
    }
    if (flag == "--listen") {
      if (value->empty()) return orvanel::make_error("bad value", "--listen needs an address");
      o.listen = *value;
    } else if (flag == "--port") {
      auto n = parse_number<std::uint16_t>(*value, 0, 65535);
      if (!n) return orvanel::make_error("bad value", "--port needs a number from 0 to 65535");
      o.port = *n;
    } else if (flag == "--data-dir") {
      if (value->empty()) return orvanel::make_error("bad value", "--data-dir needs a directory");
      o.data_dir = *value;
    } else if (flag == "--tls-cert") {
      o.tls_cert = *value;
    } else if (flag == "--tls-key") {
      o.tls_key = *value;
    } else if (flag == "--max-connections") {
      auto n = parse_number<std::size_t>(*value, 1, 1'000'000);
      if (!n) return orvanel::make_error("bad value", "--max-connections needs a number from 1 to 1000000");
      o.max_connections = *n;
    } else if (flag == "--max-per-address") {
      auto n = parse_number<std::size_t>(*value, 1, 1'000'000);
      if (!n) return orvanel::make_error("bad value", "--max-per-address needs a number from 1 to 1000000");
      o.max_per_address = *n;
    } else if (flag == "--idle-timeout") {
      // With 2 as the least, the ping at half the timeout comes no sooner than one second.
      auto n = parse_number<unsigned>(*value, 2, 3600);
      if (!n) return orvanel::make_error("bad value", "--idle-timeout needs seconds from 2 to 3600");
      o.idle_timeout_s = *n;
    } else if (flag == "--request-timeout") {
      // The bounds are in milliseconds, while the message gives them in seconds: 100 is 0.1 s.
      auto ms = parse_seconds_ms(*value, 100, 3'600'000);
      if (!ms) return orvanel::make_error("bad value", "--request-timeout needs seconds from 0.1 to 3600");
      o.request_timeout_ms = *ms;
    } else if (flag == "--memory-budget") {
      auto n = parse_number<std::size_t>(*value, 64, 1024 * 1024);
      if (!n) return orvanel::make_error("bad value", "--memory-budget needs MiB from 64 to 1048576");
      o.memory_budget_mib = *n;
    } else if (flag == "--bookkeeping-memory") {
      auto n = parse_number<std::size_t>(*value, 1, 64 * 1024);
      if (!n) return orvanel::make_error("bad value", "--bookkeeping-memory needs MiB from 1 to 65536");
      o.bookkeeping_mib = *n;
    } else if (flag == "--threads") {
      // 0 is refused here, so the default of 0, one thread per processor, is had only by leaving
      // the flag out.
      auto n = parse_number<unsigned>(*value, 1, 1024);
      if (!n) return orvanel::make_error("bad value", "--threads needs a number from 1 to 1024");
      o.threads = *n;
    } else if (flag == "--stall-timeout") {
      auto n = parse_number<unsigned>(*value, 1, 3600);
      if (!n) return orvanel::make_error("bad value", "--stall-timeout needs seconds from 1 to 3600");
      o.stall_timeout_s = *n;
    }
  }
  // This waits until all arguments are read, since the two flags may come in either order.
  if (o.tls_cert.has_value() != o.tls_key.has_value())
    return orvanel::make_error("bad flags", "--tls-cert and --tls-key go together");
  return o;
}

}  // namespace orvanel_server
