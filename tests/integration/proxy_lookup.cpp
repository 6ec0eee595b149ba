// Prints the proxy that the desktop's resolver names for an address ("proxy <answer>") and, with
// --get, what the program's client gets there through it ("status <code>" or "failure <text>").
// With --time N it looks the address up N more times and prints what the first and the later
// lookups took. A program of its own: GIO chooses its resolver once per process, from the
// environment it starts with.

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "gtk/desktop_services.h"
#include "http/client.h"

namespace {

using Clock = std::chrono::steady_clock;

double microseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::micro>(duration).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto address = args.empty() ? std::nullopt : mivon::url::parse(args[0]);
  if (!address) {
    std::cerr << "usage: proxy_lookup ADDRESS [--get] [--time N]\n";
    return 2;
  }
  mivon::platform::gtk::GioProxyResolver resolver;
  const auto started = Clock::now();
  const std::string proxy = mivon::platform::proxy_or_direct(resolver, *address);
  const auto first = Clock::now() - started;
  std::cout << "proxy " << proxy << std::endl;

  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--get") {
      (void)mivon::http::initialize();
      mivon::http::ClientSettings settings;
      settings.user_agent = "MivonTest/1";
      settings.proxy = proxy;
      auto client = mivon::http::build_client(settings);
      if (!client) {
        std::cout << "failure " << client.error() << std::endl;
        continue;
      }
      const auto outcome = mivon::http::get(*client, *address);
      if (const auto* response = std::get_if<mivon::http::Response>(&outcome)) {
        std::cout << "status " << response->status << std::endl;
      } else {
        std::cout << "failure " << std::get<mivon::http::SendFailure>(outcome).description << std::endl;
      }
    } else if (args[i] == "--time" && i + 1 < args.size()) {
      const int count = std::stoi(args[++i]);
      std::vector<double> later;
      for (int n = 0; n < count; ++n) {
        const auto start = Clock::now();
        (void)mivon::platform::proxy_or_direct(resolver, *address);
        later.push_back(microseconds(Clock::now() - start));
      }
      std::sort(later.begin(), later.end());
      std::cout << "first " << microseconds(first) << " us";
      if (!later.empty()) std::cout << ", median of " << count << " later " << later[later.size() / 2] << " us";
      std::cout << std::endl;
    }
  }
  return 0;
}
