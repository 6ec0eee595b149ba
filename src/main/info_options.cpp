/*
 * Turns a first argument of "--help" or "--version" into the text main prints before anything
 * starts; anything else yields none.
 */
#include "main/info_options.h"

#include "config/config_values.h"

namespace mivon {

std::optional<std::string> info_option_text(const std::vector<std::string>& args) {
  // A list holding only the program name has no option to answer.
  if (args.size() < 2) return std::nullopt;
  if (args[1] == "--version") return std::string("Mivon ") + config::values::version + "\n";
  if (args[1] == "--help") {
    return "Usage: mivon-desktop [LINK...]\n"
           "Your Mivon workspaces in their own windows. A mivon: link given here opens in Mivon,\n"
           "in the copy that already runs when there is one.\n"
           "\n"
           "  --help     show this text and exit\n"
           "  --version  show the version and exit\n";
  }
  return std::nullopt;
}

}  // namespace mivon
