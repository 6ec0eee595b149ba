/*
 * Builds a restarted copy's argument list by keeping the program name and every later argument
 * except those that start with the given scheme and a colon, comparing the scheme's ASCII letters
 * without regard to case.
 */
#include "platform/restart_arguments.h"

namespace mivon::platform {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_link(std::string_view arg, std::string_view scheme) {
  // The argument must be longer than the scheme, with ':' right after it: for scheme "app",
  // "APP:x" matches, "app" and "apps:x" do not.
  if (arg.size() <= scheme.size() || arg[scheme.size()] != ':') return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (lower(arg[i]) != lower(scheme[i])) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> restart_arguments(const std::vector<std::string>& argv,
                                           std::string_view scheme) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i == 0 || !is_link(argv[i], scheme)) out.push_back(argv[i]);
  }
  return out;
}

}  // namespace mivon::platform
