// The installed program as far as its install mode goes, with a test key compiled in where the
// program has the publisher's: the tests copy it into a bundle as the bundle's executable.

#include <iostream>
#include <string>
#include <vector>

#include "updater/install_mode.h"
#include "updater/platform_key.h"

int main(int argc, char** argv) {
  using namespace mivon;
  const std::vector<std::string> args(argv, argv + argc);
  if (!updater::asks_for_install_mode(args)) return 2;
  const updater::InstallTrust trust{MIVON_TRUSTED_KEY, *parse_semver(MIVON_RUNNING_VERSION),
                                    updater::platform_keys(updater::this_build_platform()).front()};
  return updater::run_install_mode(args, trust, std::cerr);
}
